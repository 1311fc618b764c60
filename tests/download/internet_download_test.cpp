// CInternetDownload against real HTTP servers on loopback: the reports of a download,
// cancel through the callback, stop, forced stop, and the failures StartDownload knows.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "download/internet_download.h"
#include "fault_routes.h"
#include "fault_server.h"
#include "raw_reply_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sample_sites::FaultBody;
using sample_sites::FaultServer;
using sample_sites::RawReplyServer;

namespace {

constexpr auto DEAD_MAN = 30s;

struct Report {
    int jobId, code, reserved, percent;
    uint32_t bytesRead, totalBytes;
    void* notifyWnd;
    std::thread::id thread;
};

// Records the reports; can answer "cancel" at the n-th report of a code.
class Recorder {
public:
    static int Proc(int jobId, int code, int reserved, int percent, uint32_t bytesRead, uint32_t totalBytes,
                    void* notifyWnd) {
        auto* self = static_cast<Recorder*>(notifyWnd);
        if (code == DN_FAIL || code == DN_COMPLETE) std::this_thread::sleep_for(self->endDelay);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_reports.push_back({jobId, code, reserved, percent, bytesRead, totalBytes, notifyWnd,
                                   std::this_thread::get_id()});
        self->m_changed.notify_all();
        int seen = 0;
        for (const Report& r : self->m_reports) seen += r.code == code;
        return code == self->cancelCode && seen == self->cancelAt ? 1 : 0;
    }
    // Waits for DN_COMPLETE or DN_FAIL; false after the dead-man limit.
    bool WaitForEnd() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, DEAD_MAN, [this] {
            return !m_reports.empty() && (m_reports.back().code == DN_COMPLETE || m_reports.back().code == DN_FAIL);
        });
    }
    bool WaitForCode(int code, uint32_t minBytesRead = 0) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, DEAD_MAN, [&] {
            for (const Report& r : m_reports)
                if (r.code == code && r.bytesRead >= minBytesRead) return true;
            return false;
        });
    }
    std::vector<Report> Reports() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_reports;
    }
    std::vector<int> Codes() {
        std::vector<int> codes;
        for (const Report& r : Reports()) codes.push_back(r.code);
        return codes;
    }

    int cancelCode = 0;
    int cancelAt = 0;
    std::chrono::milliseconds endDelay{0};  // a slow window: the last report takes this long

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Report> m_reports;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class InternetDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::path(std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "/tmp") /
                ("download-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ASSERT_TRUE(m_server.Start());
        m_download = std::make_unique<CInternetDownload>();
        m_download->SetCallback(&Recorder::Proc, &m_recorder);
        m_download->m_nJobId = 7;
    }
    void TearDown() override {
        m_download.reset();
        m_server.Stop();
        fs::remove_all(m_dir);
    }
    bool Start(const std::string& path) {
        return m_download->StartDownload(Out().string(), m_server.Url(path), 80, "GET");
    }
    fs::path Out() const { return m_dir / "video.flv"; }

    FaultServer m_server;
    fs::path m_dir;
    Recorder m_recorder;
    std::unique_ptr<CInternetDownload> m_download;
};

TEST_F(InternetDownloadTest, ReportsOfACompleteDownload) {
    ASSERT_TRUE(Start("/fault/body/150000"));
    ASSERT_TRUE(m_recorder.WaitForEnd());
    const std::vector<Report> reports = m_recorder.Reports();
    // Start, progress with a growing total (the last one for the whole body), complete.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().code, DN_START);
    EXPECT_EQ(reports.front().totalBytes, 150000u);
    EXPECT_EQ(reports.front().bytesRead, 0u);
    EXPECT_EQ(reports.back().code, DN_COMPLETE);
    EXPECT_EQ(reports.back().percent, 100);
    uint32_t previous = 0;
    for (size_t i = 1; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i].code, DN_PROGRESS) << i;
        EXPECT_GT(reports[i].bytesRead, previous) << i;
        EXPECT_EQ(reports[i].totalBytes, 150000u) << i;
        EXPECT_EQ(reports[i].percent, static_cast<int>(reports[i].bytesRead * 100.0 / 150000)) << i;
        previous = reports[i].bytesRead;
    }
    EXPECT_EQ(previous, 150000u);
    for (const Report& r : reports) {
        EXPECT_EQ(r.jobId, 7);
        EXPECT_EQ(r.reserved, 0);
        EXPECT_EQ(r.notifyWnd, &m_recorder);
        EXPECT_NE(r.thread, std::this_thread::get_id());  // on the worker
    }
    EXPECT_TRUE(ReadFile(Out()) == FaultBody(150000));

    // The worker has ended: a stop does nothing, and the object starts again.
    m_download->StopDownload(false);
    EXPECT_EQ(m_recorder.Reports().size(), reports.size());
    Recorder again;
    m_download->SetCallback(&Recorder::Proc, &again);
    ASSERT_TRUE(Start("/fault/redirect?to=" + m_server.Url("/fault/body/1000")));  // followed
    ASSERT_TRUE(again.WaitForEnd());
    EXPECT_EQ(again.Codes(), (std::vector<int>{DN_START, DN_PROGRESS, DN_COMPLETE}));
    EXPECT_TRUE(ReadFile(Out()) == FaultBody(1000));
}

TEST_F(InternetDownloadTest, BodyWithoutLengthReportsZeroPercent) {
    ASSERT_TRUE(Start("/fault/body/60000?chunked=1"));
    ASSERT_TRUE(m_recorder.WaitForEnd());
    const std::vector<Report> reports = m_recorder.Reports();
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports[0].totalBytes, 0u);
    for (size_t i = 1; i + 1 < reports.size(); ++i) EXPECT_EQ(reports[i].percent, 0) << i;
    EXPECT_EQ(reports[reports.size() - 2].bytesRead, 60000u);
    EXPECT_EQ(reports.back().code, DN_COMPLETE);
    EXPECT_TRUE(ReadFile(Out()) == FaultBody(60000));
}

TEST_F(InternetDownloadTest, ProgressReportsAreSpacedAndTheLastIsAlwaysMade) {
    // About 150 chunks of 2 KB, 2 ms apart: most of them are not reported.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Start("/fault/slow/300000?chunk=2048&delay=2"));
    ASSERT_TRUE(m_recorder.WaitForEnd());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    size_t progress = 0;
    for (const Report& r : m_recorder.Reports()) progress += r.code == DN_PROGRESS;
    EXPECT_GE(progress, 2u);
    EXPECT_LE(progress, static_cast<size_t>(elapsed / 20ms) + 2);
    const std::vector<Report> reports = m_recorder.Reports();
    EXPECT_EQ(reports[reports.size() - 2].bytesRead, 300000u);
    EXPECT_EQ(reports.back().code, DN_COMPLETE);
}

TEST_F(InternetDownloadTest, RateLimit) {
    // 600 KB at 300 KB/s cannot end much before 2 s; the file is whole.
    m_download->SetMaxRate(300 * 1024);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Start("/fault/body/600000"));
    ASSERT_TRUE(m_recorder.WaitForEnd());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(m_recorder.Codes().back(), DN_COMPLETE);
    EXPECT_TRUE(ReadFile(Out()) == FaultBody(600000));
    // The limit is the next download's: lifted, the same body comes at once.
    m_download->SetMaxRate(0);
    Recorder again;
    m_download->SetCallback(&Recorder::Proc, &again);
    ASSERT_TRUE(Start("/fault/body/300000"));
    ASSERT_TRUE(again.WaitForEnd());
    EXPECT_EQ(again.Codes().back(), DN_COMPLETE);
}

TEST_F(InternetDownloadTest, CallbackCancelsAtStart) {
    m_recorder.cancelCode = DN_START;
    m_recorder.cancelAt = 1;
    ASSERT_TRUE(Start("/fault/body/150000"));
    ASSERT_TRUE(m_recorder.WaitForEnd());
    EXPECT_EQ(m_recorder.Codes(), (std::vector<int>{DN_START, DN_FAIL}));
    EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(InternetDownloadTest, CallbackCancelsAtProgress) {
    m_recorder.cancelCode = DN_PROGRESS;
    m_recorder.cancelAt = 2;
    ASSERT_TRUE(Start("/fault/slow/200000?chunk=4096&delay=30"));
    ASSERT_TRUE(m_recorder.WaitForEnd());
    EXPECT_EQ(m_recorder.Codes(), (std::vector<int>{DN_START, DN_PROGRESS, DN_PROGRESS, DN_FAIL}));
    EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(InternetDownloadTest, StopWaitsWhileProcessingEventsAndDeletesThePartialFile) {
    const auto uiThread = std::this_thread::get_id();
    int processed = 0;
    bool onUiThread = true;
    m_download->SetPendingEventsProc([&] {
        ++processed;
        onUiThread = onUiThread && std::this_thread::get_id() == uiThread;
    });
    m_recorder.endDelay = 200ms;  // the stop has to wait for the last report
    // One byte every 200 ms: each arrives as progress, and a stop is seen at once.
    ASSERT_TRUE(Start("/fault/drip/1000?ms=200"));
    ASSERT_TRUE(m_recorder.WaitForCode(DN_PROGRESS, 2));
    ASSERT_TRUE(fs::exists(Out()));
    const auto start = std::chrono::steady_clock::now();
    m_download->StopDownload(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // dead-man limit only
    // Returned after the worker ended: its last report is in, the partial file is gone.
    EXPECT_EQ(m_recorder.Codes().back(), DN_FAIL);
    EXPECT_FALSE(fs::exists(Out()));
    EXPECT_GE(processed, 1);
    EXPECT_TRUE(onUiThread);
    const size_t count = m_recorder.Reports().size();
    m_download->StopDownload(false);  // a second stop does nothing
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(m_recorder.Reports().size(), count);
}

TEST_F(InternetDownloadTest, DestructorEndsARunningDownload) {
    ASSERT_TRUE(Start("/fault/slow/400000?chunk=4096&delay=100"));
    ASSERT_TRUE(m_recorder.WaitForCode(DN_START));
    const auto start = std::chrono::steady_clock::now();
    m_download.reset();  // forced stop: the blocked read is aborted, the worker joined
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(m_recorder.Codes().back(), DN_FAIL);
    EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(InternetDownloadTest, FailedRequestsArriveAsOneFailure) {
    RawReplyServer closed("");
    ASSERT_TRUE(closed.Start());
    const std::string refused = closed.Url("/x");
    closed.Stop();
    const std::string failing[] = {
        m_server.Url("/fault/status/404"),
        m_server.Url("/fault/status/503"),
        m_server.Url("/fault/redirect?to=/fault/body/10"),         // relative redirect
        m_server.Url("/fault/redirect?to=ftp://127.0.0.1/a.flv"),  // another scheme
        m_server.Url("/fault/loop"),
        refused,                                                   // nothing listens
    };
    for (const std::string& url : failing) {
        Recorder recorder;
        m_download->SetCallback(&Recorder::Proc, &recorder);
        ASSERT_TRUE(m_download->StartDownload(Out().string(), url, 80, "GET")) << url;
        ASSERT_TRUE(recorder.WaitForEnd()) << url;
        EXPECT_EQ(recorder.Codes(), std::vector<int>{DN_FAIL}) << url;
        EXPECT_FALSE(fs::exists(Out())) << url;
        m_download->StopDownload(false);
    }
    // An empty path starts nothing and reports nothing; a stop then returns at once.
    Recorder recorder;
    m_download->SetCallback(&Recorder::Proc, &recorder);
    EXPECT_FALSE(m_download->StartDownload("", m_server.Url("/fault/body/10"), 80, "GET"));
    m_download->StopDownload(false);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(recorder.Reports().empty());
    EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(InternetDownloadTest, IncompleteOrStalledBodiesFail) {
    // Dead-man limits only: the receive time-out (3 s) or the watchdog (5 s) ends a stall.
    for (const std::string path : {"/fault/short/150000/60000", "/fault/stall-body/150000?after=60000&ms=20000",
                                   "/fault/body/0"}) {
        Recorder recorder;
        m_download->SetCallback(&Recorder::Proc, &recorder);
        ASSERT_TRUE(Start(path)) << path;
        ASSERT_TRUE(recorder.WaitForEnd()) << path;
        EXPECT_EQ(recorder.Codes().back(), DN_FAIL) << path;
        m_download->StopDownload(false);
        EXPECT_FALSE(fs::exists(Out())) << path;
    }
}

// A header line a second for a minute: every line is news to the receive time-out and
// the watchdog.
std::string DrippingHeaders() {
    std::string reply = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 60; ++i) reply += "X-Drip-" + std::to_string(i) + ": x\r\n";
    return reply + "Content-Length: 1\r\n\r\nx";
}

TEST_F(InternetDownloadTest, SilentOrDrippingHeadersFailOnTheWorker) {
    // The start returns at once (a wait for the server would take 5 s at least); the
    // watchdog ends the silence, the 15 s limit the drip. Side by side.
    RawReplyServer dripping(DrippingHeaders(), 1000);
    ASSERT_TRUE(dripping.Start());
    const std::string urls[] = {m_server.Url("/fault/stall-headers?ms=60000"), dripping.Url("/x")};
    Recorder recorders[2];
    std::unique_ptr<CInternetDownload> downloads[2];
    for (size_t i = 0; i < 2; ++i) {
        downloads[i] = std::make_unique<CInternetDownload>();
        downloads[i]->SetCallback(&Recorder::Proc, &recorders[i]);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(downloads[i]->StartDownload((m_dir / ("out" + std::to_string(i))).string(), urls[i], 80, "GET"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << urls[i];
    }
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(recorders[i].WaitForEnd()) << urls[i];
        EXPECT_EQ(recorders[i].Codes(), std::vector<int>{DN_FAIL}) << urls[i];
        downloads[i].reset();
        EXPECT_FALSE(fs::exists(m_dir / ("out" + std::to_string(i)))) << urls[i];
    }
}

TEST_F(InternetDownloadTest, StopDuringTheRequestReturnsAtOnce) {
    RawReplyServer dripping(DrippingHeaders(), 1000);
    ASSERT_TRUE(dripping.Start());
    for (const std::string& url : {m_server.Url("/fault/stall-headers?ms=60000"), dripping.Url("/x")}) {
        Recorder recorder;
        m_download->SetCallback(&Recorder::Proc, &recorder);
        ASSERT_TRUE(m_download->StartDownload(Out().string(), url, 80, "GET")) << url;
        std::this_thread::sleep_for(300ms);  // the request is out and waiting
        const auto start = std::chrono::steady_clock::now();
        m_download->StopDownload(false);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << url;  // dead-man limit, below the watchdog
        EXPECT_EQ(recorder.Codes(), std::vector<int>{DN_FAIL}) << url;
        EXPECT_FALSE(fs::exists(Out())) << url;
    }
}

}  // namespace
