#include "download/internet_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "download/http_client.h"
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
    if (pThis->m_pfnNotify) pThis->Notify(result == 1 ? DN_COMPLETE : DN_FAIL, result == 1 ? 100 : 0, 0, 0);
    pThis->m_bStop = 1;
    std::lock_guard<std::mutex> lock(pThis->m_finishedLock);
    pThis->m_bFinished = true;
    pThis->m_evFinished.notify_all();
}

int CInternetDownload::Notify(int code, int percent, uint32_t bytesRead, uint32_t totalBytes) {
    return m_pfnNotify(m_nJobId, code, 0, percent, bytesRead, totalBytes, m_pNotifyWnd);
}

int CInternetDownload::ReceiveFile() {
    if (m_bStop || !m_pfnNotify) return 0;
    const int opened = OpenUrl(m_pFile, m_strUrl, m_nPort, m_strVerb, {}, nullptr, {}, {}, m_options, &m_abort, nullptr);
    if (opened != 0 || m_bStop) {
        CloseConnection(false);
        return 0;
    }
    const uint64_t announced = m_pFile->ContentLength();
    if (Notify(DN_START, 0, 0, static_cast<uint32_t>(announced)) != 0) return 0;

    const int fd = ::open(m_strLocalFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 0;

    uint64_t total = 0;
    uint64_t reported = 0;
    auto lastReport = std::chrono::steady_clock::now() - PROGRESS_INTERVAL;  // the first chunk is reported
    const auto report = [&](uint64_t soFar) {
        reported = soFar;
        lastReport = std::chrono::steady_clock::now();
        return Notify(DN_PROGRESS, Percent(soFar, announced), static_cast<uint32_t>(soFar),
                      static_cast<uint32_t>(announced)) != 0;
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
    CloseConnection(false);
    if (::close(fd) != 0 && end == BodyEnd::Complete) end = BodyEnd::WriteError;
    if (end == BodyEnd::Complete && total > 0 && total >= announced) return 1;
    if (!m_strLocalFile.empty()) std::remove(m_strLocalFile.c_str());
    return 0;
}

bool IsRetryableDownloadFailure(int reason)
{
    return reason >= INTERNET_ERROR_BASE || reason == DOWNLOAD_INCOMPLETE || (reason >= 500 && reason < 600);
}

void CInternetDownload::DeletePartialFile(const std::string& localPath)
{
    if (!localPath.empty())
        std::remove(localPath.c_str());
}
