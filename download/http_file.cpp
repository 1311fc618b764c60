#include "download/http_file.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "download/abort_signal.h"
#include "download/connection_budget.h"
#include "download/http_client.h"
#include "download/internet_session.h"
#include "download/retry_policy.h"
#include "util/system_helpers.h"
#include "util/text_helpers.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t MIN_CURL_BUFFER_SIZE = 1024;  // the smallest receive buffer libcurl takes
// libcurl reads up to this many buffers in one go before its speed limit holds it back.
constexpr uint64_t CURL_READS_PER_TURN = 100;

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// A host name or IPv4 address: anything else could change what is requested.
bool IsValidHost(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
    });
}

bool IsValidVerb(const std::string& verb) {
    if (verb.empty() || verb.size() > 20) return false;
    return std::all_of(verb.begin(), verb.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

bool IsFailureStatus(int status) {
    // No content, or not the content: never the body of a file.
    return status == 203 || status == 204 || status == 304 || (status >= 400 && status <= 599);
}

bool IsRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int ResolveRedirectTarget(const std::string& base, std::string& location, std::string* errorText) {
    // A reference that names its scheme (RFC 3986: a letter, then letters, digits, "+-.",
    // then ":") may name only ours, whether or not the parser knows the rest of it.
    const size_t colon = location.find(':');
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(location[0])) &&
        std::all_of(location.begin(), location.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        })) {
        const std::string scheme = LowerAscii(location.substr(0, colon));
        if (scheme != "http" && scheme != "https") {
            if (errorText) *errorText = "Redirect to \"" + scheme.substr(0, 64) + ":\" refused: only http and https are followed";
            return NetworkError(CURLE_UNSUPPORTED_PROTOCOL);
        }
    }
    // libcurl's URL parser resolves the reference against the base (RFC 3986, as RFC 9110 asks).
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(), flags) != CURLUE_OK) {
        if (errorText) *errorText = "Redirect to an address that cannot be followed: " + location.substr(0, 1024);
        return DOWNLOAD_CONNECT_FAILED;
    }
    char* scheme = nullptr;
    char* full = nullptr;
    std::string schemeText;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) schemeText = LowerAscii(scheme);
    curl_free(scheme);
    if (schemeText != "http" && schemeText != "https") {
        if (errorText) *errorText = "Redirect to \"" + schemeText + ":\" refused: only http and https are followed";
        return NetworkError(CURLE_UNSUPPORTED_PROTOCOL);
    }
    if (curl_url_get(url.get(), CURLUPART_URL, &full, 0) != CURLUE_OK) {
        if (errorText) *errorText = "Redirect to an address that cannot be followed: " + location.substr(0, 1024);
        return DOWNLOAD_CONNECT_FAILED;
    }
    location = full;
    curl_free(full);
    return 0;
}

bool ParseContentRange(const std::string& text, uint64_t& first, uint64_t& last, uint64_t& total) {
    // "bytes " digits "-" digits "/" digits, and nothing else.
    std::string_view rest = text;
    if (!rest.starts_with("bytes ")) return false;
    rest.remove_prefix(6);
    uint64_t numbers[3] = {};
    const char separators[3] = {'-', '/', '\0'};
    for (int i = 0; i < 3; ++i) {
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), numbers[i]);
        if (error != std::errc() || end == rest.data()) return false;
        rest.remove_prefix(static_cast<size_t>(end - rest.data()));
        if (separators[i] != '\0') {
            if (rest.empty() || rest.front() != separators[i]) return false;
            rest.remove_prefix(1);
        }
    }
    if (!rest.empty() || numbers[0] > numbers[1] || numbers[1] >= numbers[2]) return false;
    first = numbers[0];
    last = numbers[1];
    total = numbers[2];
    return true;
}

std::string ResumeValidator(const std::string& etag, const std::string& lastModified) {
    const auto usable = [](const std::string& value) {
        return !value.empty() && value.size() <= 1024 &&
               std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    };
    if (usable(etag) && etag.rfind("W/", 0) != 0) return etag;  // a weak one never matches a range
    return usable(lastModified) ? lastModified : std::string();
}

std::string EncodeRequestTarget(const std::string& object) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(object.size());
    for (const char ch : object) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || c == '#') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

BodyEnd ReceiveBody(CHttpFile& file, int fd, uint64_t& total, std::string* errorText,
                    const std::function<bool()>& stopAfterRead,
                    const std::function<bool(uint64_t, size_t)>& cancelAfterWrite) {
    for (;;) {
        const char* buffer = nullptr;
        const long n = file.Read(&buffer, MAX_READ_SIZE);
        if (n < 0) {
            if (errorText) *errorText = file.ErrorText();
            return BodyEnd::NetworkError;
        }
        if (n == 0) return BodyEnd::Complete;
        if (stopAfterRead && stopAfterRead()) return BodyEnd::Stopped;
        total += static_cast<uint64_t>(n);
        if (const int error = WriteAll(fd, buffer, static_cast<size_t>(n)); error != 0) {
            if (errorText) *errorText = std::strerror(error);
            return BodyEnd::WriteError;
        }
        if (cancelAfterWrite && cancelAfterWrite(total, static_cast<size_t>(n))) return BodyEnd::Stopped;
    }
}

CHttpFile::CHttpFile(CInternetSession& session, const SessionOptions& options, unsigned long context,
                     CAbortSignal* pAbort, Clock::time_point started)
    : m_session(session), m_options(options), m_nContext(context), m_pAbort(pAbort), m_started(started) {}

CHttpFile::~CHttpFile() { Close(); }

bool CHttpFile::Open(const std::string& host, uint16_t port, bool secure, const std::string& object,
                     const std::string& verb, const std::string& userName, const std::string& password) {
    if (!IsValidHost(host) || !IsValidVerb(verb)) return false;
    m_curl = curl_easy_init();
    m_multi = curl_multi_init();
    if (!m_curl || !m_multi) {
        Close();
        return false;
    }
    m_strVerb = verb;
    m_strUrl = (secure ? "https://" : "http://") + host;
    if (port != 0) m_strUrl += ":" + std::to_string(port);
    m_strUrl += "/" + EncodeRequestTarget(object);
    m_strHost = host;

    CURL* c = m_curl;
    curl_easy_setopt(c, CURLOPT_URL, m_strUrl.c_str());
    SetSessionTransferOptions(c, m_session, m_options);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(MAX_READ_SIZE));
    if (m_options.maxRecvBytesPerSecond > 0) {
        CConnectionBudget::Process().JoinRate();
        m_bRateJoined = true;
        m_nRate = CConnectionBudget::Process().RateShare(m_options.maxRecvBytesPerSecond);
        m_nCurlBuffer = ReceiveBufferSize(m_nRate);
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(m_nCurlBuffer));
        ApplyRate(m_nRate);
    }
    if (m_options.totalTimeoutMs > 0) {
        // What is left of the fetch's time after the requests before this one.
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_started);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(m_options.totalTimeoutMs - spent.count())));
    }
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &CHttpFile::HeaderCallback);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CHttpFile::WriteCallback);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &CHttpFile::PrereqCallback);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, this);
    if (verb == "HEAD")
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (verb != "GET")
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m_strVerb.c_str());
    if (!userName.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, userName.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    }
    Status(INTERNET_STATUS_HANDLE_CREATED);
    return true;
}

void CHttpFile::SetRange(const std::string& range) {
    if (m_curl) curl_easy_setopt(m_curl, CURLOPT_RANGE, range.c_str());
}

curl_slist* AppendRequestHeaders(curl_slist* list) {
    // No accept types; nothing from a cache.
    for (const char* line : {"Accept:", "Pragma: no-cache", "Cache-Control: no-cache"}) list = curl_slist_append(list, line);
    return list;
}

std::string RangeText(uint64_t from, std::optional<uint64_t> last) {
    return std::to_string(from) + "-" + (last ? std::to_string(*last) : std::string());
}

void CHttpFile::ApplyRate(uint64_t rate) {
    m_nRate = rate;
    m_nLimitPauseMs = SetReceiveRate(m_curl, m_options, rate, m_nCurlBuffer);
}

uint64_t ReceiveBufferSize(uint64_t rate) {
    // libcurl keeps to a limit on average after reading a burst of up to 100 buffers; small
    // buffers keep the bursts (and the pauses after them) short: a tenth of a second's
    // worth from 100 KB/s up.
    return rate == 0 ? MAX_READ_SIZE : std::clamp<uint64_t>(rate / 1000, MIN_CURL_BUFFER_SIZE, MAX_READ_SIZE);
}

int SetReceiveRate(CURL* curl, const SessionOptions& options, uint64_t rate, uint64_t buffer) {
    curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(rate));
    const int pauseMs =
        rate == 0 ? 0 : static_cast<int>(std::min<uint64_t>(CURL_READS_PER_TURN * buffer * 1000 / rate, INT32_MAX / 2));
    if (options.lowSpeedSeconds > 0) {
        // The limit's pauses are no slow server: the low-speed window grows by the longest.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.lowSpeedSeconds + (pauseMs + 999) / 1000));
    }
    return pauseMs;
}

int CHttpFile::SendRequest(const std::string& headers, const char* optionalData) {
    if (!m_curl) return DOWNLOAD_CONNECT_FAILED;
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find_first_of("\r\n", start);
        if (end == std::string::npos) end = headers.size();
        const std::string line = headers.substr(start, end - start);
        if (line.find(':') != std::string::npos) m_headers = curl_slist_append(m_headers, line.c_str());
        start = end + 1;
    }
    m_headers = AppendRequestHeaders(m_headers);
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
    if (optionalData) {
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(optionalData)));
        curl_easy_setopt(m_curl, CURLOPT_COPYPOSTFIELDS, optionalData);
        curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, m_strVerb.c_str());
    }
    Status(INTERNET_STATUS_RESOLVING_NAME, m_strHost);
    if (curl_multi_add_handle(m_multi, m_curl) != CURLM_OK) return DOWNLOAD_CONNECT_FAILED;
    m_bAdded = true;
    m_lastActivity = Clock::now();

    const int rc = Drive([this] { return m_bHeadersDone; });
    if (rc != 0) {
        // The server answered, but not with an HTTP status line.
        const bool noStatus = rc == NetworkError(CURLE_WEIRD_SERVER_REPLY) ||
                              rc == NetworkError(CURLE_UNSUPPORTED_PROTOCOL);
        return m_bConnected && !m_bHeadersDone && noStatus ? DOWNLOAD_STATUS_FAILED : rc;
    }
    if (!m_bHeadersDone) return DOWNLOAD_STATUS_FAILED;
    long code = 0;
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &code);
    if (code <= 0) return DOWNLOAD_STATUS_FAILED;
    m_nStatus = static_cast<int>(code);
    return 0;
}

std::string CHttpFile::QueryHeader(const std::string& name) const {
    std::string value;
    for (const auto& [key, text] : m_responseHeaders)
        if (EqualNoCaseAscii(key, name)) value = text;
    return value;
}

uint64_t CHttpFile::ContentLength() const {
    const std::string text = QueryHeader("Content-Length");
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

long CHttpFile::Read(const char** data, size_t size) {
    if (!m_bAdded && !m_bDone) {
        Fail(CURLE_FAILED_INIT, "No request is open");
        return -1;
    }
    const int rc = Drive([this] { return m_nTail > m_nHead; });
    const size_t available = m_nTail - m_nHead;
    if (available == 0) return rc == 0 ? 0 : -1;  // an error waits behind data still held
    const size_t n = std::min(available, size);
    *data = m_buffer.get() + m_nHead;
    m_nHead += n;
    return static_cast<long>(n);
}

void CHttpFile::Close() {
    const bool open = m_curl || m_multi;
    if (m_bRateJoined) CConnectionBudget::Process().LeaveRate();
    m_bRateJoined = false;
    if (m_bAdded) curl_multi_remove_handle(m_multi, m_curl);
    m_bAdded = false;
    if (m_curl) curl_easy_cleanup(m_curl);
    if (m_multi) curl_multi_cleanup(m_multi);
    if (m_headers) curl_slist_free_all(m_headers);
    m_curl = nullptr;
    m_multi = nullptr;
    m_headers = nullptr;
    if (open) Status(INTERNET_STATUS_HANDLE_CLOSING);
}

template <class Enough>
int CHttpFile::Drive(Enough enough) {
    for (;;) {
        if (enough()) return 0;
        if (m_bDone) return m_nError;
        if (m_bAborted || (m_pAbort && m_pAbort->Raised())) {
            Fail(CURLE_ABORTED_BY_CALLBACK, "The request was aborted");
            continue;
        }
        if (m_bPaused) {
            // The reader has made room: take what the layer held back, then go on.
            m_bPaused = false;
            m_lastActivity = Clock::now();
            curl_easy_pause(m_curl, CURLPAUSE_CONT);
            continue;
        }
        if (m_bRateJoined) {
            // Connections of the process that came or went change this one's share.
            const uint64_t share = CConnectionBudget::Process().RateShare(m_options.maxRecvBytesPerSecond);
            if (share != m_nRate) ApplyRate(share);
        }
        int running = 0;
        const CURLMcode mc = curl_multi_perform(m_multi, &running);
        if (mc != CURLM_OK) {
            Fail(CURLE_FAILED_INIT, curl_multi_strerror(mc));
            continue;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            if (msg->data.result != CURLE_OK) {
                Fail(msg->data.result, m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(msg->data.result));
            } else {
                m_bDone = true;
            }
        }
        if (m_bConnected && !m_bRequestSent) {
            m_bRequestSent = true;
            Status(INTERNET_STATUS_REQUEST_SENT);
        }
        if (enough() || m_bDone || m_bPaused) continue;

        // Wait for the network, within the time-outs and the watchdog.
        long waitMs = -1;
        curl_multi_timeout(m_multi, &waitMs);
        if (waitMs < 0 || waitMs > 1000) waitMs = 1000;
        if (!m_bHeadersDone) {
            // However slowly they come, the headers are complete in time.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                m_started + std::chrono::milliseconds(m_options.headersTimeoutMs) - Clock::now());
            if (left.count() <= 0) {
                Fail(CURLE_OPERATION_TIMEDOUT, "No complete response headers within " +
                                                   std::to_string(m_options.headersTimeoutMs) + " ms");
                continue;
            }
            waitMs = std::min<long>(waitMs, left.count());
        }
        if (m_bConnected) {
            // A pause of the speed limit is no wait for the server: the watchdog and the
            // receive time-out start after it.
            const int pauseMs = m_bHeadersDone ? m_nLimitPauseMs : 0;
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_lastActivity);
            if (idle.count() < pauseMs) {
                waitMs = std::min<long>(waitMs, pauseMs - idle.count());
            } else {
                if (!m_bWaiting) {
                    m_bWaiting = true;
                    Status(INTERNET_STATUS_RECEIVING_RESPONSE);
                }
                const int limitMs = (m_bRequestSent ? m_options.receiveTimeoutMs : m_options.sendTimeoutMs) + pauseMs;
                if (idle.count() >= limitMs) {
                    Fail(CURLE_OPERATION_TIMEDOUT,
                         "No data from the server for " + std::to_string(limitMs - pauseMs) + " ms");
                    continue;
                }
                waitMs = std::min<long>(waitMs, limitMs - idle.count());
            }
        }
        const auto watchdog = m_session.PollWatchdog();
        if (m_bAborted) continue;
        waitMs = std::min<long>(waitMs, static_cast<long>(watchdog.count()));
        curl_waitfd extra{};
        unsigned extraCount = 0;
        if (m_pAbort && m_pAbort->Fd() >= 0) {
            extra.fd = m_pAbort->Fd();
            extra.events = CURL_WAIT_POLLIN;
            extraCount = 1;
        } else if (m_pAbort) {
            waitMs = std::min<long>(waitMs, 50);
        }
        curl_multi_poll(m_multi, extraCount ? &extra : nullptr, extraCount, static_cast<int>(std::max(0L, waitMs)), nullptr);
    }
}

void CHttpFile::Fail(int curlCode, const std::string& text) {
    if (m_bAdded) curl_multi_remove_handle(m_multi, m_curl);
    m_bAdded = false;
    m_bDone = true;
    m_nError = NetworkError(static_cast<CURLcode>(curlCode));
    m_strError = text.substr(0, 4096);
}

void CHttpFile::Status(unsigned long status, const std::string& info) {
    m_session.OnStatusCallback(m_nContext, status, info.empty() ? nullptr : info.c_str(),
                               static_cast<unsigned long>(info.size()));
}

void CHttpFile::Activity() {
    m_lastActivity = Clock::now();
    if (m_bWaiting) {
        m_bWaiting = false;
        Status(INTERNET_STATUS_RESPONSE_RECEIVED);
    }
}

size_t CHttpFile::HeaderCallback(char* data, size_t size, size_t count, void* self) {
    auto* file = static_cast<CHttpFile*>(self);
    const size_t n = size * count;
    file->Activity();
    const std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        file->m_responseHeaders.clear();  // a new response (after 1xx) starts
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(file->m_curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200) file->m_bHeadersDone = true;
    } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
        file->m_responseHeaders.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return n;
}

size_t CHttpFile::WriteCallback(char* data, size_t size, size_t count, void* self) {
    auto* file = static_cast<CHttpFile*>(self);
    const size_t n = size * count;
    if (!file->m_buffer) {
        file->m_nCapacity = static_cast<size_t>(file->m_options.readBufferSize);
        file->m_buffer.reset(new (std::nothrow) char[file->m_nCapacity]);
        if (!file->m_buffer) return 0;  // the layer fails the transfer with a write error
    }
    const size_t capacity = file->m_nCapacity;
    if (file->m_nHead == file->m_nTail) file->m_nHead = file->m_nTail = 0;
    if (file->m_nTail + n > capacity && file->m_nHead > 0) {
        std::memmove(file->m_buffer.get(), file->m_buffer.get() + file->m_nHead, file->m_nTail - file->m_nHead);
        file->m_nTail -= file->m_nHead;
        file->m_nHead = 0;
    }
    if (file->m_nTail + n > capacity) {
        file->m_bPaused = true;  // full: the layer keeps the bytes until the reader has room
        return CURL_WRITEFUNC_PAUSE;
    }
    file->Activity();
    std::memcpy(file->m_buffer.get() + file->m_nTail, data, n);
    file->m_nTail += n;
    return n;
}

int CHttpFile::PrereqCallback(void* self, char* primaryIp, char*, int, int) {
    auto* file = static_cast<CHttpFile*>(self);
    file->m_bConnected = true;
    file->m_lastActivity = Clock::now();
    file->Status(INTERNET_STATUS_NAME_RESOLVED, primaryIp ? primaryIp : "");
    file->Status(INTERNET_STATUS_CONNECTING_TO_SERVER);
    file->Status(INTERNET_STATUS_CONNECTED_TO_SERVER);
    file->Status(INTERNET_STATUS_SENDING_REQUEST);
    return CURL_PREREQFUNC_OK;
}
