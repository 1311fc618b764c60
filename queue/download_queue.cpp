#include "queue/download_queue.h"

#include "convert/encode_profiles.h"
#include "download/http_client.h"
#include "download/retry_policy.h"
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
    IDS_STATE_REFRESHING = 424,
    IDS_TIME_LEFT = 425,
    IDS_STATUS_UNAUTHORIZED = 426,
    IDS_STATUS_FORBIDDEN = 427,
    IDS_STATUS_NOT_FOUND = 428,
    IDS_STATUS_GONE = 429,
    IDS_STATUS_TOO_MANY = 430,
    IDS_STATUS_SERVER = 431,
    IDS_STATUS_REFUSED = 432,
};

// libcurl's codes behind the network errors a user can tell apart.
constexpr int kCurlCouldntResolveHost = 6;
constexpr int kCurlCouldntConnect = 7;
constexpr int kCurlOperationTimedOut = 28;
constexpr int kCurlPartialFile = 18;
constexpr int kCurlRecvError = 56;
constexpr int kCurlGotNothing = 52;

// What an error status means to a user, after its number ("403 접근 거부").
unsigned StatusMeaning(int status)
{
    switch (status) {
    case 401: return IDS_STATUS_UNAUTHORIZED;
    case 403: return IDS_STATUS_FORBIDDEN;
    case 404: return IDS_STATUS_NOT_FOUND;
    case 410: return IDS_STATUS_GONE;
    case 429: return IDS_STATUS_TOO_MANY;
    default: return status >= 500 ? IDS_STATUS_SERVER : IDS_STATUS_REFUSED;
    }
}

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
    const TransferSettings& settings = CurrentTransferSettings();
    for (int i = 0; i < std::max(1, settings.downloads); ++i) {
        auto transfer = std::make_unique<Transfer>();
        transfer->queue = this;
        transfer->file.SetCallback(&CDownloadQueue::OnDownloadNotify, transfer.get());
        transfer->stream.SetCallback(transfer.get(), &OnEngineEvent<Transfer, &CDownloadQueue::HandleStreamEvent>);
        m_transfers.push_back(std::move(transfer));
    }
    for (int i = 0; i < std::max(1, settings.conversions); ++i) {
        auto conversion = std::make_unique<Conversion>();
        conversion->queue = this;
        conversion->converter.SetCallback(conversion.get(), &OnEngineEvent<Conversion, &CDownloadQueue::HandleConvertEvent>);
        m_conversions.push_back(std::move(conversion));
    }
}

CDownloadQueue::~CDownloadQueue()
{
    m_alive.reset();
    for (auto& conversion : m_conversions)
        conversion->converter.SetCallback(nullptr, nullptr);
    for (auto& transfer : m_transfers)
        transfer->stream.SetCallback(nullptr, nullptr);
    StopEngines(true);
    SaveJournal();
}

void CDownloadQueue::SetPendingEventsProc(const std::function<void()>& processPendingEvents)
{
    for (auto& transfer : m_transfers)
        transfer->file.SetPendingEventsProc(processPendingEvents);
}

void CDownloadQueue::SetEncoderPath(const std::string& path)
{
    for (auto& conversion : m_conversions)
        conversion->converter.SetEncoderPath(path);
}

bool CDownloadQueue::IsConverting() const
{
    return std::any_of(m_conversions.begin(), m_conversions.end(), [](const auto& c) { return c->job != nullptr; });
}

bool CDownloadQueue::IsDownloading() const
{
    return std::any_of(m_transfers.begin(), m_transfers.end(),
                       [](const auto& t) { return t->job && t->job->state == JobState::Downloading; });
}

// ---------------------------------------------------------------------------------------
// Reports of the engines, carried to the queue's thread.

void CDownloadQueue::Post(std::function<void()> task)
{
    m_host.Post([alive = m_weakAlive, task = std::move(task)] {
        if (alive.lock())
            task();
    });
}

int CDownloadQueue::OnDownloadNotify(int serial, int code, int reason, int percent, uint64_t bytesRead,
                                     uint64_t totalBytes, void* context)
{
    auto* transfer = static_cast<Transfer*>(context);
    if (!transfer)
        return -1;
    CDownloadQueue* self = transfer->queue;
    self->Post([=] { self->HandleDownloadReport(*transfer, serial, code, reason, percent, bytesRead, totalBytes); });
    return 0;
}

template <class Slot, void (CDownloadQueue::*Handle)(Slot&, int, const ConvertEvent&)>
int CDownloadQueue::OnEngineEvent(void* context, const ConvertEvent* event)
{
    auto* slot = static_cast<Slot*>(context);
    if (!slot || !event)
        return 0;
    // The serial of the moment tells a late event of a stopped run from the next run's.
    const int serial = slot->serial.load();
    const ConvertEvent copy = *event;
    CDownloadQueue* self = slot->queue;
    self->Post([=] { (self->*Handle)(*slot, serial, copy); });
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
    for (auto& transfer : m_transfers)
        if (transfer->job == &job)
            ReleaseTransfer(*transfer);  // it waited to try again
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
            job->refreshed = false;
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

DownloadJob* CDownloadQueue::NextToDownload() const
{
    for (const auto& job : m_jobs)
        if (job->state == JobState::Waiting && !job->downloaded)
            return job.get();
    return nullptr;
}

DownloadJob* CDownloadQueue::NextToConvert() const
{
    for (const auto& job : m_jobs) {
        const bool ready =
            job->state == JobState::Downloaded || (job->state == JobState::Waiting && job->downloaded);
        if (ready && job->Converts())
            return job.get();
    }
    return nullptr;
}

void CDownloadQueue::Pump()
{
    if (!m_running || m_hold)
        return;
    FinishInOrder();
    if (!m_running)
        return;

    // The next downloads: the first jobs that still need their video, one per free transfer.
    const bool convertPending = std::any_of(m_jobs.begin(), m_jobs.end(), [](const auto& job) {
        return job->Converts() && (job->state == JobState::Converting || job->state == JobState::Downloaded);
    });
    const bool anyTransfer = std::any_of(m_transfers.begin(), m_transfers.end(), [](const auto& t) { return t->job; });
    if (m_pipelined || (!convertPending && !anyTransfer)) {
        for (auto& transfer : m_transfers) {
            if (transfer->job)
                continue;
            DownloadJob* job = NextToDownload();
            if (!job)
                break;
            if (!CheckSaveFolder())
                return;
            StartDownload(*job, *transfer);
            if (!m_pipelined)
                break;
        }
    }
    // The next conversions: the first jobs whose video is here.
    for (auto& conversion : m_conversions) {
        if (conversion->job)
            continue;
        DownloadJob* job = NextToConvert();
        if (!job)
            break;
        if (!CheckSaveFolder())
            return;
        StartConversion(*job, *conversion);
        if (!m_running)
            return;  // it could not start, and the list stopped
    }
    // A downloaded FLV job that came back from an earlier run only needs its move.
    for (auto& job : m_jobs)
        if (job->state == JobState::Waiting && job->downloaded && !job->Converts())
            job->state = JobState::Finished;
    FinishInOrder();

    const bool work = std::any_of(m_jobs.begin(), m_jobs.end(),
                                  [](const auto& job) { return job->state != JobState::Failed; });
    const bool busy = std::any_of(m_transfers.begin(), m_transfers.end(), [](const auto& t) { return t->job; }) ||
                      IsConverting();
    if (m_running && !work && !busy)
        EndRun();
}

void CDownloadQueue::StartDownload(DownloadJob& job, Transfer& transfer)
{
    job.flvPath = JobDownloadPath(job);
    job.state = JobState::Downloading;
    job.percent = 0;
    job.rate = 0;
    job.secondsLeft = -1;
    transfer.job = &job;
    transfer.bytesRead = transfer.totalBytes = 0;
    transfer.rate.Reset();
    const int serial = ++transfer.serial;
    SaveJournal();
    Changed(job);
    const TransferSettings& settings = CurrentTransferSettings();
    const RequestSession session = m_sessions ? m_sessions->SessionFor(job) : RequestSession();
    if (job.mediaKind != MediaKind::File) {
        // A stream cannot be continued: what an earlier attempt left goes first.
        RemoveFile(job.flvPath);
        transfer.stream.SetSession(session);
        transfer.stream.SetConnections(settings.connections);
        transfer.stream.SetMaxRate(settings.MaxRateBytesPerSecond());
        const std::string path = transfer.stream.Start(
            job.videoUrl, job.flvPath, job.mediaKind == MediaKind::Dash ? StreamKind::Dash : StreamKind::Hls);
        if (!path.empty())
            job.flvPath = path;
        // An empty path: the fetch has reported why, and that report fails the job.
        return;
    }
    transfer.file.m_nJobId = serial;
    transfer.file.SetResumable(true);
    transfer.file.SetMaxRate(settings.MaxRateBytesPerSecond());
    transfer.file.SetSession(session);
    transfer.file.SetConnections(settings.connections);
    if (!transfer.file.StartDownload(job.flvPath, job.videoUrl, 80, "GET"))
        DownloadFailed(job, transfer, DOWNLOAD_NO_TARGET);
}

void CDownloadQueue::ReleaseTransfer(Transfer& transfer)
{
    ++transfer.serial;
    transfer.job = nullptr;
    transfer.rate.Reset();
}

void CDownloadQueue::HandleDownloadReport(Transfer& transfer, int serial, int code, int reason, int percent,
                                          uint64_t bytesRead, uint64_t totalBytes)
{
    if (serial != transfer.serial || !transfer.job || transfer.job->state != JobState::Downloading)
        return;  // a late report of a download that was stopped
    DownloadJob& job = *transfer.job;
    switch (code) {
    case DN_START:
    case DN_PROGRESS:
        job.percent = code == DN_START ? 0 : percent;
        transfer.bytesRead = bytesRead;
        transfer.totalBytes = totalBytes;
        if (code == DN_PROGRESS)  // DN_START names no bytes, even when a download resumes
            transfer.rate.Add(bytesRead);
        job.rate = transfer.rate.Rate();
        job.secondsLeft = transfer.rate.SecondsLeft(bytesRead, totalBytes);
        Changed(job);
        break;
    case DN_COMPLETE:
        DownloadFinished(job, transfer);
        break;
    case DN_FAIL:
        DownloadFailed(job, transfer, reason);
        break;
    default:
        break;
    }
}

void CDownloadQueue::DownloadFinished(DownloadJob& job, Transfer& transfer)
{
    // A manifest is never kept as a video: its stream is fetched instead, in the same turn.
    if (job.mediaKind == MediaKind::File) {
        if (const auto kind = DetectManifestFile(job.flvPath)) {
            CInternetDownload::DeletePartialFile(job.flvPath);
            job.mediaKind = *kind == StreamKind::Dash ? MediaKind::Dash : MediaKind::Hls;
            job.extension = ".mp4";
            StartDownload(job, transfer);
            return;
        }
    }
    ReleaseTransfer(transfer);
    job.downloaded = true;
    job.attempts = 0;
    job.refreshed = false;
    job.percent = 0;
    job.rate = 0;
    job.state = job.Converts() ? JobState::Downloaded : JobState::Finished;
    SaveJournal();
    Changed(job);
    PostPump();
}

void CDownloadQueue::HandleStreamEvent(Transfer& transfer, int serial, const ConvertEvent& event)
{
    if (event.kind != CONVERT_EVENT_KIND || serial != transfer.serial.load() || !transfer.job ||
        transfer.job->state != JobState::Downloading)
        return;
    DownloadJob& job = *transfer.job;
    if (event.state == CONVERT_PROGRESS) {
        job.percent = event.value;
        Changed(job);
    } else if (event.state == CONVERT_FINISHED && event.code == CE_OK) {
        DownloadFinished(job, transfer);
    } else if (event.state == CONVERT_FAILED || event.state == CONVERT_FINISHED) {
        // A stream that could not be had is not tried again by itself: its server said so.
        // Its address may have expired, though: the page gives a fresh one once.
        const std::string reason = StreamFailureText(event.code);
        if (event.code != CE_STREAM_UNREADABLE || !RefreshAddress(job, transfer, 0, reason))
            DownloadFailed(job, transfer, 0, reason);
    }
}

std::string CDownloadQueue::StreamFailureText(int code)
{
    switch (code) {
    case CE_STREAM_UNREADABLE: return LoadResString(IDS_REASON_STREAM);
    case CE_WRITE_ERROR:
    case CE_CANNOT_OPEN_OUTPUT: return LoadResString(IDS_REASON_FILE);
    case CE_NO_SPACE: return LoadResString(IDS_REASON_NO_SPACE);
    default: return LoadResString(IDS_REASON_CONVERSION);  // ffmpeg could not join what came
    }
}

bool CDownloadQueue::IsRefusedAddress(int reason)
{
    return reason == 401 || reason == 403 || reason == 404 || reason == 410;
}

bool CDownloadQueue::RefreshAddress(DownloadJob& job, Transfer& transfer, int reason, const std::string& reasonText)
{
    if (!m_sessions || job.refreshed || job.pageUrl.empty())
        return false;
    ++transfer.serial;  // whatever the old download still says is over
    job.refreshed = true;
    job.state = JobState::Refreshing;
    job.percent = 0;
    job.rate = 0;
    Changed(job);
    const uint32_t id = job.id;
    Transfer* slot = &transfer;
    m_sessions->RefreshAddress(job, [alive = m_weakAlive, this, id, slot, reason, reasonText](
                                        const std::string& address, const std::string& referer) {
        if (!alive.lock())
            return;
        DownloadJob* waiting = FindJob(id);
        if (!waiting || waiting->state != JobState::Refreshing || slot->job != waiting)
            return;  // stopped or deleted meanwhile
        if (address.empty()) {
            DownloadFailed(*waiting, *slot, reason, reasonText);
            return;
        }
        waiting->videoUrl = address;
        if (!referer.empty())
            waiting->referer = referer;
        // The bytes it has are kept: the download asks for the rest with their validator.
        ResumeOnTransfer(id, JobState::Refreshing, *slot);
    });
    return true;
}

void CDownloadQueue::ResumeOnTransfer(uint32_t id, JobState expected, Transfer& transfer)
{
    DownloadJob* job = FindJob(id);
    if (!job || job->state != expected || transfer.job != job)
        return;  // stopped or deleted meanwhile
    if (!m_running || m_hold) {
        ReleaseTransfer(transfer);
        job->state = JobState::Waiting;
        Changed(*job);
        PostPump();
        return;
    }
    StartDownload(*job, transfer);
}

void CDownloadQueue::DownloadFailed(DownloadJob& job, Transfer& transfer, int reason, const std::string& reasonText)
{
    job.percent = 0;
    job.rate = 0;
    if (reasonText.empty() && IsRefusedAddress(reason) && RefreshAddress(job, transfer, reason, reasonText))
        return;
    const int attempt = job.attempts;
    if (reasonText.empty() && IsRetryableDownloadFailure(reason) &&
        attempt < static_cast<int>(std::size(kRetryPausesMs))) {
        // The job keeps its transfer while it waits: the list's order holds.
        ++transfer.serial;
        ++job.attempts;
        job.state = JobState::RetryWait;
        const uint32_t id = job.id;
        Transfer* slot = &transfer;
        Changed(job);
        m_host.PostDelayed(kRetryPausesMs[attempt], [alive = m_weakAlive, this, id, slot] {
            if (alive.lock())
                ResumeOnTransfer(id, JobState::RetryWait, *slot);
        });
        return;
    }
    ReleaseTransfer(transfer);
    job.state = JobState::Failed;
    job.failure = reasonText.empty() ? DownloadFailureText(reason) : reasonText;
    SaveJournal();
    Changed(job);
    PostPump();
}

void CDownloadQueue::StartConversion(DownloadJob& job, Conversion& conversion)
{
    job.state = JobState::Converting;
    job.percent = 0;
    conversion.job = &job;
    ++conversion.serial;
    const int preset = job.settings.options.preset;
    if (preset < 0 || preset >= PRESET_COUNT) {
        // No request can be made: the list stops with the job kept, as after a failed
        // conversion (trying the same job again would fail again, for ever).
        ConversionFailed(job, conversion, CE_NO_SOURCE);
        return;
    }
    ConvertRequest request = FillConvertRequest(job.settings.options, m_saveFolder, job.flvPath);
    request.outputBase = JobBaseName(job);
    Changed(job);
    job.outputPath = conversion.converter.Convert(request);
    // An empty path: the converter has reported why, and that report fails the job.
    SaveJournal();
}

void CDownloadQueue::HandleConvertEvent(Conversion& conversion, int serial, const ConvertEvent& event)
{
    if (event.kind != CONVERT_EVENT_KIND || serial != conversion.serial.load() || !conversion.job)
        return;
    DownloadJob& job = *conversion.job;
    switch (event.state) {
    case CONVERT_PROGRESS:
        job.percent = event.value;
        Changed(job);
        break;
    case CONVERT_FAILED:
        ConversionFailed(job, conversion, event.code);
        break;
    case CONVERT_FINISHED:
        if (event.code != CE_OK) {
            // The encoder ended before the end of the video: the file is incomplete.
            RemoveFile(job.outputPath);
            ConversionFailed(job, conversion, event.code);
            break;
        }
        conversion.job = nullptr;
        ++conversion.serial;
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

void CDownloadQueue::ConversionFailed(DownloadJob& job, Conversion& conversion, int code)
{
    // Later reports of the same conversion have nothing left to stop.
    ++conversion.serial;
    conversion.job = nullptr;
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
        Message(0, FormatResString(IDS_CONVERT_FAILED_BECAUSE, {conversion.converter.FailureText()}));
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
    for (auto& conversion : m_conversions) {
        DownloadJob* job = conversion->job;
        if (!job)
            continue;
        ++conversion->serial;
        conversion->converter.Abort();  // removes its partial output
        conversion->job = nullptr;
        job->state = JobState::Waiting;
        job->percent = 0;
        job->outputPath.clear();
        Changed(*job);
    }
    for (auto& transfer : m_transfers) {
        DownloadJob* job = transfer->job;
        if (!job)
            continue;
        ++transfer->serial;
        if (job->state == JobState::Downloading) {
            if (job->mediaKind != MediaKind::File)
                transfer->stream.Abort();  // removes what it wrote
            else
                transfer->file.StopDownload(force);  // the partial download stays for the next attempt
        }
        ReleaseTransfer(*transfer);
        job->state = JobState::Waiting;
        job->percent = 0;
        job->rate = 0;
        job->refreshed = false;
        Changed(*job);
    }
    for (auto& job : m_jobs) {
        if (job->state == JobState::RetryWait || job->state == JobState::Refreshing ||
            job->state == JobState::Downloaded) {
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
    const bool wasConverting = IsConverting();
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
    // The first download of the list is what the label follows; a conversion shows when
    // nothing downloads.
    const Transfer* shown = nullptr;
    for (const auto& job : m_jobs)
        for (const auto& transfer : m_transfers)
            if (!shown && transfer->job == job.get() && job->state == JobState::Downloading)
                shown = transfer.get();
    const Conversion* converting = nullptr;
    for (const auto& job : m_jobs)
        for (const auto& conversion : m_conversions)
            if (!converting && conversion->job == job.get())
                converting = conversion.get();
    if (shown)
        m_view.OnProgress(DownloadLabel(*shown->job, shown->bytesRead, shown->totalBytes), shown->job->percent);
    else if (converting)
        m_view.OnProgress(ConversionLabel(converting->job->percent,
                                          converting->job->settings.options.preset == PRESET_SMARTPHONE),
                          converting->job->percent);
    else
        m_view.OnProgress("", 0);
}

std::string CDownloadQueue::DownloadLabel(const DownloadJob& job, uint64_t bytesRead, uint64_t totalBytes)
{
    if (job.mediaKind != MediaKind::File)
        return PercentLabel(IDS_DOWNLOADING_STREAM, job.percent);
    const unsigned label = job.extension == ".flv" ? IDS_DOWNLOADING_FLV : IDS_DOWNLOADING_VIDEO;
    char text[512];
    std::snprintf(text, sizeof text, "%s %lluk / %lluk (%3d %%)", LoadResString(label).c_str(),
                  static_cast<unsigned long long>(bytesRead / 1024), static_cast<unsigned long long>(totalBytes / 1024),
                  job.percent);
    std::string result = text;
    if (job.rate > 0)
        result += ", " + FormatRate(job.rate);
    if (job.rate > 0 && job.secondsLeft >= 0)
        result += ", " + FormatResString(IDS_TIME_LEFT, {FormatTimeLeft(job.secondsLeft)});
    return result;
}

std::string CDownloadQueue::ConversionLabel(int percent, bool mp4)
{
    return PercentLabel(mp4 ? IDS_CONVERTING_MP4 : IDS_CONVERTING_AVI, percent);
}

std::string CDownloadQueue::StateText(const DownloadJob& job)
{
    switch (job.state) {
    case JobState::Waiting: return LoadResString(IDS_STATE_WAITING);
    case JobState::Downloading: {
        std::string text = FormatResString(IDS_STATE_DOWNLOADING, {std::to_string(job.percent)});
        if (job.rate > 0)
            text += ", " + FormatRate(job.rate);
        return text;
    }
    case JobState::RetryWait: return LoadResString(IDS_STATE_RETRY_WAIT);
    case JobState::Refreshing: return LoadResString(IDS_STATE_REFRESHING);
    case JobState::Downloaded: return LoadResString(IDS_STATE_CONVERT_WAIT);
    case JobState::Converting: return FormatResString(IDS_STATE_CONVERTING, {std::to_string(job.percent)});
    case JobState::Finished: return LoadResString(IDS_STATE_FINISHED);
    case JobState::Failed: return FormatResString(IDS_STATE_FAILED, {job.failure});
    }
    return {};
}

std::string CDownloadQueue::DownloadFailureText(int reason)
{
    if (reason >= 400 && reason < 600)
        return std::to_string(reason) + " " + LoadResString(StatusMeaning(reason));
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
