// Splitting addresses, the request-target encoding, the redirect and status rules, and the
// rules of resumed and retried downloads.
#include <gtest/gtest.h>

#include "download/http_client.h"
#include "download/http_file.h"
#include "download/internet_download.h"
#include "download/retry_policy.h"

namespace {

struct SplitCase {
    const char* url;
    const char* host;
    uint16_t port;  // the caller passes 80
    const char* object;
    bool secure;
};

TEST(SplitUrl, Table) {
    const SplitCase cases[] = {
        {"http://host:8080/v/a.flv?k=1", "host", 8080, "v/a.flv?k=1", false},
        {"http://host/x", "host", 80, "x", false},
        {"http://host", "host", 80, "", false},
        {"host/x", "host", 80, "x", false},
        {"host", "host", 80, "", false},
        {"host:81/x", "host", 81, "x", false},
        {"http://host:81/x", "host", 81, "x", false},
        // A scheme-less address keeps its host even when its query holds an address; the
        // first colon lies in the path, which reads as port 0 (the default).
        {"host/get?u=http://other:90/y", "host", 0, "get?u=http://other:90/y", false},
        {"http://h/a:b", "h", 0, "a:b", false},
        {"http://host:abc/x", "host", 0, "x", false},
        {"http://host:99999/x", "host", static_cast<uint16_t>(99999), "x", false},
        {"https://host/x", "host", 443, "x", true},
        {"https://host:8443/x", "host", 8443, "x", true},
        {"https://host", "host", 443, "", true},
    };
    for (const SplitCase& c : cases) {
        std::string host = c.url;
        std::string object = "stale";
        uint16_t port = 80;
        bool secure = !c.secure;
        SplitUrl(host, object, port, &secure);
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(object, c.object) << c.url;
        EXPECT_EQ(secure, c.secure) << c.url;
    }
}

TEST(RequestTarget, EncodesBytesThatCouldChangeTheRequest) {
    EXPECT_EQ(EncodeRequestTarget("v/a.flv?k=1&t=%41"), "v/a.flv?k=1&t=%41");
    EXPECT_EQ(EncodeRequestTarget("a b\r\nX-Evil: 1"), "a%20b%0D%0AX-Evil:%201");
    EXPECT_EQ(EncodeRequestTarget(std::string("\t\x7f#\xed\x95\x9c", 6)), "%09%7F%23%ED%95%9C");
    EXPECT_EQ(EncodeRequestTarget(std::string("a\0b", 3)), "a%00b");
}

TEST(RedirectTarget, ReferencesResolveAgainstTheAddressAskedForAndOnlyHttpAndHttpsAreFollowed) {
    struct Case {
        const char* location;
        int result;
        const char* followed;
    };
    const Case cases[] = {
        {"http://a/b", 0, "http://a/b"},
        {"HTTP://a/b", 0, "http://a/b"},
        {"https://a:8443/b", 0, "https://a:8443/b"},
        {"/fault/x?sig=1", 0, "http://h:8/fault/x?sig=1"},
        {"../v.mp4", 0, "http://h:8/v.mp4"},
        {"x/y?z=http://a", 0, "http://h:8/dir/x/y?z=http://a"},
        {"//cdn.example/v.mp4", 0, "http://cdn.example/v.mp4"},
        {"?sig=2", 0, "http://h:8/dir/page?sig=2"},
        {"ftp://a/b", INTERNET_ERROR_BASE + 1, nullptr},
        {"file:///etc/passwd", INTERNET_ERROR_BASE + 1, nullptr},
        {"javascript:alert(1)", INTERNET_ERROR_BASE + 1, nullptr},
    };
    for (const Case& c : cases) {
        std::string location = c.location;
        std::string error;
        EXPECT_EQ(ResolveRedirectTarget("http://h:8/dir/page?old=1", location, &error), c.result) << c.location;
        if (c.followed) EXPECT_EQ(location, c.followed);
        else EXPECT_FALSE(error.empty()) << c.location;
    }
}

TEST(Status, FailuresAndRedirects) {
    // Every 4xx and 5xx: the body that comes with one is never the file.
    for (int s : {203, 204, 304, 400, 401, 402, 403, 404, 405, 406, 407, 408, 410, 415, 416, 429, 451, 499, 500,
                  501, 502, 503, 504, 505, 506, 599})
        EXPECT_TRUE(IsFailureStatus(s)) << s;
    for (int s : {200, 201, 202, 206, 301, 302, 303, 307, 308, 600})
        EXPECT_FALSE(IsFailureStatus(s)) << s;
    for (int s : {301, 302, 303, 307, 308}) EXPECT_TRUE(IsRedirectStatus(s)) << s;
    for (int s : {200, 300, 304, 305}) EXPECT_FALSE(IsRedirectStatus(s)) << s;
}

TEST(ContentRange, Table) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t first, last, total;
    };
    const Case cases[] = {
        {"bytes 100-299/300", true, 100, 299, 300},
        {"bytes 0-0/1", true, 0, 0, 1},
        {"bytes 5000000000-5000000009/5000000010", true, 5000000000, 5000000009, 5000000010},  // past 4 GB
        {"bytes 100-299/*", false, 0, 0, 0},   // total unknown
        {"bytes */300", false, 0, 0, 0},       // the answer of a 416
        {"bytes 300-299/300", false, 0, 0, 0},
        {"bytes 100-300/300", false, 0, 0, 0},  // past the end
        {"bytes -1-299/300", false, 0, 0, 0},
        {"bytes 100-299/300 x", false, 0, 0, 0},
        {"items 100-299/300", false, 0, 0, 0},
        {"bytes 1 00-299/300", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint64_t first = 7, last = 7, total = 7;
        EXPECT_EQ(ParseContentRange(c.text, first, last, total), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(first, c.first) << c.text;
            EXPECT_EQ(last, c.last) << c.text;
            EXPECT_EQ(total, c.total) << c.text;
        }
    }
}

TEST(ResumeValidator, StrongETagElseDate) {
    const std::string date = "Thu, 10 Jan 2008 21:20:00 GMT";
    EXPECT_EQ(ResumeValidator("\"abc\"", date), "\"abc\"");
    EXPECT_EQ(ResumeValidator("", date), date);
    EXPECT_EQ(ResumeValidator("W/\"abc\"", date), date);  // weak: never matches a range
    EXPECT_EQ(ResumeValidator("W/\"abc\"", ""), "");
    EXPECT_EQ(ResumeValidator("", ""), "");
    // Bytes a header line cannot carry, or a value too long to be one, are no validator.
    EXPECT_EQ(ResumeValidator("\"a\r\nX-Evil: 1\"", date), date);
    EXPECT_EQ(ResumeValidator(std::string("\"a\0\"", 4), ""), "");
    EXPECT_EQ(ResumeValidator("\"" + std::string(1100, 'a') + "\"", ""), "");
    EXPECT_EQ(ResumeValidator("\"\xed\x95\x9c\"", ""), "");
}

TEST(RetryableFailure, Table) {
    const struct {
        int reason;
        bool retryable;
    } cases[] = {
        {0, false},  // stopped or cancelled
        {INTERNET_ERROR_BASE + 7, true},    // refused
        {INTERNET_ERROR_BASE + 28, true},   // timed out
        {INTERNET_ERROR_BASE + 42, true},   // the response watchdog
        {INTERNET_ERROR_BASE + 52, true},   // nothing came back
        {INTERNET_ERROR_BASE + 56, true},   // reset
        {INTERNET_ERROR_BASE + 1, false},   // a redirect to another scheme
        {INTERNET_ERROR_BASE + 3, false},
        {INTERNET_ERROR_BASE + 47, false},  // a redirect loop
        {INTERNET_ERROR_BASE + 60, false},  // a certificate that cannot be trusted
        {DOWNLOAD_INCOMPLETE, true},
        {DOWNLOAD_STATUS_FAILED, true},
        {DOWNLOAD_CONNECT_FAILED, false},
        {DOWNLOAD_CREATE_FAILED, false},
        {DOWNLOAD_WRITE_FAILED, false},
        {500, true}, {503, true}, {505, true}, {599, true},
        {408, true}, {429, true},  // the server asks to come back
        {400, false}, {403, false}, {404, false}, {410, false}, {416, false}, {451, false}, {203, false}, {304, false},
    };
    for (const auto& [reason, retryable] : cases) EXPECT_EQ(IsRetryableDownloadFailure(reason), retryable) << reason;
}

}  // namespace
