#include "queue/download_queue.h"

#include "convert/encode_profiles.h"
#include "download/http_client.h"
#include "resources/string_table.h"
#include "settings/transfer_settings.h"
#include "util/path_helpers.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

enum : unsigned {
    IDS_DOWNLOADING_FLV = 120,
    IDS_CONVERTING_AVI = 121,
    IDS_STATE_WAITING = 401,
    IDS_STATE_DOWNLOADING = 402,
    IDS_STATE_CONVERTING = 403,
    IDS_STATE_CONVERT_WAIT = 404,
    IDS_STATE_RETRY_WAIT = 405,
    IDS_STATE_FAILED = 406,
    IDS_DOWNLOADING_VIDEO = 407,
    IDS_DOWNLOADING_STREAM = 408,
    IDS_ENDED_WITH_FAILURES = 410,
    IDS_REASON_TIMEOUT = 411,
    IDS_REASON_NO_CONNECTION = 412,
    IDS_REASON_CUT = 413,
    IDS_REASON_FILE = 414,
    IDS_REASON_NETWORK = 415,
    IDS_REASON_CONVERSION = 416,
    IDS_REASON_NOT_MOVED = 417,
    IDS_STATE_FINISHED = 418,
    IDS_CONVERTING_MP4 = 419,
    IDS_REASON_STREAM = 420,
    IDS_REASON_NO_SPACE = 421,
    IDS_REASON_BAD_OUTPUT = 422,
    IDS_CONVERT_FAILED_BECAUSE = 423,
};

// libcurl's codes behind the network errors a user can tell apart.
constexpr int kCurlCouldntResolveHost = 6;
constexpr int kCurlCouldntConnect = 7;
constexpr int kCurlOperationTimedOut = 28;
constexpr int kCurlPartialFile = 18;
constexpr int kCurlRecvError = 56;
constexpr int kCurlGotNothing = 52;

// "label NN %": the Part's form of a step that counts in percent only.
std::string PercentLabel(unsigned id, int percent)
{
    char text[256];
    std::snprintf(text, sizeof text, "%s %3d %%", LoadResString(id).c_str(), percent);
    return text;
}

void RemoveFile(const std::string& path)
{
    if (!path.empty())
        std::remove(path.c_str());
}

}  // namespace

CDownloadQueue::CDownloadQueue(IQueueHost& host, IQueueView& view, std::string journalPath)
    : m_host(host), m_view(view), m_journal(std::move(journalPath))
{
    m_downloader.SetCallback(&CDownloadQueue::OnDownloadNotify, this);
    m_converter.SetCallback(this, &OnEngineEvent<&CDownloadQueue::m_convertSerial, &CDownloadQueue::HandleConvertEvent>);
    m_hls.SetCallback(this, &OnEngineEvent<&CDownloadQueue::m_downloadSerial, &CDownloadQueue::HandleStreamEvent>);
}

CDownloadQueue::~CDownloadQueue()
{
    m_alive.reset();
    m_converter.SetCallback(nullptr, nullptr);
    m_hls.SetCallback(nullptr, nullptr);
    StopEngines(true);
    SaveJournal();
}

// ---------------------------------------------------------------------------------------
// Reports of the engines, carried to the queue's thread.

void CDownloadQueue::Post(std::function<void()> task)
{
    m_host.Post([alive = std::weak_ptr<int>(m_alive), task = std::move(task)] {
        if (alive.lock())
            task();
    });
}

int CDownloadQueue::OnDownloadNotify(int serial, int code, int reason, int percent, uint64_t bytesRead,
                                     uint64_t totalBytes, void* queue)
{
    auto* self = static_cast<CDownloadQueue*>(queue);
    if (!self)
        return -1;
    self->Post([=] { self->HandleDownloadReport(serial, code, reason, percent, bytesRead, totalBytes); });
    return 0;
}

template <std::atomic<int> CDownloadQueue::*Serial, void (CDownloadQueue::*Handle)(int, const ConvertEvent&)>
int CDownloadQueue::OnEngineEvent(void* queue, const ConvertEvent* event)
{
    auto* self = static_cast<CDownloadQueue*>(queue);
    if (!self || !event)
        return 0;
    // The serial of the moment tells a late event of a stopped run from the next run's.
    const int serial = (self->*Serial).load();
    const ConvertEvent copy = *event;
    self->Post([=] { (self->*Handle)(serial, copy); });
    return 0;
}

void CDownloadQueue::PostPump()
{
    if (m_pumpPosted)
        return;
    m_pumpPosted = true;
    Post([this] {
        m_pumpPosted = false;
        Pump();
    });
}

// ---------------------------------------------------------------------------------------
// The list.

int CDownloadQueue::Restore()
{
    auto jobs = m_journal.Load();
    for (auto& job : jobs) {
        // A conversion cut short by the end of the program left its output half-written.
        if (job->state == JobState::Converting)
            RemoveFile(job->outputPath);
        job->outputPath.clear();
        job->state = JobState::Waiting;
        job->id = m_nextId++;
        job->flvPath = JobDownloadPath(*job);
        if (job->downloaded && !FileExists(job->flvPath))
            job->downloaded = false;
        m_jobs.push_back(std::move(job));
        m_view.OnJobAdded(*m_jobs.back());
    }
    if (!jobs.empty())
        SaveJournal();  // what a cut-short conversion was is now a waiting job
    return static_cast<int>(jobs.size());
}

std::string CDownloadQueue::NewToken() const
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char token[32];
    std::snprintf(token, sizeof token, "%016llx", static_cast<unsigned long long>(random()));
    return token;
}

uint32_t CDownloadQueue::Add(DownloadJob job)
{
    auto record = std::make_unique<DownloadJob>(std::move(job));
    record->id = m_nextId++;
    record->token = NewToken();
    record->state = JobState::Waiting;
    record->flvPath = JobDownloadPath(*record);
    const uint32_t id = record->id;
    m_jobs.push_back(std::move(record));
    m_view.OnJobAdded(*m_jobs.back());
    SaveJournal();
    if (!m_running && !m_stopping)
        StartRun(false);
    return id;
}

DownloadJob* CDownloadQueue::FindJob(uint32_t id) const
{
    for (const auto& job : m_jobs)
        if (job->id == id)
            return job.get();
    return nullptr;
}

bool CDownloadQueue::Delete(uint32_t id)
{
    auto it = std::find_if(m_jobs.begin(), m_jobs.end(), [id](const auto& job) { return job->id == id; });
    if (it == m_jobs.end())
        return true;
    DownloadJob& job = **it;
    if (job.IsRunning())
        return false;
    if (m_retryJob == id)
        m_retryJob = 0;
    CInternetDownload::DeletePartialFile(job.flvPath);
    m_jobs.erase(it);
    m_view.OnJobRemoved(id);
    SaveJournal();
    if (m_running)
        PostPump();
    return true;
}

// ---------------------------------------------------------------------------------------
// Running.

void CDownloadQueue::DownloadOrStop()
{
    if (m_stopping)
        return;
    if (m_running)
        Stop();
    else if (m_jobs.empty())
        Message(IDS_NOTHING_TO_DOWNLOAD);
    else
        StartRun(true);
}

void CDownloadQueue::StartRun(bool retryFailed)
{
    m_running = true;
    for (auto& job : m_jobs) {
        if (retryFailed && job->state == JobState::Failed) {
            job->state = JobState::Waiting;
            job->failure.clear();
            job->attempts = 0;
            Changed(*job);
        }
    }
    m_view.OnRunningChanged(true);
    PostPump();
}

void CDownloadQueue::EndRun()
{
    m_running = false;
    ShowProgress();
    m_view.OnRunningChanged(false);
    const auto failed = std::count_if(m_jobs.begin(), m_jobs.end(),
                                      [](const auto& job) { return job->state == JobState::Failed; });
    if (failed == 0)
        Message(IDS_ALL_DONE);
    else
        Message(0, FormatResString(IDS_ENDED_WITH_FAILURES, {std::to_string(failed)}));
}

bool CDownloadQueue::CheckSaveFolder()
{
    unsigned problem = 0;
    if (m_saveFolder.empty())
        problem = IDS_NO_SAVE_FOLDER;
    else if (!IsDirectory(m_saveFolder))
        problem = IDS_SAVE_FOLDER_MISSING;
    if (!problem)
        return true;
    Halt();
    m_view.OnSaveFolderProblem(problem);
    return false;
}

void CDownloadQueue::Pump()
{
    if (!m_running || m_hold)
        return;
    FinishInOrder();
    if (!m_running)
        return;

    // The next download: the first job that still needs its video.
    const bool convertPending = std::any_of(m_jobs.begin(), m_jobs.end(), [](const auto& job) {
        return job->Converts() && (job->state == JobState::Converting || job->state == JobState::Downloaded);
    });
    if (!m_downloadJob && !m_retryJob && (m_pipelined || !convertPending)) {
        for (auto& job : m_jobs) {
            if (job->state == JobState::Waiting && !job->downloaded) {
                if (!CheckSaveFolder())
                    return;
                StartDownload(*job);
                break;
            }
        }
    }
    // The next conversion: the first job whose video is here.
    if (!m_convertJob) {
        for (auto& job : m_jobs) {
            const bool ready = job->state == JobState::Downloaded ||
                               (job->state == JobState::Waiting && job->downloaded);
            if (ready && job->Converts()) {
                if (!CheckSaveFolder())
                    return;
                StartConversion(*job);
                break;
            }
        }
    }
    // A downloaded FLV job that came back from an earlier run only needs its move.
    for (auto& job : m_jobs)
        if (job->state == JobState::Waiting && job->downloaded && !job->Converts())
            job->state = JobState::Finished;
    FinishInOrder();

    const bool work = std::any_of(m_jobs.begin(), m_jobs.end(),
                                  [](const auto& job) { return job->state != JobState::Failed; });
    if (m_running && !work && !m_downloadJob && !m_convertJob)
        EndRun();
}

void CDownloadQueue::StartDownload(DownloadJob& job)
{
    job.flvPath = JobDownloadPath(job);
    job.state = JobState::Downloading;
    job.percent = 0;
    m_downloadJob = &job;
    m_bytesRead = m_totalBytes = 0;
    const int serial = ++m_downloadSerial;
    SaveJournal();
    Changed(job);
    if (job.mediaKind == MediaKind::Hls) {
        // A stream cannot be continued: what an earlier attempt left goes first.
        RemoveFile(job.flvPath);
        const std::string path = m_hls.Start(job.videoUrl, job.flvPath);
        if (!path.empty())
            job.flvPath = path;
        // An empty path: the fetch has reported why, and that report fails the job.
        return;
    }
    m_downloader.m_nJobId = serial;
    m_downloader.SetResumable(true);
    m_downloader.SetMaxRate(CurrentTransferSettings().MaxRateBytesPerSecond());
    if (!m_downloader.StartDownload(job.flvPath, job.videoUrl, 80, "GET"))
        DownloadFailed(job, DOWNLOAD_NO_TARGET);
}

void CDownloadQueue::HandleDownloadReport(int serial, int code, int reason, int percent, uint64_t bytesRead,
                                          uint64_t totalBytes)
{
    if (serial != m_downloadSerial || !m_downloadJob)
        return;  // a late report of a download that was stopped
    DownloadJob& job = *m_downloadJob;
    switch (code) {
    case DN_START:
    case DN_PROGRESS:
        job.percent = code == DN_START ? 0 : percent;
        m_bytesRead = bytesRead;
        m_totalBytes = totalBytes;
        Changed(job);
        break;
    case DN_COMPLETE:
        DownloadFinished(job);
        break;
    case DN_FAIL:
        m_downloadJob = nullptr;
        DownloadFailed(job, reason);
        break;
    default:
        break;
    }
}

void CDownloadQueue::DownloadFinished(DownloadJob& job)
{
    m_downloadJob = nullptr;
    job.downloaded = true;
    job.attempts = 0;
    job.percent = 0;
    job.state = job.Converts() ? JobState::Downloaded : JobState::Finished;
    SaveJournal();
    Changed(job);
    PostPump();
}

void CDownloadQueue::HandleStreamEvent(int serial, const ConvertEvent& event)
{
    if (event.kind != CONVERT_EVENT_KIND || serial != m_downloadSerial.load() || !m_downloadJob)
        return;
    DownloadJob& job = *m_downloadJob;
    if (event.state == CONVERT_PROGRESS) {
        job.percent = event.value;
        Changed(job);
    } else if (event.state == CONVERT_FINISHED && event.code == CE_OK) {
        DownloadFinished(job);
    } else if (event.state == CONVERT_FAILED || event.state == CONVERT_FINISHED) {
        // A stream that could not be had is not tried again by itself: its server said so.
        m_downloadJob = nullptr;
        ++m_downloadSerial;
        job.state = JobState::Failed;
        job.percent = 0;
        job.failure = LoadResString(IDS_REASON_STREAM);
        SaveJournal();
        Changed(job);
        PostPump();
    }
}

void CDownloadQueue::DownloadFailed(DownloadJob& job, int reason)
{
    m_downloadJob = nullptr;
    job.percent = 0;
    const int attempt = job.attempts;
    if (IsRetryableDownloadFailure(reason) && attempt < static_cast<int>(std::size(kRetryPausesMs))) {
        ++job.attempts;
        job.state = JobState::RetryWait;
        m_retryJob = job.id;
        const uint32_t id = job.id;
        Changed(job);
        m_host.PostDelayed(kRetryPausesMs[attempt], [alive = std::weak_ptr<int>(m_alive), this, id] {
            if (!alive.lock() || m_retryJob != id)
                return;
            m_retryJob = 0;
            if (DownloadJob* waiting = FindJob(id); waiting && waiting->state == JobState::RetryWait) {
                waiting->state = JobState::Waiting;
                Changed(*waiting);
            }
            Pump();
        });
        return;
    }
    job.state = JobState::Failed;
    job.failure = DownloadFailureText(reason);
    SaveJournal();
    Changed(job);
    PostPump();
}

void CDownloadQueue::StartConversion(DownloadJob& job)
{
    job.state = JobState::Converting;
    job.percent = 0;
    m_convertJob = &job;
    ++m_convertSerial;
    const int preset = job.settings.options.preset;
    if (preset < 0 || preset >= PRESET_COUNT) {
        // No request can be made: the list stops with the job kept, as after a failed
        // conversion (trying the same job again would fail again, for ever).
        ConversionFailed(job, CE_NO_SOURCE);
        return;
    }
    ConvertRequest request = FillConvertRequest(job.settings.options, m_saveFolder, job.flvPath);
    request.outputBase = JobBaseName(job);
    Changed(job);
    job.outputPath = m_converter.Convert(request);
    // An empty path: the converter has reported why, and that report fails the job.
    SaveJournal();
}

void CDownloadQueue::HandleConvertEvent(int serial, const ConvertEvent& event)
{
    if (event.kind != CONVERT_EVENT_KIND || serial != m_convertSerial.load() || !m_convertJob)
        return;
    DownloadJob& job = *m_convertJob;
    switch (event.state) {
    case CONVERT_PROGRESS:
        job.percent = event.value;
        Changed(job);
        break;
    case CONVERT_FAILED:
        ConversionFailed(job, event.code);
        break;
    case CONVERT_FINISHED:
        if (event.code != CE_OK) {
            // The encoder ended before the end of the video: the file is incomplete.
            RemoveFile(job.outputPath);
            ConversionFailed(job, event.code);
            break;
        }
        m_convertJob = nullptr;
        ++m_convertSerial;
        RemoveFile(job.flvPath);
        job.downloaded = false;
        job.state = JobState::Finished;
        job.percent = 100;
        SaveJournal();
        Changed(job);
        PostPump();
        break;
    default:
        break;
    }
}

void CDownloadQueue::ConversionFailed(DownloadJob& job, int code)
{
    // Later reports of the same conversion have nothing left to stop.
    ++m_convertSerial;
    m_convertJob = nullptr;
    job.state = JobState::Failed;
    job.percent = 0;
    job.failure = LoadResString(code == CE_NO_SPACE         ? IDS_REASON_NO_SPACE
                                : code == CE_OUTPUT_INVALID ? IDS_REASON_BAD_OUTPUT
                                                            : IDS_REASON_CONVERSION);
    job.outputPath.clear();
    Changed(job);
    // A failed conversion stops the list; the job keeps its download for another try.
    Halt();
    // What the encoder's own texts say is message 119; a full folder or a file that does not
    // play gets its sizes and names said.
    if (code == CE_NO_SPACE || code == CE_OUTPUT_INVALID)
        Message(0, FormatResString(IDS_CONVERT_FAILED_BECAUSE, {m_converter.FailureText()}));
    else
        Message(IDS_CONVERT_FAILED);
}

void CDownloadQueue::FinishInOrder()
{
    bool removed = false;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        DownloadJob& job = **it;
        if (job.state == JobState::Failed) {
            ++it;
            continue;
        }
        if (job.state != JobState::Finished)
            break;
        if (!job.Converts()) {
            const std::string ext = job.extension;
            job.outputPath = MoveToFreePath(job.flvPath, m_saveFolder, "", JobBaseName(job), ext);
            if (job.outputPath.empty()) {
                job.state = JobState::Failed;
                job.failure = LoadResString(IDS_REASON_NOT_MOVED);
                Changed(job);
                ++it;
                continue;
            }
            CInternetDownload::DeletePartialFile(job.flvPath);
        }
        const uint32_t id = job.id;
        it = m_jobs.erase(it);
        m_view.OnJobRemoved(id);
        removed = true;
    }
    if (removed)
        SaveJournal();
}

void CDownloadQueue::StopEngines(bool force)
{
    if (m_convertJob) {
        ++m_convertSerial;
        m_converter.Abort();  // removes its partial output
        m_convertJob->state = JobState::Waiting;
        m_convertJob->percent = 0;
        m_convertJob->outputPath.clear();
        Changed(*m_convertJob);
        m_convertJob = nullptr;
    }
    if (m_downloadJob) {
        ++m_downloadSerial;
        if (m_downloadJob->mediaKind == MediaKind::Hls)
            m_hls.Abort();  // removes what it wrote
        else
            m_downloader.StopDownload(force);  // the partial download stays for the next attempt
        m_downloadJob->state = JobState::Waiting;
        m_downloadJob->percent = 0;
        Changed(*m_downloadJob);
        m_downloadJob = nullptr;
    }
    m_retryJob = 0;
    for (auto& job : m_jobs) {
        if (job->state == JobState::RetryWait || job->state == JobState::Downloaded) {
            job->state = JobState::Waiting;
            Changed(*job);
        }
    }
}

void CDownloadQueue::Halt()
{
    // The stop waits for the download's worker while the window goes on handling events:
    // a click meanwhile must not start the list again.
    m_stopping = true;
    m_running = false;
    StopEngines(false);
    m_stopping = false;
    SaveJournal();
    ShowProgress();
    m_view.OnRunningChanged(false);
}

void CDownloadQueue::Stop(bool closing)
{
    if (!m_running)
        return;
    const bool wasConverting = m_convertJob != nullptr;
    Halt();
    if (closing) {
        // The window goes: what it would have said meanwhile no longer matters.
        m_heldMessages.clear();
        m_view.OnMessage(IDS_CANCELLED, {});
        return;
    }
    // As the converter's failure report always came before the cancel: 119, then 118.
    if (wasConverting)
        Message(IDS_CONVERT_FAILED);
    Message(IDS_CANCELLED);
}

void CDownloadQueue::SetHold(bool hold)
{
    m_hold = hold;
    if (hold)
        return;
    auto held = std::move(m_heldMessages);
    m_heldMessages.clear();
    for (const auto& [id, text] : held)
        m_view.OnMessage(id, text);
    if (m_running)
        PostPump();
}

// ---------------------------------------------------------------------------------------
// What the view shows.

void CDownloadQueue::Message(unsigned stringId, const std::string& text)
{
    if (m_hold)
        m_heldMessages.emplace_back(stringId, text);
    else
        m_view.OnMessage(stringId, text);
}

void CDownloadQueue::Changed(DownloadJob& job)
{
    m_view.OnJobChanged(job);
    ShowProgress();
}

void CDownloadQueue::ShowProgress()
{
    // The download is what the label follows; a conversion shows when nothing downloads.
    if (m_downloadJob)
        m_view.OnProgress(DownloadLabel(*m_downloadJob, m_bytesRead, m_totalBytes), m_downloadJob->percent);
    else if (m_convertJob)
        m_view.OnProgress(ConversionLabel(m_convertJob->percent, m_convertJob->settings.options.preset == PRESET_SMARTPHONE),
                          m_convertJob->percent);
    else
        m_view.OnProgress("", 0);
}

std::string CDownloadQueue::DownloadLabel(const DownloadJob& job, uint64_t bytesRead, uint64_t totalBytes)
{
    if (job.mediaKind == MediaKind::Hls)
        return PercentLabel(IDS_DOWNLOADING_STREAM, job.percent);
    const unsigned label = job.extension == ".flv" ? IDS_DOWNLOADING_FLV : IDS_DOWNLOADING_VIDEO;
    char text[512];
    std::snprintf(text, sizeof text, "%s %lluk / %lluk (%3d %%)", LoadResString(label).c_str(),
                  static_cast<unsigned long long>(bytesRead / 1024), static_cast<unsigned long long>(totalBytes / 1024),
                  job.percent);
    return text;
}

std::string CDownloadQueue::ConversionLabel(int percent, bool mp4)
{
    return PercentLabel(mp4 ? IDS_CONVERTING_MP4 : IDS_CONVERTING_AVI, percent);
}

std::string CDownloadQueue::StateText(const DownloadJob& job)
{
    switch (job.state) {
    case JobState::Waiting: return LoadResString(IDS_STATE_WAITING);
    case JobState::Downloading: return FormatResString(IDS_STATE_DOWNLOADING, {std::to_string(job.percent)});
    case JobState::RetryWait: return LoadResString(IDS_STATE_RETRY_WAIT);
    case JobState::Downloaded: return LoadResString(IDS_STATE_CONVERT_WAIT);
    case JobState::Converting: return FormatResString(IDS_STATE_CONVERTING, {std::to_string(job.percent)});
    case JobState::Finished: return LoadResString(IDS_STATE_FINISHED);
    case JobState::Failed: return FormatResString(IDS_STATE_FAILED, {job.failure});
    }
    return {};
}

std::string CDownloadQueue::DownloadFailureText(int reason)
{
    if (reason >= 100 && reason < 1000)
        return std::to_string(reason);
    switch (reason - INTERNET_ERROR_BASE) {
    case kCurlOperationTimedOut: return LoadResString(IDS_REASON_TIMEOUT);
    case kCurlCouldntConnect:
    case kCurlCouldntResolveHost: return LoadResString(IDS_REASON_NO_CONNECTION);
    case kCurlPartialFile:
    case kCurlRecvError:
    case kCurlGotNothing: return LoadResString(IDS_REASON_CUT);
    default: break;
    }
    if (reason == DOWNLOAD_INCOMPLETE)
        return LoadResString(IDS_REASON_CUT);
    if (reason == DOWNLOAD_CREATE_FAILED || reason == DOWNLOAD_WRITE_FAILED)
        return LoadResString(IDS_REASON_FILE);
    return LoadResString(IDS_REASON_NETWORK);
}

void CDownloadQueue::SaveJournal()
{
    m_journal.SaveLater(m_jobs);
}
