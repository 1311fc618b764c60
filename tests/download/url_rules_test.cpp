// Splitting addresses, the request-target encoding and the redirect and status rules.
#include <gtest/gtest.h>

#include "download/http_client.h"
#include "download/http_file.h"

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

TEST(RedirectTarget, OnlyAbsoluteHttpAndHttpsAreFollowed) {
    struct Case {
        const char* location;
        int result;
        const char* followed;
    };
    const Case cases[] = {
        {"http://a/b", 0, "http://a/b"},
        {"HTTP://a/b", 0, "http://a/b"},
        {"https://a:8443/b", 0, "https://a:8443/b"},
        {"/fault/x", DOWNLOAD_CONNECT_FAILED, nullptr},
        {"x/y?z=http://a", DOWNLOAD_CONNECT_FAILED, nullptr},
        {"ftp://a/b", INTERNET_ERROR_BASE + 1, nullptr},
        {"file:///etc/passwd", INTERNET_ERROR_BASE + 1, nullptr},
        {"javascript:alert(1)", INTERNET_ERROR_BASE + 1, nullptr},
    };
    for (const Case& c : cases) {
        std::string location = c.location;
        std::string error;
        EXPECT_EQ(CheckRedirectTarget(location, &error), c.result) << c.location;
        if (c.followed) EXPECT_EQ(location, c.followed);
        else EXPECT_FALSE(error.empty()) << c.location;
    }
}

TEST(Status, FailuresAndRedirects) {
    for (int s : {203, 204, 304, 400, 401, 403, 404, 406, 408, 415, 500, 501, 502, 503, 504, 505})
        EXPECT_TRUE(IsFailureStatus(s)) << s;
    for (int s : {200, 201, 202, 206, 301, 302, 402, 405, 407, 410, 416, 506})
        EXPECT_FALSE(IsFailureStatus(s)) << s;
    for (int s : {301, 302, 303, 307, 308}) EXPECT_TRUE(IsRedirectStatus(s)) << s;
    for (int s : {200, 300, 304, 305}) EXPECT_FALSE(IsRedirectStatus(s)) << s;
}

}  // namespace
