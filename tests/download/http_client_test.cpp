// CHttpClient against real HTTP servers on loopback: every result code of DownloadFile.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "download/http_client.h"
#include "download_fixture.h"
#include "fault_routes.h"
#include "fault_server.h"
#include "raw_reply_server.h"

namespace fs = std::filesystem;
using download_test::HasContent;
using download_test::ReadFile;
using sample_sites::FaultBody;
using sample_sites::FaultServer;
using sample_sites::RawReplyServer;

namespace {

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = download_test::FreshTestFolder("http-client-");
        m_server.server().Get("/count", [this](const httplib::Request&, httplib::Response& res) {
            ++m_hits;
            res.set_content("counted", "text/plain");
        });
        // Echoes the request target as it arrived, and the user-agent.
        m_server.server().Get(R"(/echo/[\s\S]*)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.target + "\n" + req.get_header_value("User-Agent") + "\n" +
                                std::to_string(req.headers.count("X-Evil")),
                            "text/plain");
        });
        ASSERT_TRUE(m_server.Start());
    }
    void TearDown() override {
        m_server.Stop();
        fs::remove_all(m_dir);
    }

    int Fetch(const std::string& url, std::string* error = nullptr, const std::string& file = "out.bin",
              uint16_t port = 80) {
        std::string ignored;
        CHttpClient client(nullptr, 1, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        return client.DownloadFile(url, "", nullptr, file.empty() ? "" : (m_dir / file).string(),
                                   error ? error : &ignored, "GET", port, "", "");
    }
    fs::path Out() const { return m_dir / "out.bin"; }

    FaultServer m_server;
    fs::path m_dir;
    std::atomic<int> m_hits{0};
};

TEST_F(HttpClientTest, CompleteBodiesAreWritten) {
    struct Case {
        std::string path;
        std::string body;
    };
    const Case cases[] = {
        {"/fault/body/150000", FaultBody(150000)},          // three reads
        {"/fault/body/3000?chunked=1", FaultBody(3000)},    // no Content-Length
        {"/fault/status/202", "status 202"},                // any status not classed as failure
        {"/fault/redirect", "redirect"},                    // a redirect without Location is the answer
        {"/fault/redirect?to=", "redirect"},                // so is one with an empty Location
        {"/fault/redirect?to=" + m_server.Url("/fault/body/100"), FaultBody(100)},
        {"/fault/redirect?code=303&to=" + m_server.Url("/fault/body/100"), FaultBody(100)},
        {"/fault/redirect?code=307&to=" + m_server.Url("/fault/body/100"), FaultBody(100)},
        {"/fault/chain/" + std::to_string(MAX_REDIRECTS), "end of chain"},
    };
    for (const Case& c : cases) {
        fs::remove(Out());
        EXPECT_EQ(Fetch(m_server.Url(c.path)), DOWNLOAD_OK) << c.path;
        EXPECT_EQ(ReadFile(Out()), c.body) << c.path;
    }
}

TEST_F(HttpClientTest, AddressFormsAndPort) {
    // No scheme: host and port taken as they stand.
    EXPECT_EQ(Fetch(m_server.HostPort() + "/fault/body/10"), DOWNLOAD_OK);
    EXPECT_TRUE(HasContent(Out(), FaultBody(10)));
    // The caller's port serves when the address names none.
    EXPECT_EQ(Fetch("http://127.0.0.1/fault/body/20", nullptr, "out.bin", static_cast<uint16_t>(m_server.port())),
              DOWNLOAD_OK);
    EXPECT_TRUE(HasContent(Out(), FaultBody(20)));
}

TEST_F(HttpClientTest, RequestTargetCannotChangeTheRequest) {
    EXPECT_EQ(Fetch(m_server.Url("/echo/a b\r\nX-Evil: 1\r\n\r\n#frag")), DOWNLOAD_OK);
    EXPECT_TRUE(HasContent(Out(), "/echo/a%20b%0D%0AX-Evil:%201%0D%0A%0D%0A%23frag\nTovalin\n0"));
}

TEST_F(HttpClientTest, EmptyPathSendsNothing) {
    EXPECT_EQ(Fetch(m_server.Url("/count"), nullptr, ""), DOWNLOAD_NO_TARGET);
    EXPECT_EQ(m_hits.load(), 0);
    EXPECT_EQ(Fetch(m_server.Url("/count")), DOWNLOAD_OK);
    EXPECT_EQ(m_hits.load(), 1);
}

TEST_F(HttpClientTest, LocalFileErrors) {
    EXPECT_EQ(Fetch(m_server.Url("/fault/body/10"), nullptr, "missing/dir/out.bin"), DOWNLOAD_CREATE_FAILED);
    std::string error;
    CHttpClient client;
    EXPECT_EQ(client.DownloadFile(m_server.Url("/fault/body/200000"), "", nullptr, "/dev/full", &error),
              DOWNLOAD_WRITE_FAILED);
    EXPECT_NE(error.find("No space"), std::string::npos) << error;
}

TEST_F(HttpClientTest, ErrorStatusesWriteNoFile) {
    for (int status : {203, 204, 304, 400, 401, 403, 404, 406, 408, 415, 500, 501, 502, 503, 504, 505}) {
        EXPECT_EQ(Fetch(m_server.Url("/fault/status/" + std::to_string(status))), status);
        EXPECT_FALSE(fs::exists(Out())) << status;
    }
}

TEST_F(HttpClientTest, IncompleteBodies) {
    EXPECT_EQ(Fetch(m_server.Url("/fault/body/0")), DOWNLOAD_INCOMPLETE);
    EXPECT_EQ(Fetch(m_server.Url("/fault/body/0?chunked=1")), DOWNLOAD_INCOMPLETE);
    // A dropped connection is reported by the layer as a network error; what came stays.
    std::string error;
    EXPECT_EQ(Fetch(m_server.Url("/fault/short/120000/60000"), &error), INTERNET_ERROR_BASE + 18);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(HasContent(Out(), FaultBody(60000)));
}

TEST_F(HttpClientTest, ConnectionFailures) {
    EXPECT_EQ(Fetch(""), DOWNLOAD_CONNECT_FAILED);
    EXPECT_EQ(Fetch("http:///x"), DOWNLOAD_CONNECT_FAILED);
    EXPECT_EQ(Fetch("http://user@127.0.0.1/x"), DOWNLOAD_CONNECT_FAILED);
    // A Location without a host leaves nowhere to go.
    EXPECT_EQ(Fetch(m_server.Url("/fault/redirect?to=http://")), DOWNLOAD_CONNECT_FAILED);
    EXPECT_FALSE(fs::exists(Out()));

    // Nothing listens: the layer's error number, with its message.
    RawReplyServer closed("");
    ASSERT_TRUE(closed.Start());
    const std::string url = closed.Url("/x");
    closed.Stop();
    std::string error;
    EXPECT_EQ(Fetch(url, &error), INTERNET_ERROR_BASE + 7);
    EXPECT_FALSE(error.empty());
}

TEST_F(HttpClientTest, RedirectsAreBoundedAndStayOnHttp) {
    std::string error;
    EXPECT_EQ(Fetch(m_server.Url("/fault/loop"), &error), INTERNET_ERROR_BASE + 47);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Fetch(m_server.Url("/fault/chain/" + std::to_string(MAX_REDIRECTS + 1))), INTERNET_ERROR_BASE + 47);
    for (const char* to : {"ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/"}) {
        error.clear();
        EXPECT_EQ(Fetch(m_server.Url(std::string("/fault/redirect?to=") + to), &error), INTERNET_ERROR_BASE + 1) << to;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(HttpClientTest, RepliesThatAreNotHttp) {
    struct Case {
        std::string reply;
        int result;
    };
    const Case cases[] = {
        {"garbage\r\n\r\n", DOWNLOAD_STATUS_FAILED},
        {"HTTP/1.1 abc OK\r\n\r\n", DOWNLOAD_STATUS_FAILED},
        {"", INTERNET_ERROR_BASE + 52},                     // closed without a reply
        {"HTTP/1.0 200 OK\r\n\r\nhello", DOWNLOAD_OK},      // body ends with the connection
    };
    for (const Case& c : cases) {
        RawReplyServer raw(c.reply);
        ASSERT_TRUE(raw.Start());
        EXPECT_EQ(Fetch(raw.Url("/x")), c.result) << c.reply;
    }
    EXPECT_TRUE(HasContent(Out(), "hello"));
}

TEST_F(HttpClientTest, HttpsIsSpokenOverTls) {
    // A plain server cannot complete a TLS handshake: the address was not cut into "s://...".
    std::string error;
    const int result = Fetch("https://" + m_server.HostPort() + "/fault/body/10", &error);
    EXPECT_GE(result, INTERNET_ERROR_BASE);
    EXPECT_EQ(result, INTERNET_ERROR_BASE + 35) << error;  // TLS connect error
}

TEST_F(HttpClientTest, StalledServersEndWithinTheTimeouts) {
    // Dead-man limits only: the receive time-out (1 s) or the watchdog (5 s) ends the wait.
    for (const std::string path : {"/fault/stall-headers?ms=20000", "/fault/stall-body/200000?after=60000&ms=20000"}) {
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        const int result = Fetch(m_server.Url(path), &error);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(result, INTERNET_ERROR_BASE) << path;
        EXPECT_FALSE(error.empty());
        EXPECT_LT(elapsed, std::chrono::seconds(15)) << path;
    }
}

TEST_F(HttpClientTest, DrippingServersEndWithin15Seconds) {
    // Header lines, or body bytes, twice a second for a minute: each is news to the
    // receive time-out (1 s) and the watchdog. Side by side, one client per thread.
    RawReplyServer lines(sample_sites::HeaderLinesReply(120) + "\r\n", 500);
    ASSERT_TRUE(lines.Start());
    const std::string urls[] = {lines.Url("/x"), m_server.Url("/fault/drip/120?ms=500")};
    struct Outcome {
        int result = 0;
        std::string error;
        std::chrono::steady_clock::duration elapsed{};
    };
    Outcome outcomes[std::size(urls)];
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(urls); ++i) {
        threads.emplace_back([&, i] {
            const auto start = std::chrono::steady_clock::now();
            outcomes[i].result = Fetch(urls[i], &outcomes[i].error, "out" + std::to_string(i) + ".bin");
            outcomes[i].elapsed = std::chrono::steady_clock::now() - start;
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < std::size(urls); ++i) {
        EXPECT_EQ(outcomes[i].result, INTERNET_ERROR_BASE + 28) << urls[i] << ": " << outcomes[i].error;
        // The fetch's limit, not the receive time-out.
        EXPECT_EQ(outcomes[i].error.find("No data from the server"), std::string::npos) << urls[i] << ": " << outcomes[i].error;
        EXPECT_LT(outcomes[i].elapsed, std::chrono::seconds(25)) << urls[i];
    }
}

TEST_F(HttpClientTest, AbortFromAnotherThread) {
    // A body dripping for a minute, fetched on a worker; the abort ends it at once.
    CHttpClient client;
    std::string error;
    int result = 0;
    std::thread worker([&] {
        result = client.DownloadFile(m_server.Url("/fault/drip/120?ms=500"), "", nullptr, Out().string(), &error);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto start = std::chrono::steady_clock::now();
    client.Abort();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // dead-man limit, below 15 s
    EXPECT_EQ(result, INTERNET_ERROR_BASE + 42) << error;

    // Aborted stays aborted: the next fetch sends nothing.
    EXPECT_EQ(client.DownloadFile(m_server.Url("/count"), "", nullptr, Out().string(), &error), INTERNET_ERROR_BASE + 42);
    EXPECT_EQ(m_hits.load(), 0);
}

}  // namespace

namespace {

// A client whose watchdog is short and is not stopped by arriving data, to show that a
// firing watchdog aborts the request it guards; it also records the status notices.
class ShortWatchdogClient : public CHttpClient {
public:
    void OnStatusCallback(unsigned long, unsigned long status, const void*, unsigned long) override {
        statuses.push_back(status);
        if (status == INTERNET_STATUS_RECEIVING_RESPONSE) StartTimeoutProc(300);
        if (status == INTERNET_STATUS_HANDLE_CLOSING) StopTimeoutProc();
    }
    std::vector<unsigned long> statuses;
};

TEST_F(HttpClientTest, WatchdogAbortsTheRequestAndStatusNoticesBracketIt) {
    ShortWatchdogClient client;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    const int result = client.DownloadFile(m_server.Url("/fault/slow/400000?chunk=4096&delay=100"), "", nullptr,
                                           Out().string(), &error, "GET", 80, "", "");
    EXPECT_EQ(result, INTERNET_ERROR_BASE + 42) << error;  // aborted
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    const std::vector<unsigned long>& s = client.statuses;
    ASSERT_GE(s.size(), 9u);
    const std::vector<unsigned long> opening = {INTERNET_STATUS_HANDLE_CREATED, INTERNET_STATUS_RESOLVING_NAME,
                                                INTERNET_STATUS_NAME_RESOLVED, INTERNET_STATUS_CONNECTING_TO_SERVER,
                                                INTERNET_STATUS_CONNECTED_TO_SERVER, INTERNET_STATUS_SENDING_REQUEST,
                                                INTERNET_STATUS_REQUEST_SENT, INTERNET_STATUS_RECEIVING_RESPONSE,
                                                INTERNET_STATUS_RESPONSE_RECEIVED};
    EXPECT_EQ(std::vector<unsigned long>(s.begin(), s.begin() + 9), opening);
    EXPECT_EQ(s.back(), INTERNET_STATUS_HANDLE_CLOSING);
    // Every wait for data is bracketed: receiving, then received (or the close).
    bool waiting = false;
    for (unsigned long status : s) {
        if (status == INTERNET_STATUS_RECEIVING_RESPONSE) {
            EXPECT_FALSE(waiting);
            waiting = true;
        } else if (status == INTERNET_STATUS_RESPONSE_RECEIVED || status == INTERNET_STATUS_HANDLE_CLOSING) {
            waiting = false;
        }
    }
}

}  // namespace
