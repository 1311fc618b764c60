#pragma once
// The HTTP session both fetchers derive from: who we say we are, how we reach the
// network, and the status notices a request gives while it blocks.
#include <chrono>
#include <cstdint>
#include <string>

// Access types of a session.
constexpr unsigned long INTERNET_OPEN_TYPE_PRECONFIG = 0;  // the system's proxy settings (environment)
constexpr unsigned long INTERNET_OPEN_TYPE_DIRECT = 1;     // no proxy
constexpr unsigned long INTERNET_OPEN_TYPE_PROXY = 3;      // the named proxy

// Status notices of a request (the values the program's handlers test).
constexpr unsigned long INTERNET_STATUS_RESOLVING_NAME = 10;
constexpr unsigned long INTERNET_STATUS_NAME_RESOLVED = 11;
constexpr unsigned long INTERNET_STATUS_CONNECTING_TO_SERVER = 20;
constexpr unsigned long INTERNET_STATUS_CONNECTED_TO_SERVER = 21;
constexpr unsigned long INTERNET_STATUS_SENDING_REQUEST = 30;
constexpr unsigned long INTERNET_STATUS_REQUEST_SENT = 31;
constexpr unsigned long INTERNET_STATUS_RECEIVING_RESPONSE = 40;
constexpr unsigned long INTERNET_STATUS_RESPONSE_RECEIVED = 41;
constexpr unsigned long INTERNET_STATUS_CLOSING_CONNECTION = 50;
constexpr unsigned long INTERNET_STATUS_CONNECTION_CLOSED = 51;
constexpr unsigned long INTERNET_STATUS_HANDLE_CREATED = 60;
constexpr unsigned long INTERNET_STATUS_HANDLE_CLOSING = 70;
constexpr unsigned long INTERNET_STATUS_REQUEST_COMPLETE = 100;
constexpr unsigned long INTERNET_STATUS_REDIRECT = 110;

// Network errors are numbered from here on by the libcurl error code.
constexpr int INTERNET_ERROR_BASE = 12000;

// Time-outs, buffer and speed limit of one kind of transfer.
struct SessionOptions {
    int connectTimeoutMs;   // connecting to the server
    int sendTimeoutMs;      // no byte could be sent for this long
    int receiveTimeoutMs;   // no byte arrived for this long
    int readBufferSize;     // bytes a request may hold ahead of the reader
    int headersTimeoutMs;   // the final response's headers complete this long after the first request
    int totalTimeoutMs;     // the whole fetch, redirects and body included; 0: no limit
    uint64_t maxRecvBytesPerSecond = 0;  // receive speed limit; 0: none
    // A body that brings less than lowSpeedBytes in lowSpeedSeconds is cut as a time-out
    // (INTERNET_ERROR_BASE + 28); 0: no such check.
    uint32_t lowSpeedBytes = 0;
    int lowSpeedSeconds = 0;
};

class CHttpFile;
class CAbortSignal;
class CSessionShare;
typedef void CURL;

class CInternetSession {
public:
    // agent null or empty: the program's name is the user-agent. proxyName/proxyBypass are
    // used with INTERNET_OPEN_TYPE_PROXY only.
    CInternetSession(const char* agent, unsigned long context, unsigned long accessType,
                     const char* proxyName, const char* proxyBypass, unsigned long flags);
    virtual ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    // Called on the thread that drives a request, while it blocks.
    virtual void OnStatusCallback(unsigned long context, unsigned long status,
                                  const void* statusInfo, unsigned long statusInfoLength);

    // The response watchdog: a one-shot timer that aborts the current request when it
    // fires. It runs on the thread that drives the request, which checks it while it waits.
    bool StartTimeoutProc(unsigned int milliseconds);
    bool StopTimeoutProc();

    const std::string& UserAgent() const { return m_strAgent; }
    unsigned long AccessType() const { return m_nAccessType; }
    const std::string& ProxyName() const { return m_strProxy; }
    const std::string& ProxyBypass() const { return m_strProxyBypass; }
    // The job's session its requests carry (User-Agent, Referer, cookies); null: the
    // session's own user-agent and nothing else.
    CSessionShare* RequestShare() const { return m_pRequestShare; }

protected:
    // Opens `url` (SplitUrl rules, `port` when it names none), sends the request and
    // follows redirects by hand (absolute http and https only, at most MAX_REDIRECTS).
    // `range` (RangeText) asks for those bytes of the body (every request of the chain);
    // "" asks for all of it.
    // `pFile` holds the request meanwhile (so the watchdog finds it) and on return; the
    // caller closes it. Returns 0 when a response with a status that is neither a failure
    // nor a followed redirect is in; otherwise the DownloadFile result for the failure,
    // with errorText set for a network error.
    int OpenUrl(CHttpFile*& pFile, const std::string& url, uint16_t port, const std::string& verb,
                const std::string& headers, const char* optionalData, const std::string& userName,
                const std::string& password, const std::string& range, const SessionOptions& options,
                CAbortSignal* pAbort, std::string* errorText);
    // Closes and releases a request; clears the pointer first.
    static void CloseFile(CHttpFile*& pFile);

    // The request the watchdog aborts; set by the derived class while one is open.
    virtual CHttpFile* CurrentRequest() = 0;
    // Runs when the watchdog fires: aborts the current request.
    void TimeoutProc();
    // Guards the wait for a response with the watchdog: armed for 5 s when a request
    // starts waiting, stopped when the response comes in or the request closes.
    void FollowResponseWatchdog(unsigned long status);
    void SetRequestShare(CSessionShare* share) { m_pRequestShare = share; }

private:
    friend class CHttpFile;
    // Called by a request while it waits: fires a due watchdog. Returns the time left
    // before the watchdog fires (or a long time when none is pending).
    std::chrono::milliseconds PollWatchdog();

    unsigned int m_nTimerId = 0;
    std::string m_strAgent;
    std::string m_strProxy;
    std::string m_strProxyBypass;
    unsigned long m_nContext;
    unsigned long m_nAccessType;
    std::chrono::steady_clock::time_point m_watchdogDue{};
    bool m_bWatchdogFired = false;
    unsigned int m_nNextTimerId = 0;
    CSessionShare* m_pRequestShare = nullptr;
};

// The options every request of a session shares: http and https only, redirects left to
// the caller, the connect time-out, the low-speed cut, the proxy and the session's
// identity (its RequestShare, else its user-agent).
// The cut of a body that brings less than options.lowSpeedBytes in options.lowSpeedSeconds.
void SetLowSpeedCut(CURL* curl, const SessionOptions& options);
void SetSessionTransferOptions(CURL* curl, const CInternetSession& session, const SessionOptions& options);
