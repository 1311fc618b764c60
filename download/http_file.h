#pragma once
// One HTTP request over libcurl. The thread that calls SendRequest or Read drives the
// transfer itself: it waits in poll for the socket, the session's watchdog, the time-outs
// and (when given) an abort signal raised by another thread. Only one thread may use an
// object at a time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CInternetSession;
class CAbortSignal;
struct SessionOptions;
typedef void CURL;
typedef void CURLM;
struct curl_slist;

// Transfers ask the layer for at most this many bytes per read.
constexpr size_t MAX_READ_SIZE = 51200;

class CHttpFile {
public:
    // `started`: when the fetch this request belongs to began (its first request, before
    // any redirect); the headers and total time-outs of `options` count from there.
    CHttpFile(CInternetSession& session, const SessionOptions& options, unsigned long context,
              CAbortSignal* pAbort, std::chrono::steady_clock::time_point started);
    ~CHttpFile();  // Close()
    CHttpFile(const CHttpFile&) = delete;
    CHttpFile& operator=(const CHttpFile&) = delete;

    // Prepares the request "verb /object" to host:port (0: the scheme's default) over
    // http, or https when secure. False when the host or verb cannot make a request.
    bool Open(const std::string& host, uint16_t port, bool secure, const std::string& object,
              const std::string& verb, const std::string& userName, const std::string& password);
    // Asks for the bytes `range` names ("<from>-" or "<from>-<last>", as RangeText makes
    // it). Between Open and SendRequest.
    void SetRange(const std::string& range);
    // Sends the request with extra header lines (CR LF separated) and an optional body,
    // then waits for the response's headers. 0 when they are in; DOWNLOAD_STATUS_FAILED
    // when the reply is no HTTP response; else a network error number.
    int SendRequest(const std::string& headers, const char* optionalData);
    int StatusCode() const { return m_nStatus; }
    // The address asked for (after Open).
    const std::string& Url() const { return m_strUrl; }
    // The last value of a header of the final response ("" when absent); name without case.
    std::string QueryHeader(const std::string& name) const;
    // "Content-Length" of the response, 0 when absent.
    uint64_t ContentLength() const;

    // Returns as soon as any body bytes are in, at most `size` of them: the count (0 at
    // the end of the body) or -1 after a network error (see Error, ErrorText). `*data`
    // points at the bytes inside the request's read buffer until the next call.
    long Read(const char** data, size_t size);
    int Error() const { return m_nError; }
    const std::string& ErrorText() const { return m_strError; }

    // Makes the current or next wait fail with a network error (called by the watchdog,
    // on the thread that drives the request).
    void Abort() { m_bAborted = true; }
    void Close();

private:
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
    static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
    static int PrereqCallback(void* self, char* primaryIp, char* localIp, int primaryPort, int localPort);
    // Drives the transfer until `enough` holds or the transfer has ended; 0 or an error number.
    template <class Enough> int Drive(Enough enough);
    void Fail(int curlCode, const std::string& text);
    void Status(unsigned long status, const std::string& info = {});
    void Activity();
    // Receives at `rate` bytes per second (the limit's share of this connection).
    void ApplyRate(uint64_t rate);

    CInternetSession& m_session;
    const SessionOptions& m_options;
    unsigned long m_nContext;
    CAbortSignal* m_pAbort;
    std::chrono::steady_clock::time_point m_started;
    CURL* m_curl = nullptr;
    CURLM* m_multi = nullptr;
    curl_slist* m_headers = nullptr;
    std::string m_strUrl;
    std::string m_strHost;
    std::string m_strVerb;
    char m_errorBuffer[256] = {};

    // Progress of the transfer.
    bool m_bAdded = false;      // handle is in the multi
    bool m_bConnected = false;  // connection made, request going out
    bool m_bRequestSent = false;
    bool m_bHeadersDone = false;
    bool m_bDone = false;       // the transfer has ended (m_nError says how)
    bool m_bPaused = false;     // receive paused because the buffer is full
    bool m_bWaiting = false;    // a "receiving response" notice is outstanding
    bool m_bAborted = false;
    int m_nLimitPauseMs = 0;    // longest pause of the speed limit, added to the receive time-out
    bool m_bRateJoined = false; // counted in the process's speed share
    uint64_t m_nRate = 0;       // the share now
    uint64_t m_nCurlBuffer = MAX_READ_SIZE;
    int m_nStatus = 0;
    int m_nError = 0;
    std::string m_strError;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::vector<std::pair<std::string, std::string>> m_responseHeaders;

    // Body bytes received ahead of the reader: [m_nHead, m_nTail) of m_buffer, which is
    // allocated (not cleared) when the first body bytes arrive.
    std::unique_ptr<char[]> m_buffer;
    size_t m_nCapacity = 0;
    size_t m_nHead = 0;
    size_t m_nTail = 0;
};

// Statuses the fetchers treat as failure (203, 204, 304 and every 4xx and 5xx), and those
// they follow as redirects.
bool IsFailureStatus(int status);
bool IsRedirectStatus(int status);
// Resolves a "Location" (a URI reference: absolute, scheme-relative, a path, a relative path
// or a query alone) against the address that was asked for, as a browser does, and checks the
// result: only http and https are followed. 0 with `location` made the absolute address;
// DOWNLOAD_CONNECT_FAILED when it makes no address; a network error number for another
// scheme (errorText says which).
int ResolveRedirectTarget(const std::string& base, std::string& location, std::string* errorText);
// Reads a "Content-Range" value "bytes <first>-<last>/<total>". False when it is not one
// (an unknown total "*" included) or the numbers do not fit together.
bool ParseContentRange(const std::string& text, uint64_t& first, uint64_t& last, uint64_t& total);
// The validator a download can be resumed on, from a response's "ETag" and "Last-Modified":
// a strong ETag, else the date; "" when neither is usable (a weak ETag and no date, or a
// value with bytes a header line cannot carry, or over 1024 bytes).
std::string ResumeValidator(const std::string& etag, const std::string& lastModified);
// Percent-encodes the bytes of a request target that could change the request: space,
// control bytes, DEL, bytes above 127, and "#".
std::string EncodeRequestTarget(const std::string& object);

// The header lines every request of the fetchers adds (no accept types, nothing from a cache).
curl_slist* AppendRequestHeaders(curl_slist* list);
// A byte range as a request asks for it: "<from>-", or "<from>-<last>" with `last`.
std::string RangeText(uint64_t from, std::optional<uint64_t> last = std::nullopt);
// The receive buffer for libcurl under a speed limit of `rate` bytes per second (0: none).
uint64_t ReceiveBufferSize(uint64_t rate);
// Limits the handle to `rate` bytes per second, widening the low-speed window of `options`
// by the limit's pauses; returns the longest pause (ms) the limit makes with `buffer`.
int SetReceiveRate(CURL* curl, const SessionOptions& options, uint64_t rate, uint64_t buffer);

// Reads a response body into an open file descriptor, one read of at most MAX_READ_SIZE
// bytes at a time, writing each chunk as it arrives. `stopAfterRead`
// is asked after each non-empty read, before the chunk is written; `cancelAfterWrite`
// after each chunk is written, with the running total. Either returning true ends the
// loop with Stopped. errorText receives the message of a network or write error.
enum class BodyEnd { Complete, NetworkError, WriteError, Stopped };
BodyEnd ReceiveBody(CHttpFile& file, int fd, uint64_t& total, std::string* errorText,
                    const std::function<bool()>& stopAfterRead,
                    const std::function<bool(uint64_t total, size_t chunk)>& cancelAfterWrite);
