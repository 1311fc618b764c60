// A file over several connections: the piece plan on its own, then real downloads from a
// loopback server whose log shows the ranges asked for and how many were answered at once.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include <fstream>
#include <regex>

#include "download/connection_budget.h"
#include "download/partial_record.h"
#include "download/retry_policy.h"
#include "download/segment_plan.h"
#include "download/segment_transfer.h"
#include "download_fixture.h"
#include "fault_routes.h"

extern char** environ;

using namespace download_test;
using sample_sites::FaultBody;
using sample_sites::LoggedRequest;

namespace {

constexpr uint64_t MIB = 1024 * 1024;

TEST(SegmentPlan, PiecesSplitsAndWhatIsDone) {
    CSegmentPlan plan(8 * MIB, {}, MIB);
    // Four free connections get four quarters: each takes the back half of the largest.
    std::vector<int> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(plan.Take());
    std::vector<ByteRange> pieces;
    for (const int id : ids) pieces.push_back(plan.Left(id));
    std::sort(pieces.begin(), pieces.end(), [](auto& a, auto& b) { return a.from < b.from; });
    EXPECT_EQ(pieces, (std::vector<ByteRange>{{0, 2 * MIB}, {2 * MIB, 4 * MIB}, {4 * MIB, 6 * MIB}, {6 * MIB, 8 * MIB}}));
    // Quarters of 2 MiB split into halves of 1 MiB, no smaller.
    for (int i = 0; i < 4; ++i) EXPECT_GE(plan.Take(), 0);
    EXPECT_FALSE(plan.CanTake());
    EXPECT_EQ(plan.Take(), -1);

    // Written bytes count, pieces given back are taken again from where they ended.
    CSegmentPlan second(8 * MIB, {}, MIB);
    const int a = second.Take();
    second.Advance(a, 3 * MIB);
    EXPECT_EQ(second.DoneBytes(), 3 * MIB);
    const int b = second.Take();  // splits what a has left: [3, 8) MiB
    EXPECT_EQ(second.Left(a), (ByteRange{3 * MIB, 5 * MIB + MIB / 2}));
    EXPECT_EQ(second.Left(b), (ByteRange{5 * MIB + MIB / 2, 8 * MIB}));
    second.Advance(b, MIB);
    second.Release(b);
    const int c = second.Take();  // the piece nobody works on comes first
    EXPECT_EQ(c, b);
    EXPECT_EQ(second.Left(c), (ByteRange{6 * MIB + MIB / 2, 8 * MIB}));
    EXPECT_EQ(second.Done(), (std::vector<ByteRange>{{0, 3 * MIB}, {5 * MIB + MIB / 2, 6 * MIB + MIB / 2}}));
    second.Advance(a, 100 * MIB);  // never past a piece's end
    second.Advance(c, 100 * MIB);
    EXPECT_TRUE(second.Complete());
    EXPECT_FALSE(second.CanTake());

    // Resumed: every gap is a piece; a small file is one piece.
    CSegmentPlan resumed(10 * MIB, {{2 * MIB, 3 * MIB}, {0, MIB}, {6 * MIB, 20 * MIB}}, MIB);
    EXPECT_EQ(resumed.DoneBytes(), 6 * MIB);
    EXPECT_EQ(resumed.Left(resumed.Take()), (ByteRange{MIB, 2 * MIB}));
    EXPECT_EQ(resumed.Left(resumed.Take()), (ByteRange{3 * MIB, 6 * MIB}));
    CSegmentPlan small(1000, {}, MIB);
    EXPECT_EQ(small.Left(small.Take()), (ByteRange{0, 1000}));
    EXPECT_EQ(small.Take(), -1);
    EXPECT_TRUE(CSegmentPlan(0, {}, MIB).Complete());
}

// One rule for every piece, of a file or of a stream.
TEST(RetryPause, WhenAFailedPieceIsAskedForAgain) {
    const int timedOut = NetworkError(CURLE_OPERATION_TIMEDOUT);
    const struct {
        const char* name;
        int tries;
        int reason;
        long long retryAfter;  // seconds, as libcurl reads it; 0: none
        int pauseMs;           // -1: given up
    } cases[] = {
        {"time-out, first try", 1, timedOut, 0, 500},
        {"time-out, second try", 2, timedOut, 0, 1000},
        {"503, third try", 3, 503, 0, 2000},
        {"the last try", kMaxPieceTries, 503, 0, -1},
        {"a cut body", 1, DOWNLOAD_INCOMPLETE, 0, 500},
        {"429 with Retry-After", 1, 429, 3, 3000},
        {"Retry-After beyond the cap", 1, 503, 3600, static_cast<int>(kMaxRetryAfter.count() * 1000)},
        {"Retry-After of a 500 is not a promise", 1, 500, 7, 500},
        {"502", 1, 502, 0, 500},
        {"408", 1, 408, 0, 500},
        {"404 will not change", 1, 404, 0, -1},
        {"403 will not change", 1, 403, 5, -1},
        {"410", 1, 410, 0, -1},
        {"too many redirects", 1, NetworkError(CURLE_TOO_MANY_REDIRECTS), 0, -1},
        {"a local write that failed", 1, NetworkError(CURLE_WRITE_ERROR), 0, -1},
        {"the local file", 1, DOWNLOAD_WRITE_FAILED, 0, -1},
    };
    for (const auto& c : cases) {
        const auto pause = RetryPause(c.tries, c.reason, c.retryAfter);
        EXPECT_EQ(pause ? static_cast<int>(pause->count()) : -1, c.pauseMs) << c.name;
    }
}

TEST(PartialRecordFile, RangesRoundTripAndOldFilesStillRead) {
    const fs::path dir = FreshTestFolder("record-");
    const std::string file = (dir / "v.flv").string();
    std::ofstream(file) << std::string(500, 'x');
    std::ofstream(file + ".validator") << "\"e\"\n";
    PartialRecord old = LoadPartialRecord(file);
    EXPECT_EQ(old.validator, "\"e\"");
    EXPECT_EQ(old.total, 0u);
    EXPECT_EQ(old.done, (std::vector<ByteRange>{{0, 500}}));
    EXPECT_EQ(WrittenPrefix(old), 500u);

    const PartialRecord ranges{"\"e\"", 5000000000, {{0, 10}, {4294967296, 4294967396}}};
    ASSERT_TRUE(SavePartialRecord(file, ranges));
    const PartialRecord back = LoadPartialRecord(file);
    EXPECT_EQ(back.total, ranges.total);
    EXPECT_EQ(back.done, ranges.done);
    // A damaged record is none: the download starts over.
    for (const char* text : {"\"e\"\nranges 100\n5 3\n", "\"e\"\nranges 100\n0 200\n", "\"e\"\nranges 100\nx y\n"}) {
        std::ofstream(file + ".validator", std::ios::trunc) << text;
        EXPECT_TRUE(LoadPartialRecord(file).validator.empty()) << text;
    }
    ASSERT_TRUE(SavePartialRecord(file, {}));
    EXPECT_FALSE(fs::exists(file + ".validator"));
    fs::remove_all(dir);
}

constexpr uint64_t SIZE = 8 * MIB;
const std::string ETAG = "\"8388608-v0\"";

struct AskedRange {
    uint64_t from = 0;
    uint64_t to = 0;  // one past the last; 0 when open-ended
};

// The ranges asked for, in the order asked.
std::vector<AskedRange> Ranges(const std::vector<LoggedRequest>& log) {
    static const std::regex pattern(R"(bytes=(\d+)-(\d*))");
    std::vector<AskedRange> ranges;
    for (const LoggedRequest& r : log) {
        std::smatch m;
        const std::string header = r.Header("Range");
        if (!std::regex_match(header, m, pattern)) continue;
        ranges.push_back({std::stoull(m[1]), m[2].length() ? std::stoull(m[2]) + 1 : 0});
    }
    return ranges;
}

class SegmentTest : public DownloadFixture {
protected:
    void SetUp() override {
        DownloadFixture::SetUp();
        m_download->SetResumable(true);
        m_download->SetConnections(4);
    }
    void TearDown() override {
        DownloadFixture::TearDown();
        CConnectionBudget::Process().SetPerHostLimit(4);
    }
    std::unique_ptr<Recorder> Run(CInternetDownload& download, const std::string& path) {
        auto recorder = std::make_unique<Recorder>();
        download.SetCallback(&Recorder::Proc, recorder.get());
        EXPECT_TRUE(download.StartDownload(Out().string(), m_server.Url(path), 80, "GET")) << path;
        EXPECT_TRUE(recorder->WaitForEnd()) << path;
        return recorder;
    }
    fs::path Record() const { return Out().string() + ".validator"; }
    // The log of the requests to come only.
    void FaultServerFresh() { m_server.Log().Clear(); }
};

TEST_F(SegmentTest, FourConnectionsFetchTheFileInPlace) {
    RequestSession session;
    session.userAgent = "Browser/1";
    session.referer = "http://127.0.0.1/page";
    session.cookies = {{"sid", "abc", "127.0.0.1", "/", true, false, false, 0}};
    m_download->SetSession(session);
    const auto recorder = Run(*m_download, "/fault/file/8388608");
    ASSERT_EQ(recorder->Codes().back(), DN_COMPLETE);
    EXPECT_TRUE(HasContent(Out(), FaultBody(SIZE)));
    EXPECT_FALSE(fs::exists(Record()));

    // The first request asks for a first piece and shows ranges work; then four quarters of
    // the rest, each asked for once.
    const std::vector<LoggedRequest> log = m_server.Log().Entries();
    const std::vector<AskedRange> ranges = Ranges(log);
    ASSERT_EQ(ranges.size(), 5u);
    EXPECT_EQ(log[0].Header("Range"), "bytes=0-65535");
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    for (size_t i = 1; i < ranges.size(); ++i) pieces.emplace_back(ranges[i].from, ranges[i].to);
    std::sort(pieces.begin(), pieces.end());
    constexpr uint64_t QUARTER = (SIZE - 65536) / 4;
    const std::vector<std::pair<uint64_t, uint64_t>> quarters = {{65536, 65536 + QUARTER},
                                                                 {65536 + QUARTER, 65536 + 2 * QUARTER},
                                                                 {65536 + 2 * QUARTER, 65536 + 3 * QUARTER},
                                                                 {65536 + 3 * QUARTER, SIZE}};
    EXPECT_EQ(pieces, quarters);
    for (const LoggedRequest& r : log) {
        EXPECT_EQ(r.Header("User-Agent"), "Browser/1");
        EXPECT_EQ(r.Header("Referer"), "http://127.0.0.1/page");
        EXPECT_EQ(r.Header("Cookie"), "sid=abc");
        if (&r != &log[0]) {
            EXPECT_EQ(r.Header("If-Range"), ETAG);
        }
    }
    // The reports: one start with the size, bytes of all pieces that only grow, one end.
    const std::vector<Report> reports = recorder->Reports();
    EXPECT_EQ(reports.front().code, DN_START);
    EXPECT_EQ(reports.front().totalBytes, SIZE);
    uint64_t previous = 0;
    for (size_t i = 1; i + 1 < reports.size(); ++i) {
        EXPECT_EQ(reports[i].code, DN_PROGRESS);
        EXPECT_GT(reports[i].bytesRead, previous);
        previous = reports[i].bytesRead;
    }
    EXPECT_EQ(previous, SIZE);
}

TEST_F(SegmentTest, AStoppedDownloadGoesOnWithEveryPiece) {
    // 4 KB every 2 ms on each connection: slow enough to be stopped halfway.
    const std::string path = "/fault/file/8388608?slow=2";
    {
        auto recorder = std::make_unique<Recorder>();
        m_download->SetCallback(&Recorder::Proc, recorder.get());
        ASSERT_TRUE(m_download->StartDownload(Out().string(), m_server.Url(path), 80, "GET"));
        ASSERT_TRUE(recorder->WaitForCode(DN_PROGRESS, 2 * MIB));
        m_download.reset();  // the downloader goes away mid-way
        EXPECT_EQ(recorder->FailReason(), 0);
    }
    const PartialRecord record = LoadPartialRecord(Out().string());
    ASSERT_EQ(record.validator, ETAG);
    ASSERT_EQ(record.total, SIZE);
    ASSERT_GE(record.done.size(), 2u);  // pieces of every connection, with gaps between
    uint64_t held = 0;
    for (const ByteRange& r : record.done) held += r.Size();
    EXPECT_GE(held, 2 * MIB);
    // What the record names is on disk.
    const std::string partial = ReadFile(Out());
    const std::string body = FaultBody(SIZE);
    for (const ByteRange& r : record.done)
        EXPECT_TRUE(partial.compare(r.from, r.Size(), body, r.from, r.Size()) == 0) << r.from;

    m_server.Log().Clear();
    CInternetDownload again;
    again.SetResumable(true);
    again.SetConnections(4);
    const auto recorder = Run(again, path);
    ASSERT_EQ(recorder->Codes().back(), DN_COMPLETE);
    EXPECT_TRUE(HasContent(Out(), body));
    // The first request asks from the end of the first piece; every piece asked for
    // starts where a gap starts or inside one, and no byte held is asked again.
    const std::vector<AskedRange> ranges = Ranges(m_server.Log().Entries());
    ASSERT_GE(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].from, record.done.front().from == 0 ? record.done.front().to : 0);
    size_t gapStarts = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        for (const ByteRange& r : record.done) {
            EXPECT_FALSE(ranges[i].from < r.to && r.from < ranges[i].to)
                << ranges[i].from << "-" << ranges[i].to << " asks again for " << r.from << "-" << r.to;
            gapStarts += ranges[i].from == r.to;
        }
    }
    EXPECT_GE(gapStarts, record.done.size() - (record.done.back().to == SIZE ? 1 : 0));
}

// Run by AKilledProcessKeepsOnlyWrittenRangesInItsRecord in a process of its own: downloads
// until it is killed.
TEST(SegmentCrashChild, DownloadsUntilKilled) {
    const char* url = std::getenv("TOVALIN_TEST_CRASH_URL");
    const char* out = std::getenv("TOVALIN_TEST_CRASH_OUT");
    if (!url || !out) GTEST_SKIP() << "runs only as the child of the crash test";
    Recorder recorder;
    CInternetDownload download;
    download.SetCallback(&Recorder::Proc, &recorder);
    download.SetResumable(true);
    download.SetConnections(4);
    ASSERT_TRUE(download.StartDownload(out, url, 80, "GET"));
    recorder.WaitForEnd();
    std::_Exit(3);  // not killed in time: the parent sees it
}

TEST_F(SegmentTest, AKilledProcessKeepsOnlyWrittenRangesInItsRecord) {
    const std::string path = "/fault/file/8388608?slow=4";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("TOVALIN_TEST_CRASH_URL=" + m_server.Url(path));
    env.push_back("TOVALIN_TEST_CRASH_OUT=" + Out().string());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=SegmentCrashChild.DownloadsUntilKilled";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // Killed as soon as its record names a megabyte.
    const auto deadline = std::chrono::steady_clock::now() + DEAD_MAN;
    PartialRecord record;
    for (;;) {
        record = LoadPartialRecord(Out().string());
        uint64_t held = 0;
        for (const ByteRange& r : record.done) held += r.Size();
        if (record.total == SIZE && held >= MIB) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(5ms);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Whatever the kill interrupted, what the record names is on disk.
    record = LoadPartialRecord(Out().string());
    ASSERT_EQ(record.total, SIZE);
    const std::string partial = ReadFile(Out());
    const std::string body = FaultBody(SIZE);
    for (const ByteRange& r : record.done) {
        ASSERT_LE(r.to, partial.size());
        EXPECT_TRUE(partial.compare(r.from, r.Size(), body, r.from, r.Size()) == 0) << r.from << "-" << r.to;
    }
    m_server.Log().Clear();
    const auto recorder = Run(*m_download, path);
    ASSERT_EQ(recorder->Codes().back(), DN_COMPLETE);
    EXPECT_TRUE(HasContent(Out(), body));
    const std::vector<AskedRange> ranges = Ranges(m_server.Log().Entries());
    for (size_t i = 1; i < ranges.size(); ++i)
        for (const ByteRange& r : record.done) EXPECT_FALSE(ranges[i].from < r.to && r.from < ranges[i].to);
}

TEST_F(SegmentTest, OneConnectionWhenRangesAreNotServedOrTheFileIsSmall) {
    const struct {
        const char* path;
        uint64_t size;
        size_t requests;
    } cases[] = {
        {"/fault/file/8388608?ranges=0&key=0", SIZE, 1},
        {"/fault/file/8388608?validator=none&key=1", SIZE, 2},  // ranges, but nothing to check them against
        {"/fault/file/1500000?key=2", 1500000, 2},              // the first piece, then the rest: less than two
        {"/fault/file/60000?key=3", 60000, 1},                  // all in the first piece's answer
    };
    for (const auto& [path, size, requests] : cases) {
        FaultServerFresh();
        const auto recorder = Run(*m_download, path);
        EXPECT_EQ(recorder->Codes().back(), DN_COMPLETE) << path;
        EXPECT_TRUE(HasContent(Out(), FaultBody(size))) << path;
        EXPECT_EQ(m_server.Log().Entries().size(), requests) << path;
        EXPECT_EQ(m_server.Log().MostAnsweredAtOnce(), 1) << path;
    }
}

TEST_F(SegmentTest, AChangedFileStartsOver) {
    // A record of version 0 with pieces; the server now has another version: the first
    // request's If-Range fails, and the whole new file comes on one connection.
    std::ofstream(Out(), std::ios::binary) << FaultBody(SIZE).substr(0, 3 * MIB);
    ASSERT_TRUE(SavePartialRecord(Out().string(), {ETAG, SIZE, {{0, MIB}, {2 * MIB, 3 * MIB}}}));
    const auto recorder = Run(*m_download, "/fault/file/8388608?changing=1&key=stored");
    ASSERT_EQ(recorder->Codes().back(), DN_COMPLETE);
    EXPECT_TRUE(HasContent(Out(), FaultBody(SIZE, 1)));
    const std::vector<LoggedRequest> log = m_server.Log().Entries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Header("Range"), "bytes=1048576-1114111");
    EXPECT_EQ(log[0].Header("If-Range"), ETAG);

    // It changes between the first request and the pieces: the pieces are answered 200,
    // and the download starts over on one connection with the version it then gets.
    m_server.Log().Clear();
    const auto changing = Run(*m_download, "/fault/file/8388608?changing=1&key=running");
    ASSERT_EQ(changing->Codes().back(), DN_COMPLETE);
    const int requests = static_cast<int>(m_server.Log().Entries().size());
    EXPECT_TRUE(HasContent(Out(), FaultBody(SIZE, requests)));
    EXPECT_TRUE(m_server.Log().Entries().back().Header("Range").empty());
    const std::vector<int> codes = changing->Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), DN_START), 1);
    EXPECT_FALSE(fs::exists(Record()));
}

TEST_F(SegmentTest, AFailingPieceIsAskedForAgain) {
    const struct {
        const char* why;
        const char* path;
    } cases[] = {
        // Requests 1 (the first, read no further than its headers) and 2 (a piece) are cut halfway.
        {"cut", "/fault/file/8388608?fail=2&failby=drop&key=cut"},
        // Request 2 (a piece) is answered 503.
        {"503", "/fault/file/8388608?failat=2&key=busy"},
    };
    for (const auto& [why, path] : cases) {
        fs::remove(Out());
        m_server.Log().Clear();
        const auto recorder = Run(*m_download, path);
        ASSERT_EQ(recorder->Codes().back(), DN_COMPLETE) << why;
        EXPECT_TRUE(HasContent(Out(), FaultBody(SIZE))) << why;
        const std::vector<AskedRange> ranges = Ranges(m_server.Log().Entries());
        EXPECT_GE(ranges.size(), 6u) << why;  // the first, four pieces, the retry
        if (std::string(why) == "cut") {
            // The retry asks from where the cut piece ended: inside a range asked before.
            bool inside = false;
            for (size_t j = 1; j < ranges.size(); ++j)
                for (size_t i = 1; i < j; ++i) inside = inside || (ranges[i].from < ranges[j].from && ranges[j].from < ranges[i].to);
            EXPECT_TRUE(inside);
        }
    }
    // A server that takes two connections at once answers the others 503: the download
    // goes on with two, not counting those as failures.
    fs::remove(Out());
    const auto two = Run(*m_download, "/fault/file/8388608?maxconn=2&slow=4&key=two");
    ASSERT_EQ(two->Codes().back(), DN_COMPLETE) << two->FailReason();
    EXPECT_TRUE(HasContent(Out(), FaultBody(SIZE)));
    // The first, four pieces, the two refused asked again when a connection is free (and
    // perhaps one split): not asked again every second while the two run.
    EXPECT_LE(m_server.Log().Matching("/fault/file/8388608?maxconn").size(), 8u);

    // A piece that fails with a status no retry helps fails the download, which keeps its record.
    m_server.Log().Clear();
    fs::remove(Out());
    const auto gone = Run(*m_download, "/fault/file/8388608?failafter=1&status=410&key=gone");
    EXPECT_EQ(gone->FailReason(), 410);
    EXPECT_EQ(LoadPartialRecord(Out().string()).total, SIZE);
}

TEST_F(SegmentTest, TheSpeedLimitIsSharedByAllConnections) {
    constexpr uint64_t LIMIT = 8 * MIB;
    m_download->SetMaxRate(LIMIT);
    Recorder recorder;
    m_download->SetCallback(&Recorder::Proc, &recorder);
    ASSERT_TRUE(Start("/fault/file/8388608?rate=16384"));
    // While the pieces run, each connection has its part of the limit.
    uint64_t smallest = LIMIT;
    const auto deadline = std::chrono::steady_clock::now() + DEAD_MAN;
    while (recorder.Reports().empty() || (recorder.Reports().back().code != DN_COMPLETE &&
                                          recorder.Reports().back().code != DN_FAIL)) {
        smallest = std::min(smallest, CConnectionBudget::Process().RateShare(LIMIT));
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(recorder.Codes().back(), DN_COMPLETE);
    EXPECT_TRUE(HasContent(Out(), FaultBody(SIZE)));
    EXPECT_EQ(smallest, LIMIT / 4);
    EXPECT_EQ(CConnectionBudget::Process().RateShare(LIMIT), LIMIT);  // every connection has left the share
}

TEST_F(SegmentTest, NoMoreConnectionsToAHostThanTheLimit) {
    // Two downloads of one host, four connections each, slow enough to overlap.
    CInternetDownload second;
    second.SetResumable(true);
    second.SetConnections(4);
    Recorder first, other;
    m_download->SetCallback(&Recorder::Proc, &first);
    second.SetCallback(&Recorder::Proc, &other);
    const fs::path otherOut = m_dir / "other.flv";
    ASSERT_TRUE(m_download->StartDownload(Out().string(), m_server.Url("/fault/file/8388608?slow=1&key=a"), 80, "GET"));
    ASSERT_TRUE(second.StartDownload(otherOut.string(), m_server.Url("/fault/file/8388608?slow=1&key=b"), 80, "GET"));
    ASSERT_TRUE(first.WaitForEnd());
    ASSERT_TRUE(other.WaitForEnd());
    EXPECT_EQ(first.Codes().back(), DN_COMPLETE);
    EXPECT_EQ(other.Codes().back(), DN_COMPLETE);
    EXPECT_TRUE(HasContent(Out(), FaultBody(SIZE)));
    EXPECT_TRUE(HasContent(otherOut, FaultBody(SIZE)));
    EXPECT_EQ(m_server.Log().MostAnsweredAtOnce(), 4);
    EXPECT_EQ(CConnectionBudget::Process().InUse(m_server.HostPort()), 0);
}

// Pieces past 4 GiB: a sparse partial file whose record holds everything below 4 GiB - 1000.
TEST_F(SegmentTest, PiecesPast4GiB) {
    constexpr uint64_t BIG = (uint64_t{1} << 32) + 3 * MIB;
    constexpr uint64_t HELD = (uint64_t{1} << 32) - 1000;
    {
        const int fd = ::open(Out().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(HELD)), 0);
        ::close(fd);
    }
    const std::string etag = "\"" + std::to_string(BIG) + "-v0\"";
    ASSERT_TRUE(SavePartialRecord(Out().string(), {etag, BIG, {{0, HELD}}}));
    const auto recorder = Run(*m_download, "/fault/file/" + std::to_string(BIG));
    ASSERT_EQ(recorder->Codes().back(), DN_COMPLETE);
    const std::vector<AskedRange> ranges = Ranges(m_server.Log().Entries());
    ASSERT_GE(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].from, HELD);
    // The pieces (in any order) start after the first piece and split what is left.
    EXPECT_EQ(std::min_element(ranges.begin() + 1, ranges.end(), [](auto& a, auto& b) { return a.from < b.from; })->from,
              HELD + 65536);
    EXPECT_EQ(fs::file_size(Out()), BIG);
    EXPECT_EQ(recorder->Reports()[recorder->Reports().size() - 2].bytesRead, BIG);
    std::ifstream in(Out(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(HELD));
    std::string tail(BIG - HELD, '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    for (size_t i = 0; i < tail.size(); i += 4093)
        ASSERT_EQ(tail[i], sample_sites::FaultBodyByte(static_cast<size_t>(HELD + i))) << i;
    fs::remove(Out());
}

}  // namespace
