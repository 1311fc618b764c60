#include "download/internet_session.h"

#include <curl/curl.h>

#include <mutex>

#include "download/http_client.h"
#include "download/http_file.h"
#include "download/trace.h"

namespace {
// The user-agent when the caller names none: the program's name.
constexpr const char* PROGRAM_NAME = "Tovalin";
}  // namespace

CInternetSession::CInternetSession(const char* agent, unsigned long context, unsigned long accessType,
                                   const char* proxyName, const char* proxyBypass, unsigned long)
    : m_strAgent(agent && *agent ? agent : PROGRAM_NAME),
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
                              const std::string& password, uint64_t rangeFrom, const SessionOptions& options,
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
        pFile->SetRangeFrom(rangeFrom);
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
