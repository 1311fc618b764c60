#include "download/internet_session.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "download/curl_session.h"
#include "download/http_client.h"
#include "download/http_file.h"
#include "download/trace.h"


CInternetSession::CInternetSession(const char* agent, unsigned long context, unsigned long accessType,
                                   const char* proxyName, const char* proxyBypass, unsigned long)
    : m_strAgent(agent && *agent ? agent : PROGRAM_USER_AGENT),
      m_strProxy(proxyName ? proxyName : ""),
      m_strProxyBypass(proxyBypass ? proxyBypass : ""),
      m_nContext(context),
      m_nAccessType(accessType) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CInternetSession::~CInternetSession() = default;

void CInternetSession::OnStatusCallback(unsigned long, unsigned long, const void*, unsigned long) {}

bool CInternetSession::StartTimeoutProc(unsigned int milliseconds) {
    if (m_nTimerId == 0) {
        m_watchdogDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        m_bWatchdogFired = false;
        m_nTimerId = ++m_nNextTimerId == 0 ? ++m_nNextTimerId : m_nNextTimerId;
    }
    return m_nTimerId != 0;
}

bool CInternetSession::StopTimeoutProc() {
    if (m_nTimerId == 0) return false;
    m_nTimerId = 0;
    return true;
}

void CInternetSession::TimeoutProc() {
    if (CHttpFile* file = CurrentRequest()) file->Abort();
}

void CInternetSession::FollowResponseWatchdog(unsigned long status) {
    if (status == INTERNET_STATUS_RECEIVING_RESPONSE)
        StartTimeoutProc(5000);
    else if (status == INTERNET_STATUS_RESPONSE_RECEIVED || status == INTERNET_STATUS_HANDLE_CLOSING)
        StopTimeoutProc();
}

std::chrono::milliseconds CInternetSession::PollWatchdog() {
    using namespace std::chrono;
    if (m_nTimerId == 0 || m_bWatchdogFired) return hours(1);
    const auto now = steady_clock::now();
    if (now < m_watchdogDue) return duration_cast<milliseconds>(m_watchdogDue - now) + milliseconds(1);
    m_bWatchdogFired = true;  // one shot; the id stays until StopTimeoutProc
    TimeoutProc();
    return hours(1);
}

void CInternetSession::CloseFile(CHttpFile*& pFile) {
    CHttpFile* file = pFile;
    pFile = nullptr;
    delete file;
}

int CInternetSession::OpenUrl(CHttpFile*& pFile, const std::string& url, uint16_t port, const std::string& verb,
                              const std::string& headers, const char* optionalData, const std::string& userName,
                              const std::string& password, const std::string& range, const SessionOptions& options,
                              CAbortSignal* pAbort, std::string* errorText) {
    std::string current = url;
    const auto started = std::chrono::steady_clock::now();  // the time limits count from here
    for (int redirects = 0;; ++redirects) {
        CloseFile(pFile);
        std::string host = current;
        std::string object;
        uint16_t urlPort = port;  // every address starts from the caller's port
        bool secure = false;
        SplitUrl(host, object, urlPort, &secure);
        pFile = new CHttpFile(*this, options, m_nContext, pAbort, started);
        if (!pFile->Open(host, urlPort, secure, object, verb, userName, password)) return DOWNLOAD_CONNECT_FAILED;
        if (!range.empty()) pFile->SetRange(range);
        const int rc = pFile->SendRequest(headers, optionalData);
        if (rc != 0) {
            if (errorText && rc >= INTERNET_ERROR_BASE) *errorText = pFile->ErrorText();
            return rc;
        }
        const int status = pFile->StatusCode();
        if (IsFailureStatus(status)) return status;
        if (!IsRedirectStatus(status)) return 0;
        std::string location = pFile->QueryHeader("Location");
        DownloadTrace("Header Location %s\n", location.c_str());
        if (location.empty()) return 0;  // nothing to follow: the answer is the result
        if (redirects >= MAX_REDIRECTS) {
            if (errorText) *errorText = curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS);
            return INTERNET_ERROR_BASE + CURLE_TOO_MANY_REDIRECTS;
        }
        if (const int refused = ResolveRedirectTarget(current, location, errorText); refused != 0) return refused;
        current = location;
    }
}

void SetLowSpeedCut(CURL* c, const SessionOptions& options) {
    if (options.lowSpeedBytes > 0 && options.lowSpeedSeconds > 0) {
        // libcurl counts bytes per second over the window; ours are bytes in the whole window.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, static_cast<long>(options.lowSpeedBytes / options.lowSpeedSeconds)));
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.lowSpeedSeconds));
    }
}

void SetSessionTransferOptions(CURL* c, const CInternetSession& session, const SessionOptions& options) {
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are checked and followed by hand
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
    SetLowSpeedCut(c, options);
    if (CSessionShare* share = session.RequestShare())
        share->Apply(c);
    else
        curl_easy_setopt(c, CURLOPT_USERAGENT, session.UserAgent().c_str());
    switch (session.AccessType()) {
    case INTERNET_OPEN_TYPE_DIRECT:
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        break;
    case INTERNET_OPEN_TYPE_PROXY:
        curl_easy_setopt(c, CURLOPT_PROXY, session.ProxyName().c_str());
        curl_easy_setopt(c, CURLOPT_NOPROXY, session.ProxyBypass().c_str());
        break;
    default:
        break;  // the environment's proxy settings, as libcurl reads them
    }
}
