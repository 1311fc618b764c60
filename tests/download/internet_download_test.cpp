// CInternetDownload against real HTTP servers on loopback: the reports of a download,
// cancel through the callback, stop, forced stop, and failures with their reasons.
#include <sys/resource.h>

#include <csignal>

#include "download_fixture.h"
#include "fault_routes.h"
#include "raw_reply_server.h"

using namespace download_test;
using sample_sites::FaultBody;
using sample_sites::RawReplyServer;

namespace {

class InternetDownloadTest : public DownloadFixture {};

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
    EXPECT_EQ(m_recorder.FailReason(), 0);
    EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(InternetDownloadTest, CallbackCancelsAtProgress) {
    m_recorder.cancelCode = DN_PROGRESS;
    m_recorder.cancelAt = 2;
    ASSERT_TRUE(Start("/fault/slow/200000?chunk=4096&delay=30"));
    ASSERT_TRUE(m_recorder.WaitForEnd());
    EXPECT_EQ(m_recorder.Codes(), (std::vector<int>{DN_START, DN_PROGRESS, DN_PROGRESS, DN_FAIL}));
    EXPECT_EQ(m_recorder.FailReason(), 0);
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
    EXPECT_EQ(m_recorder.FailReason(), 0);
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
    EXPECT_EQ(m_recorder.FailReason(), 0);
    EXPECT_FALSE(fs::exists(Out()));
}

TEST_F(InternetDownloadTest, FailedRequestsArriveAsOneFailure) {
    RawReplyServer closed("");
    ASSERT_TRUE(closed.Start());
    const std::string refused = closed.Url("/x");
    closed.Stop();
    const struct {
        std::string url;
        int reason;
    } failing[] = {
        {m_server.Url("/fault/status/404"), 404},
        {m_server.Url("/fault/status/503"), 503},
        // An error status is never the file, whatever its body.
        {m_server.Url("/fault/status/410"), 410},
        {m_server.Url("/fault/status/429"), 429},
        {m_server.Url("/fault/status/451"), 451},
        {m_server.Url("/fault/redirect?to=http://"), DOWNLOAD_CONNECT_FAILED},     // no host
        {m_server.Url("/fault/redirect?to=ftp://127.0.0.1/a.flv"), INTERNET_ERROR_BASE + 1},  // another scheme
        {m_server.Url("/fault/loop"), INTERNET_ERROR_BASE + 47},
        {refused, INTERNET_ERROR_BASE + 7},                                                  // nothing listens
    };
    for (const auto& [url, reason] : failing) {
        Recorder recorder;
        m_download->SetCallback(&Recorder::Proc, &recorder);
        ASSERT_TRUE(m_download->StartDownload(Out().string(), url, 80, "GET")) << url;
        ASSERT_TRUE(recorder.WaitForEnd()) << url;
        EXPECT_EQ(recorder.Codes(), std::vector<int>{DN_FAIL}) << url;
        EXPECT_EQ(recorder.FailReason(), reason) << url;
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
    // Dead-man limits only: the receive time-out (3 s) ends the stall.
    const struct {
        const char* path;
        int reason;
    } cases[] = {
        {"/fault/short/150000/60000", DOWNLOAD_INCOMPLETE},  // the connection dropped
        {"/fault/stall-body/150000?after=60000&ms=20000", INTERNET_ERROR_BASE + 28},
        {"/fault/body/0", DOWNLOAD_INCOMPLETE},
    };
    for (const auto& [path, reason] : cases) {
        Recorder recorder;
        m_download->SetCallback(&Recorder::Proc, &recorder);
        ASSERT_TRUE(Start(path)) << path;
        ASSERT_TRUE(recorder.WaitForEnd()) << path;
        EXPECT_EQ(recorder.FailReason(), reason) << path;
        m_download->StopDownload(false);
        EXPECT_FALSE(fs::exists(Out())) << path;
    }
}

TEST_F(InternetDownloadTest, LocalFileErrors) {
    // No folder for the file.
    ASSERT_TRUE(m_download->StartDownload((m_dir / "missing" / "video.flv").string(), m_server.Url("/fault/body/1000")));
    ASSERT_TRUE(m_recorder.WaitForEnd());
    EXPECT_EQ(m_recorder.FailReason(), DOWNLOAD_CREATE_FAILED);

    // A file size limit stops the writes half-way.
    Recorder recorder;
    m_download->SetCallback(&Recorder::Proc, &recorder);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 100000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    ASSERT_TRUE(Start("/fault/body/300000"));
    const bool ended = recorder.WaitForEnd();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldSignal);
    ASSERT_TRUE(ended);
    EXPECT_EQ(recorder.FailReason(), DOWNLOAD_WRITE_FAILED);
    EXPECT_FALSE(fs::exists(Out()));
}

// A header line a second for a minute: every line is news to the receive time-out and
// the watchdog.
std::string DrippingHeaders() { return sample_sites::HeaderLinesReply(60) + "Content-Length: 1\r\n\r\nx"; }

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
        EXPECT_EQ(recorders[i].FailReason(), INTERNET_ERROR_BASE + 28) << urls[i];  // timed out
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
        EXPECT_EQ(recorder.FailReason(), 0) << url;
        EXPECT_FALSE(fs::exists(Out())) << url;
    }
}

}  // namespace
