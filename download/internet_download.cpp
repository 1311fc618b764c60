#include "download/internet_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "download/http_file.h"
#include "download/trace.h"

namespace {

// Time-outs and buffer of the video downloads. The request's read buffer of 1,024,000
// bytes is the transfer buffer; each read takes at most 51,200 bytes of it. The response
// headers are complete within 15 s however slowly they come; the body takes its time.
constexpr SessionOptions DOWNLOAD_OPTIONS = {3000, 3000, 3000, 1024000, 15000, 0};
// The window gets at most about 50 progress reports a second.
constexpr std::chrono::milliseconds PROGRESS_INTERVAL{20};
// A stop waiting for the worker processes the window's events this often.
constexpr std::chrono::milliseconds STOP_WAIT_SLICE{10};

// Network errors that come back the same however often the request is made.
constexpr int LASTING_NETWORK_ERRORS[] = {CURLE_UNSUPPORTED_PROTOCOL, CURLE_URL_MALFORMAT, CURLE_TOO_MANY_REDIRECTS,
                                          CURLE_PEER_FAILED_VERIFICATION};

// The file beside a partial download that holds its server's validator.
std::string ValidatorPath(const std::string& localPath) { return localPath + ".validator"; }

// The validator kept beside a partial download ("" when none or unusable).
std::string LoadValidator(const std::string& localPath) {
    std::ifstream in(ValidatorPath(localPath), std::ios::binary);
    std::string text;
    std::getline(in, text);
    return ResumeValidator(text, {});  // what a header line may carry, as when it was saved
}

// Keeps `validator` beside the download; "" removes it.
void SaveValidator(const std::string& localPath, const std::string& validator) {
    if (validator.empty()) {
        std::remove(ValidatorPath(localPath).c_str());
        return;
    }
    std::ofstream(ValidatorPath(localPath), std::ios::binary | std::ios::trunc) << validator << '\n';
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

bool IsRetryableDownloadFailure(int reason) {
    if (reason >= INTERNET_ERROR_BASE)
        return std::find(std::begin(LASTING_NETWORK_ERRORS), std::end(LASTING_NETWORK_ERRORS),
                         reason - INTERNET_ERROR_BASE) == std::end(LASTING_NETWORK_ERRORS);
    if (reason >= 500 && reason <= 599) return true;
    return reason == DOWNLOAD_INCOMPLETE || reason == DOWNLOAD_STATUS_FAILED;
}

void CInternetDownload::SetMaxRate(uint64_t bytesPerSecond) { m_nMaxRate = bytesPerSecond; }

void CInternetDownload::SetResumable(bool resumable) { m_bResumable = resumable; }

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
    m_bResume = m_bResumable;
    m_strLocalFile = std::move(localPath);
    m_strUrl = std::move(url);
    m_nPort = port;
    m_strVerb = std::move(verb);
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

int CInternetDownload::Request(uint64_t rangeFrom, const std::string& validator) {
    CloseConnection(false);
    const std::string headers = rangeFrom > 0 ? "If-Range: " + validator : std::string();
    const int opened = OpenUrl(m_pFile, m_strUrl, m_nPort, m_strVerb, headers, nullptr, {}, {}, rangeFrom, m_options,
                               &m_abort, nullptr);
    if (opened != 0) CloseConnection(false);
    return opened;
}

int CInternetDownload::ReceiveFile() {
    if (m_bStop || !m_pfnNotify) return 0;
    // A partial file with the validator of its server goes on where it ended.
    const std::string validator = m_bResume ? LoadValidator(m_strLocalFile) : std::string();
    uint64_t offset = validator.empty() ? 0 : FileSize(m_strLocalFile);
    int result = Request(offset, validator);
    uint64_t totalBytes = 0;
    if (result == 0 && offset > 0 && !ContinuesAt(*m_pFile, offset, totalBytes)) {
        // A 200 is the whole (changed) file; anything else is no body of ours: ask again.
        if (m_pFile->StatusCode() != 200) result = Request(0, {});
        offset = 0;
    }
    if (m_bStop) {
        CloseConnection(false);
        return 0;
    }
    if (result != 0) return result;
    if (offset == 0) totalBytes = m_pFile->ContentLength();
    if (Notify(DN_START, 0, 0, totalBytes) != 0) return 0;

    const int fd = ::open(m_strLocalFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (offset > 0 ? O_APPEND : O_TRUNC), 0666);
    if (fd < 0) {
        CloseConnection(false);
        return DOWNLOAD_CREATE_FAILED;
    }
    // Only now, with the file cut to what the validator stands for. A range answered
    // without validators is still the file of the one we sent.
    std::string current = ResumeValidator(m_pFile->QueryHeader("ETag"), m_pFile->QueryHeader("Last-Modified"));
    if (current.empty() && offset > 0) current = validator;
    SaveValidator(m_strLocalFile, m_bResume ? current : std::string());
    result = ReceiveBodyInto(fd, offset, totalBytes);
    if (result == DOWNLOAD_OK) SaveValidator(m_strLocalFile, {});
    else if (!m_bResume) std::remove(m_strLocalFile.c_str());
    return result;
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
