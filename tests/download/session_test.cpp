// What a download asks with and what it follows, seen in a loopback server's log: the
// page's session (User-Agent, Referer, cookies) on every request, every form of relative
// redirect, the low-speed cut, and offsets past 4 GiB.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "download/partial_record.h"
#include "download/retry_policy.h"
#include "download_fixture.h"
#include "fault_routes.h"

using namespace download_test;
using sample_sites::FaultBody;
using sample_sites::LoggedRequest;

namespace {

const std::string AGENT = "Mozilla/5.0 (X11; Linux x86_64) QtWebEngine/6.4 Chrome/102";

std::string Encoded(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A Cookie header's cookies in name order.
std::string SortedCookies(const std::string& header) {
    std::vector<std::string> cookies;
    for (size_t at = 0; at < header.size();) {
        const size_t end = std::min(header.find("; ", at), header.size());
        cookies.push_back(header.substr(at, end - at));
        at = end + 2;
    }
    std::sort(cookies.begin(), cookies.end());
    std::string text;
    for (const std::string& cookie : cookies) text += (text.empty() ? "" : "; ") + cookie;
    return text;
}

class SessionTest : public DownloadFixture {
protected:
    // The page's session: a cookie of 127.0.0.1, one of "localhost", and two that must
    // never go out: an expired one, one with a line break. (No secure one: loopback is a
    // secure context, for libcurl as for browsers.)
    RequestSession PageSession() const {
        RequestSession session;
        session.userAgent = AGENT;
        session.referer = m_server.Url("/page.html");
        session.cookies = {
            {"sid", "abc", "127.0.0.1", "/", true, false, true, 0},
            {"other", "x", "localhost", "/", true, false, false, 0},
            {"old", "o", "127.0.0.1", "/", true, false, false, 1000},
            {"evil", "a\r\nX-Evil: 1", "127.0.0.1", "/", true, false, false, 0},
        };
        return session;
    }
    std::unique_ptr<Recorder> Run(const std::string& url) {
        auto recorder = std::make_unique<Recorder>();
        m_download->SetCallback(&Recorder::Proc, recorder.get());
        EXPECT_TRUE(m_download->StartDownload(Out().string(), url, 80, "GET")) << url;
        EXPECT_TRUE(recorder->WaitForEnd()) << url;
        return recorder;
    }
    std::string LocalhostUrl(const std::string& path) const {
        return "http://localhost:" + std::to_string(m_server.port()) + path;
    }
};

// The page's session on the first request, after a redirect that sets a cookie, on a
// resumed request, and not the cookies of 127.0.0.1 on a redirect to localhost.
TEST_F(SessionTest, EveryRequestCarriesThePagesSession) {
    m_download->SetSession(PageSession());
    m_download->SetResumable(true);
    const auto first = Run(m_server.Url("/fault/set-cookie?name=srv&value=1&to=" + Encoded("/fault/body/1000")));
    EXPECT_EQ(first->Codes().back(), DN_COMPLETE);
    EXPECT_TRUE(HasContent(Out(), FaultBody(1000)));

    std::ofstream(Out(), std::ios::binary | std::ios::trunc) << FaultBody(300000).substr(0, 1000);
    std::ofstream(Out().string() + ".validator") << "\"300000-v0\"\n";
    const auto resumed = Run(m_server.Url("/fault/file/300000"));
    EXPECT_EQ(resumed->Codes().back(), DN_COMPLETE);
    EXPECT_TRUE(HasContent(Out(), FaultBody(300000)));

    const auto moved = Run(m_server.Url("/fault/redirect?to=" + Encoded(LocalhostUrl("/fault/body/10"))));
    EXPECT_EQ(moved->Codes().back(), DN_COMPLETE);

    const std::vector<LoggedRequest> log = m_server.Log().Entries();
    ASSERT_EQ(log.size(), 5u);
    const struct {
        const char* target;
        const char* cookie;
    } expected[] = {
        {"/fault/set-cookie", "sid=abc"},
        {"/fault/body/1000", "sid=abc; srv=1"},  // the server's cookie joins for the rest
        {"/fault/file/300000", "sid=abc"},       // a new download starts from the page's cookies
        {"/fault/redirect", "sid=abc"},
        {"/fault/body/10", "other=x"},           // localhost: none of 127.0.0.1's
    };
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_TRUE(log[i].target.starts_with(expected[i].target)) << log[i].target;
        EXPECT_EQ(log[i].Header("User-Agent"), AGENT) << log[i].target;
        EXPECT_EQ(log[i].Header("Referer"), m_server.Url("/page.html")) << log[i].target;
        EXPECT_EQ(SortedCookies(log[i].Header("Cookie")), expected[i].cookie) << log[i].target;
        EXPECT_TRUE(log[i].Header("X-Evil").empty());
    }
    EXPECT_EQ(log[2].Header("Range"), "bytes=1000-");

    // Without a session: the program's name, no Referer, no Cookie.
    m_download->SetSession({});
    m_server.Log().Clear();
    Run(m_server.Url("/fault/body/10"));
    const LoggedRequest plain = m_server.Log().Entries().at(0);
    EXPECT_EQ(plain.Header("User-Agent"), "Tovalin");
    EXPECT_TRUE(plain.Header("Referer").empty());
    EXPECT_TRUE(plain.Header("Cookie").empty());
}

TEST_F(SessionTest, EveryFormOfLocationIsFollowedOverHttpOnly) {
    const std::string body = "/fault/body/100";
    const struct {
        std::string location;
        int reason;  // 0: the body arrives
    } cases[] = {
        {body, 0},                                                // a path
        {"body/100", 0},                                          // a relative path
        {"../fault/body/100", 0},
        {"//localhost:" + std::to_string(m_server.port()) + body, 0},  // scheme-relative
        {"?to=" + Encoded(body), 0},                              // a query alone (asks again here)
        {"ftp://127.0.0.1/a.flv", INTERNET_ERROR_BASE + 1},
        {"javascript:alert(1)", INTERNET_ERROR_BASE + 1},
    };
    for (const auto& [location, reason] : cases) {
        const auto recorder = Run(m_server.Url("/fault/redirect?to=" + Encoded(location)));
        if (reason == 0) {
            EXPECT_EQ(recorder->Codes().back(), DN_COMPLETE) << location;
            EXPECT_TRUE(HasContent(Out(), FaultBody(100))) << location;
        } else {
            EXPECT_EQ(recorder->FailReason(), reason) << location;
        }
    }
    // The limit holds: ten redirects are followed, the eleventh is refused.
    EXPECT_EQ(Run(m_server.Url("/fault/chain/" + std::to_string(MAX_REDIRECTS)))->Codes().back(), DN_COMPLETE);
    EXPECT_EQ(Run(m_server.Url("/fault/chain/" + std::to_string(MAX_REDIRECTS + 1)))->FailReason(),
              INTERNET_ERROR_BASE + 47);
}

// A body that barely moves is cut as a time-out, keeps what came, and the next start asks
// for the rest. A speed limit of the user's, with its long pauses, is no slow body.
TEST_F(SessionTest, ABodyThatBarelyMovesIsCutAndResumed) {
    m_download->SetResumable(true);
    m_download->SetLowSpeedWindow(1);
    const std::string path = "/fault/file/200000?fail=1&failby=drip";
    const auto cut = Run(m_server.Url(path));
    EXPECT_EQ(cut->FailReason(), INTERNET_ERROR_BASE + 28);
    EXPECT_TRUE(IsRetryableDownloadFailure(cut->FailReason()));
    const uint64_t kept = fs::file_size(Out());
    EXPECT_GE(kept, 100000u);
    const auto again = Run(m_server.Url(path));
    EXPECT_EQ(again->Codes().back(), DN_COMPLETE);
    EXPECT_TRUE(HasContent(Out(), FaultBody(200000)));
    const std::vector<LoggedRequest> log = m_server.Log().Matching("/fault/file/");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].Header("Range"), "bytes=" + std::to_string(kept) + "-");

    // A reader that is away (a disk that stalls) holds the transfer paused: no slow server.
    auto away = std::make_unique<Recorder>();
    away->firstProgressDelay = 2500ms;
    m_download->SetCallback(&Recorder::Proc, away.get());
    ASSERT_TRUE(m_download->StartDownload(Out().string(), m_server.Url("/fault/body/3000000"), 80, "GET"));
    ASSERT_TRUE(away->WaitForEnd());
    EXPECT_EQ(away->Codes().back(), DN_COMPLETE);
    EXPECT_TRUE(HasContent(Out(), FaultBody(3000000)));

    // 20 KB/s: libcurl reads 100 KB at once, then waits about 5 s, far past the window.
    m_download->SetMaxRate(20 * 1024);
    const auto limited = Run(m_server.Url("/fault/body/150000"));
    EXPECT_EQ(limited->Codes().back(), DN_COMPLETE);
    EXPECT_TRUE(HasContent(Out(), FaultBody(150000)));
}

// A partial file of 4 GiB less 1000 bytes (sparse: nothing of it is written) is resumed
// against a body of 4 GiB and 5000 bytes: the Range, the reports and the size pass 2^32.
TEST_F(SessionTest, OffsetsPast4GiB) {
    constexpr uint64_t GIB4 = uint64_t{1} << 32;
    constexpr uint64_t SIZE = GIB4 + 5000;
    constexpr uint64_t HELD = GIB4 - 1000;
    for (const int connections : {1, 4}) {
        m_download->SetResumable(true);
        m_download->SetConnections(connections);
        m_server.Log().Clear();
        {
            const int fd = ::open(Out().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(HELD)), 0);
            ::close(fd);
        }
        std::ofstream(Out().string() + ".validator") << "\"" << SIZE << "-v0\"\n";
        const auto recorder = Run(m_server.Url("/fault/file/" + std::to_string(SIZE)));
        ASSERT_EQ(recorder->Codes().back(), DN_COMPLETE) << connections;
        const std::vector<LoggedRequest> log = m_server.Log().Entries();
        ASSERT_EQ(log.size(), 1u);
        // Over several connections the first request asks for a first piece (the rest here).
        EXPECT_EQ(log[0].Header("Range"), connections == 1 ? "bytes=4294966296-" : "bytes=4294966296-4295031831");
        const std::vector<Report> reports = recorder->Reports();
        EXPECT_EQ(reports.front().totalBytes, SIZE);
        ASSERT_GE(reports.size(), 3u);
        const Report& last = reports[reports.size() - 2];
        EXPECT_EQ(last.bytesRead, SIZE);
        EXPECT_EQ(last.percent, 100);
        for (size_t i = 1; i + 1 < reports.size(); ++i) {
            EXPECT_GT(reports[i].bytesRead, HELD);
            EXPECT_EQ(reports[i].percent, 99 + (reports[i].bytesRead == SIZE));
        }
        EXPECT_EQ(fs::file_size(Out()), SIZE);
        // The bytes that came are those of the body at their offsets.
        std::ifstream in(Out(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(HELD));
        std::string tail(6000, '\0');
        in.read(tail.data(), 6000);
        for (size_t i = 0; i < tail.size(); ++i)
            ASSERT_EQ(tail[i], sample_sites::FaultBodyByte(static_cast<size_t>(HELD + i))) << i;
        EXPECT_FALSE(fs::exists(Out().string() + ".validator"));
        fs::remove(Out());
    }
}

}  // namespace
