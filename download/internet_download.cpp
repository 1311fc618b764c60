#include "download/internet_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "download/connection_budget.h"
#include "download/http_file.h"
#include "download/partial_record.h"
#include "download/segment_transfer.h"
#include "download/trace.h"
#include "download/retry_policy.h"
#include "util/text_helpers.h"

namespace {

// Time-outs and buffer of the video downloads. The request's read buffer of 1,024,000
// bytes is the transfer buffer; each read takes at most 51,200 bytes of it. The response
// headers are complete within 15 s however slowly they come; the body takes its time, but
// less than 1 KB in 20 s is no body worth waiting for.
constexpr SessionOptions DOWNLOAD_OPTIONS = {3000, 3000, 3000, 1024000, 15000, 0, 0, 1024, 20};
// No piece of a download in pieces is smaller (unless the file is).
constexpr uint64_t MIN_PIECE = 1024 * 1024;
// What the first request of a download over several connections asks for.
constexpr uint64_t FIRST_PIECE = 64 * 1024;
constexpr int MAX_CONNECTIONS = 16;
// The window gets at most about 50 progress reports a second.
constexpr std::chrono::milliseconds PROGRESS_INTERVAL{20};
// A stop waiting for the worker processes the window's events this often.
constexpr std::chrono::milliseconds STOP_WAIT_SLICE{10};

// Keeps `validator` beside the download (one line, no ranges); "" removes it.
void SaveValidator(const std::string& localPath, const std::string& validator) {
    SavePartialRecord(localPath, {validator, 0, {}});
}

uint64_t FileSize(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
}

// True when the response is the rest of a file from `offset` on: 206 with a Content-Range
// that starts there, runs to the end and names the total (returned in `total`).
bool ContinuesAt(const CHttpFile& file, uint64_t offset, uint64_t& total) {
    uint64_t first = 0, last = 0;
    if (file.StatusCode() != 206 || !ParseContentRange(file.QueryHeader("Content-Range"), first, last, total))
        return false;
    const std::string length = file.QueryHeader("Content-Length");
    return first == offset && last + 1 == total && (length.empty() || file.ContentLength() == total - offset);
}

// True when the response is the first piece asked for, [offset, end) of a file: 206 with
// that Content-Range, short of the total (returned in `total`).
bool IsFirstPiece(const CHttpFile& file, uint64_t offset, uint64_t end, uint64_t& total) {
    uint64_t first = 0, last = 0;
    if (file.StatusCode() != 206 || !ParseContentRange(file.QueryHeader("Content-Range"), first, last, total))
        return false;
    const std::string length = file.QueryHeader("Content-Length");
    return first == offset && last + 1 == end && end < total &&
           (length.empty() || file.ContentLength() == end - offset);
}

int Percent(uint64_t bytesRead, uint64_t totalBytes) {
    if (totalBytes == 0) return 0;  // length unknown
    const double percent = static_cast<double>(bytesRead) / static_cast<double>(totalBytes) * 100.0;
    return percent >= 100.0 ? 100 : static_cast<int>(percent);
}

}  // namespace

CInternetDownload::CInternetDownload()
    : CInternetSession(nullptr, 1, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0), m_options(DOWNLOAD_OPTIONS) {}

CInternetDownload::~CInternetDownload() {
    StopDownload(true);
    WaitForWorker(false);  // a worker that was ending on its own
    CloseConnection(false);
    StopTimeoutProc();
}

void CInternetDownload::SetCallback(DownloadNotifyProc pfnNotify, void* pNotifyWnd) {
    m_pfnNotify = pfnNotify;
    m_pNotifyWnd = pNotifyWnd;
}

void CInternetDownload::SetPendingEventsProc(std::function<void()> processPendingEvents) {
    m_processPendingEvents = std::move(processPendingEvents);
}

void CInternetDownload::SetMaxRate(uint64_t bytesPerSecond) { m_nMaxRate = bytesPerSecond; }

void CInternetDownload::SetResumable(bool resumable) { m_bResumable = resumable; }

void CInternetDownload::SetSession(RequestSession session) { m_session = std::move(session); }

void CInternetDownload::SetConnections(int connections) {
    m_nConnections = std::clamp(connections, 1, MAX_CONNECTIONS);
    CConnectionBudget::Process().SetPerHostLimit(m_nConnections);
}

void CInternetDownload::SetLowSpeedWindow(int seconds) { m_nLowSpeedSeconds = std::max(1, seconds); }

void CInternetDownload::DeletePartialFile(const std::string& localPath) {
    if (localPath.empty()) return;
    std::remove(localPath.c_str());
    SaveValidator(localPath, {});
}

bool CInternetDownload::StartDownload(std::string localPath, std::string url, uint16_t port, std::string verb) {
    if (localPath.empty()) return false;
    // A worker of an earlier download may still be running or ending: it must be gone
    // before the next one starts.
    if (m_thread.joinable()) {
        StopDownload(false);
        WaitForWorker(true);
    }
    CloseConnection(true);
    m_abort.Reset();
    m_options = DOWNLOAD_OPTIONS;
    m_options.maxRecvBytesPerSecond = m_nMaxRate;
    // The same share of 1 KB in 20 s over a shorter window.
    m_options.lowSpeedBytes = static_cast<uint32_t>(std::max<uint64_t>(
        1, uint64_t{DOWNLOAD_OPTIONS.lowSpeedBytes} * m_nLowSpeedSeconds / DOWNLOAD_OPTIONS.lowSpeedSeconds));
    m_options.lowSpeedSeconds = m_nLowSpeedSeconds;
    m_bStartReported = false;
    SetRequestShare(nullptr);
    m_share = std::make_unique<CSessionShare>(m_session);  // the earlier download's requests are closed
    SetRequestShare(m_share.get());
    m_bResume = m_bResumable;
    m_strLocalFile = std::move(localPath);
    m_strUrl = std::move(url);
    m_nPort = port;
    m_strVerb = std::move(verb);
    m_nConnectionsNow = m_strVerb == "GET" ? m_nConnections : 1;  // only a GET has a body in ranges
    {
        std::lock_guard<std::mutex> lock(m_finishedLock);
        m_bFinished = false;
    }
    try {
        m_thread = std::thread(&CInternetDownload::DownloadThreadProc, this);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(m_finishedLock);
        m_bFinished = true;
        m_bStop = 1;
        return false;
    }
    return true;
}

void CInternetDownload::StopDownload(bool bForce) {
    DownloadTrace("CInternetDownload::StopDownload Start\n");
    if (m_bStop.exchange(1) == 1) return;
    if (m_thread.joinable()) {
        m_abort.Raise();  // a blocked read gives up at once, whatever the server does
        WaitForWorker(!bForce);
    }
    CloseConnection(false);
    DownloadTrace("CInternetDownload::StopDownload End\n");
}

void CInternetDownload::CloseConnection(bool bResetStop) {
    CloseFile(m_pFile);
    if (bResetStop) m_bStop = 0;
}

void CInternetDownload::OnStatusCallback(unsigned long, unsigned long status, const void*, unsigned long) {
    FollowResponseWatchdog(status);
}

void CInternetDownload::WaitForWorker(bool processEvents) {
    {
        std::unique_lock<std::mutex> lock(m_finishedLock);
        while (!m_evFinished.wait_for(lock, STOP_WAIT_SLICE, [this] { return m_bFinished; })) {
            if (processEvents && m_processPendingEvents) {
                // The window's events run without the lock: a report may be among them.
                lock.unlock();
                m_processPendingEvents();
                lock.lock();
            }
        }
    }
    if (m_thread.joinable()) m_thread.join();
}

void CInternetDownload::DownloadThreadProc(CInternetDownload* pThis) {
    if (!pThis) return;
    const int result = pThis->ReceiveFile();
    // The last report goes out before the end is signalled, so that once a stop has
    // waited for the worker no report of this download is still to come.
    if (pThis->m_pfnNotify) {
        if (result == DOWNLOAD_OK)
            pThis->Notify(DN_COMPLETE, 100, 0, 0);
        else
            pThis->Notify(DN_FAIL, 0, 0, 0, result);
    }
    pThis->m_bStop = 1;
    std::lock_guard<std::mutex> lock(pThis->m_finishedLock);
    pThis->m_bFinished = true;
    pThis->m_evFinished.notify_all();
}

int CInternetDownload::Notify(int code, int percent, uint64_t bytesRead, uint64_t totalBytes, int reserved) {
    return m_pfnNotify(m_nJobId, code, reserved, percent, bytesRead, totalBytes, m_pNotifyWnd);
}

int CInternetDownload::Request(const std::string& range, const std::string& validator) {
    CloseConnection(false);
    const std::string headers = !range.empty() && !validator.empty() ? "If-Range: " + validator : std::string();
    const int opened = OpenUrl(m_pFile, m_strUrl, m_nPort, m_strVerb, headers, nullptr, {}, {}, range, m_options,
                               &m_abort, nullptr);
    if (opened != 0) CloseConnection(false);
    return opened;
}

int CInternetDownload::ReceiveFile() {
    if (m_bStop || !m_pfnNotify) return 0;
    CConnectionBudget& budget = CConnectionBudget::Process();
    m_strHostKey = BudgetKey(m_strUrl, m_nPort);
    if (!budget.TakeOne(m_strHostKey, m_abort)) return 0;  // stopped while the host was busy
    m_nHeld = 1;
    const int result = ReceiveWithConnection();
    CloseConnection(false);
    budget.Give(m_strHostKey, m_nHeld);
    m_nHeld = 0;
    return result;
}

int CInternetDownload::ReceiveWithConnection() {
    // A partial file with the validator of its server goes on where it ended.
    PartialRecord record = m_bResume ? LoadPartialRecord(m_strLocalFile) : PartialRecord{};
    const std::string validator = record.validator;
    const uint64_t resumeAt = validator.empty() ? 0 : WrittenPrefix(record);
    // Over several connections the first request asks for a first piece only: its answer
    // shows whether ranges are served, and it ends before the other connections start.
    const bool several = m_nConnectionsNow > 1;
    std::string range;
    uint64_t firstPieceEnd = resumeAt + FIRST_PIECE;  // short of bytes the record holds
    for (const ByteRange& done : record.done)
        if (done.from > resumeAt) firstPieceEnd = std::min(firstPieceEnd, done.from);
    if (several) range = RangeText(resumeAt, firstPieceEnd - 1);
    else if (resumeAt > 0) range = RangeText(resumeAt);
    int result = Request(range, validator);
    uint64_t totalBytes = 0;
    const bool continues = result == 0 && !range.empty() && ContinuesAt(*m_pFile, resumeAt, totalBytes);
    bool firstPiece = several && result == 0 && !continues && IsFirstPiece(*m_pFile, resumeAt, firstPieceEnd, totalBytes);
    // A 200 is the whole (changed) file; a 416 or another range is no body of ours: ask again.
    if (!range.empty() && ((result == 0 && !continues && !firstPiece && m_pFile->StatusCode() != 200) || result == 416))
        result = Request({}, {});
    // A range answered without validators is still the file of the one we sent.
    std::string current;
    const auto readValidator = [&](uint64_t offset) {
        current = ResumeValidator(m_pFile->QueryHeader("ETag"), m_pFile->QueryHeader("Last-Modified"));
        if (current.empty() && offset > 0) current = validator;
    };
    if (result == 0 && firstPiece) {
        readValidator(resumeAt);
        if (current.empty()) {  // nothing to check the pieces against: all of it on one connection
            firstPiece = false;
            result = Request({}, {});
        }
    }
    if (m_bStop) {
        CloseConnection(false);
        return 0;
    }
    if (result != 0) return result;
    if (firstPiece) return ReceiveInPieces(record, resumeAt, totalBytes, current);
    if (!continues) totalBytes = m_pFile->ContentLength();
    const uint64_t offset = continues ? resumeAt : 0;
    readValidator(offset);
    return ReceiveOnOneConnection(offset, totalBytes, current);
}

int CInternetDownload::ReceiveOnOneConnection(uint64_t offset, uint64_t totalBytes, const std::string& validator) {
    if (!m_bStartReported) {
        m_bStartReported = true;
        if (Notify(DN_START, 0, 0, totalBytes) != 0) return 0;
    }
    const int fd = ::open(m_strLocalFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (offset > 0 ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) {
        CloseConnection(false);
        return DOWNLOAD_CREATE_FAILED;
    }
    // Bytes past the rest's start (pieces of an earlier run) are not the body's.
    if (offset > 0 && FileSize(m_strLocalFile) > offset && ::ftruncate(fd, static_cast<off_t>(offset)) != 0) {
        ::close(fd);
        CloseConnection(false);
        return DOWNLOAD_WRITE_FAILED;
    }
    // Only now, with the file cut to what the validator stands for.
    SaveValidator(m_strLocalFile, m_bResume ? validator : std::string());
    const int result = ReceiveBodyInto(fd, offset, totalBytes);
    if (result == DOWNLOAD_OK) SaveValidator(m_strLocalFile, {});
    else if (!m_bResume) DeletePartialFile(m_strLocalFile);
    return result;
}

int CInternetDownload::ReceiveInPieces(const PartialRecord& record, uint64_t offset, uint64_t totalBytes,
                                       const std::string& validator) {
    std::vector<ByteRange> done;
    if (record.total == totalBytes && record.validator == validator)
        done = record.done;
    else if (offset > 0)
        done.push_back({0, offset});
    if (!m_bStartReported) {
        m_bStartReported = true;
        if (Notify(DN_START, 0, 0, totalBytes) != 0) return 0;
    }
    const int fd = ::open(m_strLocalFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return DOWNLOAD_CREATE_FAILED;
    if ((done.empty() && ::ftruncate(fd, 0) != 0) || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        ::close(fd);
        return DOWNLOAD_WRITE_FAILED;
    }
    // The first piece, on the first connection; a cut one is finished by the pieces.
    uint64_t firstEnd = offset;
    const BodyEnd first = ReceiveBody(*m_pFile, fd, firstEnd, nullptr, [this] { return m_bStop.load() == 1; }, nullptr);
    done.push_back({offset, firstEnd});
    SegmentEnd end = first == BodyEnd::Stopped ? SegmentEnd::Stopped : SegmentEnd::Failed;
    int reason = first == BodyEnd::WriteError ? DOWNLOAD_WRITE_FAILED : 0;
    // The pieces ask for the address the first request ended at, after its redirects.
    const std::string url = m_pFile->Url();
    CloseConnection(false);
    CConnectionBudget& budget = CConnectionBudget::Process();
    if (const std::string key = BudgetKey(url, 0); key != m_strHostKey && reason == 0) {
        budget.Give(m_strHostKey, m_nHeld);
        m_nHeld = 0;
        m_strHostKey = key;
        if (!budget.TakeOne(m_strHostKey, m_abort)) end = SegmentEnd::Stopped;
        else m_nHeld = 1;
    }
    CSegmentPlan plan(totalBytes, done, MIN_PIECE);
    // The record names only bytes that are on disk.
    const auto keepRecord = [&] {
        if (!m_bResume) return;
        ::fdatasync(fd);
        SavePartialRecord(m_strLocalFile, {validator, totalBytes, plan.Done()});
    };
    keepRecord();

    uint64_t reported = plan.DoneBytes();
    auto lastReport = std::chrono::steady_clock::now() - PROGRESS_INTERVAL;
    const auto report = [&](uint64_t soFar) {
        reported = soFar;
        lastReport = std::chrono::steady_clock::now();
        return Notify(DN_PROGRESS, Percent(soFar, totalBytes), soFar, totalBytes) != 0;
    };
    const auto progress = [&](uint64_t soFar) {
        return m_bStop.load() == 1 ||
               (std::chrono::steady_clock::now() - lastReport >= PROGRESS_INTERVAL && report(soFar));
    };
    if (end != SegmentEnd::Stopped && reason == 0) {
        SegmentJob job{url, validator, fd, m_strHostKey, m_nConnectionsNow, m_nHeld};
        CSegmentTransfer transfer(*this, m_options, m_abort, plan);
        end = transfer.Run(job, progress, keepRecord, reason);
        m_nHeld = job.heldConnections;
    }
    // The last bytes are always reported.
    if (end == SegmentEnd::Complete && reported != totalBytes && report(totalBytes)) end = SegmentEnd::Stopped;
    if (end != SegmentEnd::Complete) keepRecord();
    if (::close(fd) != 0 && end == SegmentEnd::Complete) {
        end = SegmentEnd::Failed;
        reason = DOWNLOAD_WRITE_FAILED;
    }
    if (m_bStop) return 0;
    switch (end) {
    case SegmentEnd::Complete:
        SaveValidator(m_strLocalFile, {});
        return DOWNLOAD_OK;
    case SegmentEnd::Changed: {
        // Not the file the pieces were of: the whole of it, on one connection.
        SaveValidator(m_strLocalFile, {});
        const int result = Request({}, {});
        if (m_bStop) return 0;
        if (result != 0) return result;
        return ReceiveOnOneConnection(
            0, m_pFile->ContentLength(),
            ResumeValidator(m_pFile->QueryHeader("ETag"), m_pFile->QueryHeader("Last-Modified")));
    }
    case SegmentEnd::Failed:
        if (!m_bResume) DeletePartialFile(m_strLocalFile);
        return reason;
    default:
        return 0;  // cancelled by the callback
    }
}

int CInternetDownload::ReceiveBodyInto(int fd, uint64_t offset, uint64_t totalBytes) {
    uint64_t total = offset;
    uint64_t reported = offset;
    auto lastReport = std::chrono::steady_clock::now() - PROGRESS_INTERVAL;  // the first chunk is reported
    const auto report = [&](uint64_t soFar) {
        reported = soFar;
        lastReport = std::chrono::steady_clock::now();
        return Notify(DN_PROGRESS, Percent(soFar, totalBytes), soFar,
                      totalBytes) != 0;
    };
    BodyEnd end = ReceiveBody(
        *m_pFile, fd, total, nullptr,
        [this] { return m_bStop.load() == 1; },
        [&](uint64_t soFar, size_t chunk) {
            DownloadTrace("CInternetDownload %u BytesRead\n", static_cast<unsigned>(chunk));
            return std::chrono::steady_clock::now() - lastReport >= PROGRESS_INTERVAL && report(soFar);
        });
    // The last chunk is always reported.
    if (end == BodyEnd::Complete && total != reported && report(total)) end = BodyEnd::Stopped;
    const int networkError = m_pFile->Error();
    CloseConnection(false);
    if (::close(fd) != 0 && end == BodyEnd::Complete) end = BodyEnd::WriteError;
    if (m_bStop) return 0;
    switch (end) {
    case BodyEnd::Complete:
        return total > 0 && total >= totalBytes ? DOWNLOAD_OK : DOWNLOAD_INCOMPLETE;
    case BodyEnd::NetworkError:  // a connection dropped before the announced end is a cut body
        return networkError == INTERNET_ERROR_BASE + CURLE_PARTIAL_FILE ? DOWNLOAD_INCOMPLETE : networkError;
    case BodyEnd::WriteError:
        return DOWNLOAD_WRITE_FAILED;
    default:
        return 0;  // cancelled by the callback
    }
}
