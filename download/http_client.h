#pragma once
// Blocking HTTP fetch of one address into one local file, on the caller's thread.
// The site pages use it for the small metadata documents of a video. Any thread may run a
// fetch, one object per thread (objects share nothing); another thread may Abort it.
#include <cstdint>
#include <string>

#include "download/abort_signal.h"
#include "download/internet_session.h"

// Results of CHttpClient::DownloadFile. Besides these it returns the HTTP status the
// server answered with (203, 204, 304, any 4xx or 5xx), or
// INTERNET_ERROR_BASE + a libcurl error code (12000 and up) for a network error.
constexpr int DOWNLOAD_OK = 1;              // body received completely and written
constexpr int DOWNLOAD_NO_TARGET = -10;     // local path empty; nothing was sent
constexpr int DOWNLOAD_CREATE_FAILED = -11; // the local file could not be created
constexpr int DOWNLOAD_WRITE_FAILED = -12;  // writing the local file failed (errorText says why)
constexpr int DOWNLOAD_INCOMPLETE = -13;    // body empty or shorter than announced
constexpr int DOWNLOAD_CONNECT_FAILED = -20;// connection or request could not be opened or sent
constexpr int DOWNLOAD_STATUS_FAILED = -21; // the response's status could not be read

// Redirects followed by hand before a fetch gives up with
// INTERNET_ERROR_BASE + CURLE_TOO_MANY_REDIRECTS (12047).
constexpr int MAX_REDIRECTS = 10;

// Splits a URL. On entry `host` holds the URL; on return the host name. `object` receives
// the path after the host, without its leading slash (the request path is "/" + object).
// `port` keeps its value unless the URL names one; 0 means the scheme's default port.
// An address beginning "https://" is TLS with default port 443 (*pSecure set); an
// address beginning "http" loses its first 7 characters; any other is taken as
// host[:port]/object.
void SplitUrl(std::string& host, std::string& object, uint16_t& port, bool* pSecure = nullptr);

class CHttpClient : public CInternetSession {
public:
    // The site pages pass (nullptr, 1, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0).
    explicit CHttpClient(const char* agent = nullptr, unsigned long context = 1,
                         unsigned long accessType = INTERNET_OPEN_TYPE_PRECONFIG,
                         const char* proxyName = nullptr, const char* proxyBypass = nullptr,
                         unsigned long flags = 0);
    ~CHttpClient() override;

    // Fetches `url` into `localPath` (created or truncated). `headers`: extra request
    // header lines, CR LF separated; `optionalData`: request body or null; `errorText`
    // (may be null) receives the message of a network or file error; `port` is used when
    // the URL names none. Returns DOWNLOAD_OK, a negative code above, an HTTP status or a
    // network error number. The file is left on disk whatever the result. The fetch ends
    // within 15 s whatever the server sends (INTERNET_ERROR_BASE + 28 when it had to).
    int DownloadFile(std::string url, std::string headers, const char* optionalData,
                     std::string localPath, std::string* errorText, std::string verb = "GET",
                     uint16_t port = 80, std::string userName = {}, std::string password = {});

    // Safe from any thread: the running fetch gives up at once, and every later one of
    // this object fails before it sends anything; each returns INTERNET_ERROR_BASE + 42
    // (aborted). The object must outlive the call.
    void Abort();

    void OnStatusCallback(unsigned long context, unsigned long status, const void* statusInfo,
                          unsigned long statusInfoLength) override;

protected:
    CHttpFile* CurrentRequest() override { return m_pFile; }

private:
    void CloseRequest();

    CHttpFile* m_pFile = nullptr;  // the open request, owned
    CAbortSignal m_abort;
};
