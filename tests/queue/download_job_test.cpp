// The names a job's files take, and the texts of its state column.
#include "queue/download_job.h"
#include "queue/download_queue.h"
#include "queue/rate_meter.h"
#include "download/http_client.h"
#include "util/path_helpers.h"

#include <gtest/gtest.h>

TEST(JobFileName, TitlesBecomeVisibleNamesThatFit)
{
    struct Case {
        std::string title;
        std::string extension;
        std::string expected;
    } cases[] = {
        {"a:b*c?", ".flv", "abc.flv"},
        {"  뮤직비디오 ", ".avi", "뮤직비디오 .avi"},  // only the ends of the whole name are trimmed
        {"dir/name", ".flv", "dirname.flv"},
        {".hidden", ".flv", "hidden.flv"},      // a leading dot would hide the file
        {"...", ".flv", ""},                    // nothing left to name the file
        {"?", ".flv", ""},
        {"*//", ".avi", ""},
        {"", ".flv", ""},
        {"a.", ".flv", "a..flv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JobFileName(c.title, c.extension), c.expected) << c.title;
    EXPECT_FALSE(TitleMakesFileName("? ."));
    EXPECT_TRUE(TitleMakesFileName("제목"));
}

TEST(JobFileName, LongTitleIsCutOnACharacterBoundary)
{
    std::string title;
    for (int i = 0; i < 100; ++i)
        title += "가";  // 3 bytes each
    const std::string name = JobFileName(title, ".flv");
    ASSERT_LE(name.size(), 255u);
    EXPECT_EQ(name.substr(name.size() - 4), ".flv");
    EXPECT_EQ((name.size() - 4) % 3, 0u);  // whole characters only
    EXPECT_EQ(name.substr(0, 6), "가가");
}

TEST(JobFiles, SaveFolderNamesComeFromTheTitleDownloadsFromTheToken)
{
    DownloadJob job;
    job.title = "clip: one";
    job.token = "0a1b2c";
    job.extension = ".mp4";
    EXPECT_EQ(JobBaseName(job), "clip one");
    EXPECT_EQ(JobDownloadPath(job), NormalizeFolderPath(GetInternetCacheFolder()) + "/job-0a1b2c.mp4");
    job.title = "?";
    EXPECT_EQ(JobBaseName(job), "video");  // a title that names nothing still gives a file
}

TEST(JobStates, TheStateColumnSaysWhereEachJobStands)
{
    struct Case {
        JobState state;
        int percent;
        std::string failure;
        std::string text;
        double rate = 0;
    } cases[] = {
        {JobState::Waiting, 0, "", "대기"},
        {JobState::Downloading, 42, "", "다운로드 42 %"},
        {JobState::Downloading, 42, "", "다운로드 42 %, 1.5 MB/s", 1.5 * 1024 * 1024},
        {JobState::RetryWait, 0, "", "재시도 대기"},
        {JobState::Refreshing, 0, "", "주소 새로 고침"},
        {JobState::Downloaded, 0, "", "변환 대기"},
        {JobState::Converting, 7, "", "변환 7 %"},
        {JobState::Finished, 100, "", "완료"},
        {JobState::Failed, 0, "404 없음", "실패: 404 없음"},
    };
    for (const Case& c : cases) {
        DownloadJob job;
        job.state = c.state;
        job.percent = c.percent;
        job.rate = c.rate;
        job.failure = c.failure;
        EXPECT_EQ(CDownloadQueue::StateText(job), c.text);
    }
}

TEST(JobStates, DownloadFailuresInWordsAUserKnows)
{
    struct Case {
        int reason;
        const char* text;
    } cases[] = {
        {401, "401 인증 필요"},
        {403, "403 접근 거부"},
        {404, "404 없음"},
        {410, "410 사라짐"},
        {429, "429 요청이 너무 많음"},
        {451, "451 요청 거부"},
        {503, "503 서버 오류"},
        {INTERNET_ERROR_BASE + 28, "시간 초과"},
        {INTERNET_ERROR_BASE + 7, "연결 안 됨"},
        {INTERNET_ERROR_BASE + 6, "연결 안 됨"},
        {INTERNET_ERROR_BASE + 18, "받다가 끊김"},
        {DOWNLOAD_INCOMPLETE, "받다가 끊김"},
        {DOWNLOAD_WRITE_FAILED, "파일 쓰기 오류"},
        {INTERNET_ERROR_BASE + 35, "네트워크 오류"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDownloadQueue::DownloadFailureText(c.reason), c.text) << c.reason;
}

TEST(JobStates, ProgressLabelsOfDownloadAndConversion)
{
    struct Case {
        std::string extension;
        MediaKind kind;
        int percent;
        uint64_t read, total;
        const char* text;
        double rate = 0;
        int64_t secondsLeft = -1;
    } cases[] = {
        {".flv", MediaKind::File, 25, 512 * 1024, 2 * 1024 * 1024, "FLV 다운로드 중... 512k / 2048k ( 25 %)"},
        {".flv", MediaKind::File, 100, 2047, 2047, "FLV 다운로드 중... 1k / 1k (100 %)"},
        {".flv", MediaKind::File, 0, 1000, 0, "FLV 다운로드 중... 0k / 0k (  0 %)"},
        {".mp4", MediaKind::File, 5, 10240, 204800, "동영상 다운로드 중... 10k / 200k (  5 %)"},
        {".mp4", MediaKind::Hls, 61, 0, 0, "스트림 다운로드 중...  61 %"},
        // Past 4 GiB the counts must not wrap.
        {".mp4", MediaKind::File, 87, 5ull << 30, 6ull << 30, "동영상 다운로드 중... 5242880k / 6291456k ( 87 %)"},
        // The rate, and the time left when the size is known.
        {".mp4", MediaKind::File, 50, 1 << 20, 2 << 20, "동영상 다운로드 중... 1024k / 2048k ( 50 %), 12.3 MB/s, 0:42 남음",
         12.3 * 1024 * 1024, 42},
        {".mp4", MediaKind::File, 0, 1 << 20, 0, "동영상 다운로드 중... 1024k / 0k (  0 %), 850 KB/s", 850 * 1024, -1},
    };
    for (const Case& c : cases) {
        DownloadJob job;
        job.extension = c.extension;
        job.mediaKind = c.kind;
        job.percent = c.percent;
        job.rate = c.rate;
        job.secondsLeft = c.secondsLeft;
        EXPECT_EQ(CDownloadQueue::DownloadLabel(job, c.read, c.total), c.text);
    }
    EXPECT_EQ(CDownloadQueue::ConversionLabel(42), "AVI 파일 변환 중...  42 %");
}

TEST(RateMeter, SmoothsOverTheLastSecondsAndTellsTheTimeLeft)
{
    using namespace std::chrono;
    const auto t0 = CRateMeter::Clock::time_point{} + hours(1);
    CRateMeter meter;
    EXPECT_EQ(meter.Rate(), 0);
    meter.Add(0, t0);
    EXPECT_EQ(meter.Rate(), 0);                    // one sample says nothing
    meter.Add(1000, t0 + milliseconds(100));
    EXPECT_EQ(meter.Rate(), 0);                    // nor a moment's burst
    meter.Add(1'000'000, t0 + seconds(1));
    EXPECT_DOUBLE_EQ(meter.Rate(), 1'000'000);
    EXPECT_EQ(meter.SecondsLeft(1'000'000, 3'000'000), 2);
    EXPECT_EQ(meter.SecondsLeft(1'000'000, 0), -1);  // size unknown
    // Old samples leave the window: a stall shows as a falling rate, a new speed soon counts.
    for (int s = 2; s <= 10; ++s)
        meter.Add(1'000'000 + static_cast<uint64_t>(s - 1) * 100'000, t0 + seconds(s));
    EXPECT_NEAR(meter.Rate(), 100'000, 1);
    meter.Add(10, t0 + seconds(11));                 // a download begun again
    EXPECT_EQ(meter.Rate(), 0);

    struct Case {
        double rate;
        const char* text;
    } rates[] = {{0, "0 KB/s"}, {850 * 1024, "850 KB/s"}, {999.4 * 1024, "999 KB/s"}, {12.34 * 1024 * 1024, "12.3 MB/s"}};
    for (const Case& c : rates)
        EXPECT_EQ(FormatRate(c.rate), c.text);
    EXPECT_EQ(FormatTimeLeft(42), "0:42");
    EXPECT_EQ(FormatTimeLeft(725), "12:05");
    EXPECT_EQ(FormatTimeLeft(3723), "1:02:03");
}
