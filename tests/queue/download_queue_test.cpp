// The download list without a window, with real parts: the sample services and fault routes
// over loopback, libcurl downloads and mencoder conversions.
#include "support/sample_server_test.h"
#include "support/test_files.h"
#include "queue/download_queue.h"
#include "queue/queue_journal.h"
#include "queue/queue_test_support.h"
#include "settings/transfer_settings.h"
#include "convert/convert_test_support.h"
#include "convert/media_probe.h"
#include "tools/sample-sites/faults/fault_routes.h"
#include "tools/sample-sites/sample_site_server.h"
#include "util/path_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;
using test_files::ReadFile;
using test_files::FilesIn;

namespace {

struct QueueTest : SampleServerTest {
    fs::path home = std::getenv("HOME");
    fs::path saveFolder;
    fs::path journalPath;
    fs::path cacheFolder = GetInternetCacheFolder();
    CTaskLoop loop;
    CRecordingView view;
    std::unique_ptr<CDownloadQueue> queue;


    void SetUp() override
    {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        saveFolder = home / "save" / name;
        fs::remove_all(saveFolder);
        fs::create_directories(saveFolder);
        journalPath = home / "state" / (name + ".xml");
        fs::remove(journalPath);
        for (const fs::path& f : FilesIn(cacheFolder))
            fs::remove(f);
        server->ClearRequests();
        OpenQueue();
    }

    void TearDown() override { CurrentTransferSettings() = TransferSettings(); }

    void OpenQueue()
    {
        queue = std::make_unique<CDownloadQueue>(loop, view, journalPath.string());
        queue->SetSaveFolder(saveFolder.string());
    }
    // A queue that runs `downloads` downloads at once, each over up to `connections`.
    void ReopenQueue(int downloads, int connections = TransferSettings().connections)
    {
        queue.reset();
        CurrentTransferSettings().downloads = downloads;
        CurrentTransferSettings().connections = connections;
        OpenQueue();
    }

    DownloadJob Job(const std::string& title, const std::string& url, int fileType = 0)
    {
        DownloadJob job;
        job.title = title;
        job.videoUrl = url;
        job.site = 0;
        job.settings.options.fileType = fileType;
        return job;
    }
    std::string SampleUrl(int i) const { return ExpectedFlvUrl(kSampleVideos[i], server->HostPort()); }

    bool RunUntilIdle(int ms = 60000)
    {
        return loop.RunUntil([&] { return !queue->IsRunning(); }, ms);
    }
    bool RunUntilState(uint32_t id, const std::string& prefix, int ms = 60000)
    {
        return loop.RunUntil([&] { return view.states[id].rfind(prefix, 0) == 0; }, ms);
    }

    // A clip long enough for a conversion to be caught running, served in place of the clip
    // of a sample no other test downloads. Empty on failure.
    std::string LongClipUrl()
    {
        const SampleVideo& video = kSampleVideos[2];
        const fs::path clip = server->ClipFile(video);
        static bool made = false;
        if (!made) {
            const std::string tmp = clip.string() + ".long.flv";
            made = convert_test::MakeClip(tmp, 60) && (fs::rename(tmp, clip), true);
        }
        return made ? SampleUrl(2) : std::string();
    }
};

}  // namespace

TEST_F(QueueTest, FlvJobsRunInListOrderAndLeaveTheList)
{
    const char* titles[] = {"셋 중 첫째", "second of three", "third"};
    for (int i = 0; i < 3; ++i)
        queue->Add(Job(titles[i], SampleUrl(i)));
    EXPECT_EQ(view.rows, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(view.states[1], "대기");
    ASSERT_TRUE(RunUntilIdle());

    EXPECT_EQ(view.messages, std::vector<unsigned>{117});
    EXPECT_TRUE(view.rows.empty());
    EXPECT_LT(view.IndexOf("remove 1"), view.IndexOf("remove 2"));
    EXPECT_LT(view.IndexOf("remove 2"), view.IndexOf("remove 3"));
    for (int i = 0; i < 3; ++i) {
        const fs::path file = saveFolder / (std::string(titles[i]) + ".flv");
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(ReadFile(file), ReadFile(server->ClipFile(kSampleVideos[i])));
    }
    EXPECT_TRUE(FilesIn(cacheFolder).empty()) << ::testing::PrintToString(FilesIn(cacheFolder));  // nothing left behind
    queue.reset();  // its journal writes are done
    EXPECT_EQ(CQueueJournal(journalPath.string()).Load().size(), 0u);

    // The label and the bar always told the same step at the same percentage.
    const std::regex percentOfLabel(R"(\(\s*(\d+) %\)$)");
    for (const auto& [label, percent] : view.progress) {
        std::smatch m;
        if (label.empty())
            EXPECT_EQ(percent, 0);
        else if (std::regex_search(label, m, percentOfLabel))
            EXPECT_EQ(std::stoi(m[1]), percent) << label;
        else
            ADD_FAILURE() << "label without its percentage: " << label;
    }
    EXPECT_EQ(view.label, "");
    EXPECT_EQ(view.percent, 0);
}

TEST_F(QueueTest, TheSameTitleTwiceMakesTwoFiles)
{
    queue->Add(Job("같은 제목", SampleUrl(0)));
    queue->Add(Job("같은 제목", SampleUrl(1)));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(ReadFile(saveFolder / "같은 제목.flv"), ReadFile(server->ClipFile(kSampleVideos[0])));
    EXPECT_EQ(ReadFile(saveFolder / "같은 제목 (2).flv"), ReadFile(server->ClipFile(kSampleVideos[1])));
}

TEST_F(QueueTest, AFailedDownloadStaysWithItsReasonAndTheListGoesOn)
{
    queue->Add(Job("없는 영상", server->BaseUrl() + "/fault/status/404"));
    queue->Add(Job("있는 영상", SampleUrl(0)));
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(view.rows, std::vector<uint32_t>{1});
    EXPECT_EQ(view.states[1], "실패: 404 없음");
    EXPECT_TRUE(fs::exists(saveFolder / "있는 영상.flv"));
    ASSERT_EQ(view.messages, std::vector<unsigned>{0});  // not "all done": one failed
    EXPECT_NE(view.texts[0].find("1개"), std::string::npos) << view.texts[0];
    EXPECT_EQ(server->CountRequests("/fault/status/404"), 1u);  // a 404 is not tried again

    // "다운로드" tries the failed job again.
    queue->DownloadOrStop();
    EXPECT_EQ(view.states[1], "대기");
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(server->CountRequests("/fault/status/404"), 2u);
    EXPECT_EQ(view.states[1], "실패: 404 없음");
}

// The requests the server got for a target, with their headers.
std::vector<sample_sites::LoggedRequest> RequestsFor(CSampleSiteServer& server, const std::string& prefix)
{
    std::vector<sample_sites::LoggedRequest> found;
    for (const auto& r : server.LoggedRequests())
        if (r.target.rfind(prefix, 0) == 0)
            found.push_back(r);
    return found;
}

TEST_F(QueueTest, NetworkFailuresAreTriedAgainFromWhereTheyEnded)
{
    ReopenQueue(2, 1);  // one connection: the list's own retries (pieces retry inside the download)
    // The first two answers are cut off halfway through; the third serves what is missing.
    const std::string target = "/fault/file/400000?fail=2&failby=drop&key=retry";
    queue->Add(Job("끊기는 영상", server->BaseUrl() + target));
    ASSERT_TRUE(RunUntilIdle(30000));
    EXPECT_EQ(view.messages, std::vector<unsigned>{117});
    EXPECT_GE(view.IndexOf("1: 재시도 대기"), 0);
    EXPECT_TRUE(ReadFile(saveFolder / "끊기는 영상.flv") == sample_sites::FaultBody(400000));
    const auto requests = RequestsFor(*server, "/fault/file/400000");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Header("Range"), "");
    EXPECT_EQ(requests[1].Header("Range").rfind("bytes=", 0), 0u);  // each retry resumes
    EXPECT_EQ(requests[2].Header("Range").rfind("bytes=", 0), 0u);
}

TEST_F(QueueTest, AStoppedDownloadContinuesWhereItEndedUnlessTheFileChanged)
{
    struct Case {
        const char* what;
        std::string target;
        int version;     // of the body the file ends with (the server counts its answers from 1)
        bool ranged;     // the second request asked for the rest
    } cases[] = {
        {"same file", "/fault/file/1500000?slow=5&key=same", 0, true},
        {"changed file", "/fault/file/1500000?slow=5&changing=1&key=changed", 2, true},
        {"server without ranges", "/fault/file/1500000?slow=5&ranges=0&key=noranges", 0, true},
    };
    ReopenQueue(2, 1);  // one connection, one range to continue (pieces have tests of their own)
    for (const Case& c : cases) {
        server->ClearRequests();
        const uint32_t id = queue->Add(Job(c.what, server->BaseUrl() + c.target));
        ASSERT_TRUE(loop.RunUntil([&] { return queue->FindJob(id)->percent >= 20; })) << c.what;
        queue->Stop();
        EXPECT_EQ(view.states[id], "대기") << c.what;
        queue->DownloadOrStop();
        ASSERT_TRUE(RunUntilIdle()) << c.what;
        EXPECT_TRUE(ReadFile(saveFolder / (std::string(c.what) + ".flv")) == sample_sites::FaultBody(1500000, c.version))
            << c.what;
        const auto requests = RequestsFor(*server, "/fault/file/1500000");
        ASSERT_GE(requests.size(), 2u) << c.what;
        EXPECT_EQ(requests[1].Header("Range").rfind("bytes=", 0) == 0, c.ranged) << c.what;
    }
}

TEST_F(QueueTest, WhileOneVideoConvertsTheNextDownloads)
{
    ReopenQueue(1);  // one download at a time: the next one waits for nothing but the first
    const char* titles[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i)
        queue->Add(Job(titles[i], SampleUrl(i == 2 ? 4 : i), 1));
    ASSERT_TRUE(RunUntilIdle(120000));
    EXPECT_EQ(view.messages, std::vector<unsigned>{117});

    // From the order of what was shown: job 2 downloaded while job 1 converted.
    const int convert1 = view.IndexOfPrefix("1: 변환 ");
    const int finished1 = view.IndexOf("1: 완료");
    const int download2 = view.IndexOfPrefix("2: 다운로드");
    ASSERT_GE(convert1, 0);
    ASSERT_GE(finished1, 0);
    ASSERT_GE(download2, 0);
    EXPECT_LT(convert1, download2);
    EXPECT_LT(download2, finished1);
    // Files come out in list order.
    EXPECT_LT(view.IndexOf("remove 1"), view.IndexOf("remove 2"));
    EXPECT_LT(view.IndexOf("remove 2"), view.IndexOf("remove 3"));
    for (const char* title : titles)
        EXPECT_TRUE(fs::exists(saveFolder / ("[TVL] " + std::string(title) + ".avi"))) << title;
    EXPECT_TRUE(FilesIn(cacheFolder).empty());
}

TEST_F(QueueTest, VideosKeepTheirContainerAndStreamsAreFetchedThenConverted)
{
    struct Case {
        const char* title;
        std::string path;
        MediaKind kind;
        std::string extension;
        int fileType;
        std::string file;  // what the save folder gets
    } cases[] = {
        {"웹 MP4", "/web/media/clip.mp4", MediaKind::File, ".mp4", 0, "웹 MP4.mp4"},
        {"웹 WebM", "/web/media/clip.webm", MediaKind::File, ".webm", 1, "[TVL] 웹 WebM.avi"},
        {"스트림", "/web/hls/index.m3u8", MediaKind::Hls, ".mp4", 0, "스트림.mp4"},
        {"스트림 변환", "/web/hls/index.m3u8", MediaKind::Hls, ".mp4", 1, "[TVL] 스트림 변환.avi"},
    };
    for (const Case& c : cases) {
        DownloadJob job = Job(c.title, server->BaseUrl() + c.path, c.fileType);
        job.mediaKind = c.kind;
        job.extension = c.extension;
        queue->Add(job);
    }
    ASSERT_TRUE(RunUntilIdle(180000));
    EXPECT_EQ(view.messages, std::vector<unsigned>{117}) << ::testing::PrintToString(view.events);
    for (const Case& c : cases) {
        const fs::path file = saveFolder / c.file;
        ASSERT_TRUE(fs::exists(file)) << c.file;
        const MediaProbe probe = ProbeMedia(file.string());
        EXPECT_TRUE(probe.readable && probe.hasVideo) << c.file;
        EXPECT_GT(probe.durationSeconds, 1.0) << c.file;
    }
    EXPECT_TRUE(FilesIn(cacheFolder).empty());
}

TEST_F(QueueTest, StopDuringAConversionSays119Then118AndKeepsTheDownload)
{
    const std::string url = LongClipUrl();
    ASSERT_FALSE(url.empty());
    const uint32_t id = queue->Add(Job("긴 영상", url, 1));
    ASSERT_TRUE(loop.RunUntil([&] { return queue->IsConverting(); }, 120000));
    queue->DownloadOrStop();
    EXPECT_EQ(view.messages, (std::vector<unsigned>{119, 118}));
    EXPECT_TRUE(FilesIn(saveFolder).empty());                  // the partial output is gone
    EXPECT_EQ(view.states[id], "대기");
    EXPECT_FALSE(queue->IsRunning());
    EXPECT_EQ(FilesIn(cacheFolder).size(), 1u);                // the download is kept
    loop.RunFor(300);
    EXPECT_EQ(view.messages, (std::vector<unsigned>{119, 118}));  // late reports change nothing

    // Again: the conversion starts over from the kept download; nothing is fetched again.
    const size_t fetched = server->CountRequests("/mncast/media/");
    queue->DownloadOrStop();
    ASSERT_TRUE(loop.RunUntil([&] { return queue->IsConverting(); }, 120000));
    EXPECT_EQ(server->CountRequests("/mncast/media/"), fetched);
    queue->Stop();
}

TEST_F(QueueTest, AnEncoderThatEndsEarlyFailsTheJobAndStopsTheList)
{
    // No real encoder stops early by itself: a stand-in prints progress to 50 % and exits.
    const fs::path fake = home / "fake-encoder";
    {
        std::ofstream script(fake);
        script << "#!/bin/sh\nprintf 'Pos:   1.0s     10f ( 20%%)\\r'\nprintf 'Pos:   2.0s     20f ( 50%%)\\r'\n"
                  "for a in \"$@\"; do case \"$prev\" in -o) : > \"$a\";; esac; prev=\"$a\"; done\nexit 0\n";
    }
    fs::permissions(fake, fs::perms::owner_all);
    queue->SetEncoderPath(fake.string());
    const uint32_t id = queue->Add(Job("중간에 끝남", SampleUrl(0), 1));
    queue->Add(Job("waiting", SampleUrl(1), 0));
    ASSERT_TRUE(loop.RunUntil([&] { return view.Said(119); }));
    loop.RunFor(200);
    EXPECT_EQ(view.messages, std::vector<unsigned>{119});
    EXPECT_EQ(view.states[id], "실패: 변환");
    EXPECT_FALSE(queue->IsRunning());
    EXPECT_TRUE(FilesIn(saveFolder, ".avi").empty());  // no half-made AVI
    EXPECT_EQ(FilesIn(cacheFolder, ".flv").size() >= 1, true);  // its download is kept
}

TEST_F(QueueTest, TheListComesBackAfterTheProgramEnds)
{
    DownloadJob slow = Job("느린 영상", server->BaseUrl() + "/fault/slow/4000000?chunk=16384&delay=40", 1);
    slow.settings.options.preset = 2;
    slow.extension = ".flv";
    slow.pageUrl = server->BaseUrl() + "/web/video?v=1&t=2";  // loaded again when the address expires
    slow.referer = server->BaseUrl() + "/web/frame";
    const uint32_t first = queue->Add(slow);
    DownloadJob hls = Job("두 번째", SampleUrl(1), 0);
    hls.site = 3;
    queue->Add(hls);
    ASSERT_TRUE(RunUntilState(first, "다운로드"));
    queue.reset();  // the real destructor, mid-download

    CRecordingView again;
    CDownloadQueue restored(loop, again, journalPath.string());
    restored.SetSaveFolder(saveFolder.string());
    EXPECT_EQ(restored.Restore(), 2);
    ASSERT_EQ(restored.Jobs().size(), 2u);
    const DownloadJob& a = *restored.Jobs()[0];
    const DownloadJob& b = *restored.Jobs()[1];
    EXPECT_EQ(a.title, "느린 영상");
    EXPECT_EQ(a.videoUrl, slow.videoUrl);
    EXPECT_EQ(a.settings.options, slow.settings.options);
    EXPECT_EQ(a.pageUrl, slow.pageUrl);
    EXPECT_EQ(a.referer, slow.referer);
    EXPECT_EQ(b.title, "두 번째");
    EXPECT_EQ(b.site, 3);
    EXPECT_EQ(b.settings.options.fileType, 0);
    EXPECT_EQ(again.states[a.id], "대기");
    EXPECT_EQ(again.states[b.id], "대기");
    // Nothing starts until "다운로드".
    const size_t before = server->Requests().size();
    loop.RunFor(300);
    EXPECT_FALSE(restored.IsRunning());
    EXPECT_EQ(server->Requests().size(), before);
}

TEST_F(QueueTest, ABrokenJournalGivesAnEmptyList)
{
    queue->Add(Job("a", SampleUrl(0)));
    ASSERT_TRUE(RunUntilIdle());
    queue.reset();  // its last write is done before the cases write theirs
    const std::string good = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<TovalinQueue version=\"1\">"
                             "<Job token=\"0123abcd\" state=\"waiting\" title=\"t\" url=\"http://h/v.flv\" /></TovalinQueue>";
    struct Case {
        const char* what;
        std::string bytes;
        size_t jobs;
    } cases[] = {
        {"whole", good, 1},
        {"empty", "", 0},
        {"truncated", good.substr(0, good.size() / 2), 0},
        {"garbage", std::string("\x01\xff\x00garbage<<", 12), 0},
        {"another document", "<?xml version=\"1.0\"?><Root><Job token=\"1\" title=\"t\" url=\"u\"/></Root>", 0},
        {"a token that is a path", "<TovalinQueue><Job token=\"../x\" title=\"t\" url=\"u\"/></TovalinQueue>", 0},
    };
    for (const Case& c : cases) {
        std::ofstream(journalPath, std::ios::binary | std::ios::trunc) << c.bytes;
        CRecordingView v;
        CDownloadQueue restored(loop, v, journalPath.string());
        EXPECT_EQ(restored.Restore(), static_cast<int>(c.jobs)) << c.what;
    }
    fs::remove(journalPath);
    CRecordingView v;
    CDownloadQueue missing(loop, v, journalPath.string());
    EXPECT_EQ(missing.Restore(), 0);
}

TEST_F(QueueTest, AConversionCutShortByTheEndOfTheProgramLeavesNoHalfFile)
{
    queue.reset();  // its destructor writes the journal too
    const fs::path half = saveFolder / "[TVL] 반쯤.avi";
    std::ofstream(half) << "half";
    DownloadJob job = Job("반쯤", SampleUrl(0), 1);
    job.token = "feedbeef";
    job.state = JobState::Converting;
    job.outputPath = half.string();
    std::vector<std::unique_ptr<DownloadJob>> jobs;
    jobs.push_back(std::make_unique<DownloadJob>(job));
    ASSERT_TRUE(CQueueJournal(journalPath.string()).Save(jobs));
    EXPECT_EQ(fs::status(journalPath).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    OpenQueue();
    ASSERT_EQ(queue->Restore(), 1);
    EXPECT_FALSE(fs::exists(half));
    EXPECT_EQ(view.states[queue->Jobs()[0]->id], "대기");
}

TEST_F(QueueTest, HeldListStartsNothingAndSaysNothingUntilReleased)
{
    queue->SetHold(true);
    queue->Add(Job("없는 영상", server->BaseUrl() + "/fault/status/404"));
    loop.RunFor(300);
    EXPECT_EQ(server->CountRequests("/fault/status/404"), 0u);
    queue->SetHold(false);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(server->CountRequests("/fault/status/404"), 1u);

    // What falls due while held waits for the release.
    EXPECT_TRUE(queue->Delete(1));
    const uint32_t id = queue->Add(Job("조금 느린", server->BaseUrl() + "/fault/slow/300000?chunk=16384&delay=20"));
    ASSERT_TRUE(RunUntilState(id, "다운로드"));
    queue->SetHold(true);
    ASSERT_TRUE(RunUntilState(id, "완료"));
    loop.RunFor(300);
    EXPECT_EQ(view.messages.size(), 1u);  // only the failure summary of the first run
    EXPECT_TRUE(queue->IsRunning());
    queue->SetHold(false);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(view.messages.back(), 117u);
    EXPECT_TRUE(fs::exists(saveFolder / "조금 느린.flv"));
}

TEST_F(QueueTest, DeleteKeepsTheRunningJobAndRemovesAWaitingJobsFiles)
{
    ReopenQueue(1);  // the second job waits
    const uint32_t running = queue->Add(Job("느린 영상", server->BaseUrl() + "/fault/slow/4000000?chunk=16384&delay=40"));
    const uint32_t waiting = queue->Add(Job("기다림", SampleUrl(0)));
    ASSERT_TRUE(RunUntilState(running, "다운로드"));
    EXPECT_FALSE(queue->Delete(running));
    EXPECT_TRUE(queue->Delete(waiting));
    EXPECT_EQ(view.rows, std::vector<uint32_t>{running});
    queue->Stop();
    EXPECT_EQ(view.messages, std::vector<unsigned>{118});
    EXPECT_TRUE(queue->Delete(running));
    EXPECT_TRUE(FilesIn(cacheFolder).empty());
    EXPECT_TRUE(view.rows.empty());
    queue->DownloadOrStop();
    EXPECT_EQ(view.messages, (std::vector<unsigned>{118, 134}));
}

TEST_F(QueueTest, AMissingSaveFolderStopsTheListAndAsksForOne)
{
    queue->SetSaveFolder((home / "gone").string());
    queue->Add(Job("a", SampleUrl(0)));
    loop.RunFor(200);
    EXPECT_EQ(view.saveFolderProblem, 116u);
    EXPECT_FALSE(queue->IsRunning());
    EXPECT_EQ(view.states[1], "대기");
    queue->SetSaveFolder("");
    queue->DownloadOrStop();
    loop.RunFor(200);
    EXPECT_EQ(view.saveFolderProblem, 113u);
}

TEST_F(QueueTest, SeveralJobsDownloadAtOnceAndStillLeaveInListOrder)
{
    ReopenQueue(2);
    // The first job is the slowest: the second finishes first but waits for it.
    const char* targets[] = {"/fault/slow/600000?chunk=16384&delay=20", "/fault/body/200000",
                             "/fault/slow/300000?chunk=16384&delay=10"};
    for (int i = 0; i < 3; ++i)
        queue->Add(Job("동시 " + std::to_string(i + 1), server->BaseUrl() + targets[i]));
    bool twoAtOnce = false;
    ASSERT_TRUE(loop.RunUntil([&] {
        const auto downloading = std::count_if(view.states.begin(), view.states.end(), [](const auto& state) {
            return state.second.rfind("다운로드", 0) == 0;
        });
        twoAtOnce = twoAtOnce || downloading == 2;
        EXPECT_LE(downloading, 2);
        return !queue->IsRunning();
    }, 60000));
    EXPECT_TRUE(twoAtOnce);
    EXPECT_EQ(view.messages, std::vector<unsigned>{117});
    EXPECT_LT(view.IndexOf("2: 완료"), view.IndexOf("remove 1"));  // done early, moved in order
    EXPECT_LT(view.IndexOf("remove 1"), view.IndexOf("remove 2"));
    EXPECT_LT(view.IndexOf("remove 2"), view.IndexOf("remove 3"));
    EXPECT_EQ(ReadFile(saveFolder / "동시 2.flv"), sample_sites::FaultBody(200000));
    // The label tells the rate of the first download of the list.
    EXPECT_TRUE(std::any_of(view.progress.begin(), view.progress.end(), [](const auto& shown) {
        return shown.first.find("KB/s") != std::string::npos || shown.first.find("MB/s") != std::string::npos;
    }));
}

namespace {

// The browser's side as a test gives it: a fixed session, and a fresh address per page.
class CTestSessions : public IJobSessions {
public:
    explicit CTestSessions(IQueueHost& host) : m_host(host) {}
    std::map<std::string, std::string> freshAddress;  // page -> address its reload gives
    int refreshes = 0;

    RequestSession SessionFor(const DownloadJob& job) override
    {
        RequestSession session;
        session.userAgent = "Mozilla/5.0 (test) Chrome/108";
        session.referer = job.referer;
        return session;
    }
    void RefreshAddress(const DownloadJob& job, RefreshDone done) override
    {
        ++refreshes;
        const std::string address = freshAddress[job.pageUrl];
        m_host.Post([done, address] { done(address, {}); });  // later, as a page load answers
    }

private:
    IQueueHost& m_host;
};

}  // namespace

TEST_F(QueueTest, ARefusedAddressIsFetchedAnewFromItsPageOnce)
{
    CTestSessions sessions(loop);
    queue->SetSessions(&sessions);
    const std::string page = server->BaseUrl() + "/web/video";
    sessions.freshAddress[page] = server->BaseUrl() + "/fault/file/300000?key=fresh";
    struct Case {
        const char* title;
        std::string address;
        std::string page;
        const char* state;  // where the job ends
    } cases[] = {
        {"만료된 주소", server->BaseUrl() + "/fault/status/403", page, "완료"},
        {"사라진 주소", server->BaseUrl() + "/fault/status/410", page, "완료"},
        // The page gives nothing: the first reason stays.
        {"페이지도 없음", server->BaseUrl() + "/fault/status/404", server->BaseUrl() + "/web/none", "실패: 404 없음"},
        // No page to come back to: it fails at once.
        {"손으로 쓴 주소", server->BaseUrl() + "/fault/status/403", "", "실패: 403 접근 거부"},
        // Not an address problem: no reload.
        {"서버 오류", server->BaseUrl() + "/fault/status/501", page, "실패: 501 서버 오류"},
    };
    for (const Case& c : cases) {
        sessions.refreshes = 0;
        DownloadJob job = Job(c.title, c.address);
        job.pageUrl = c.page;
        job.referer = c.page;
        const uint32_t id = queue->Add(std::move(job));
        ASSERT_TRUE(loop.RunUntil([&] {
            const DownloadJob* j = queue->FindJob(id);
            return !j || j->state == JobState::Failed;
        }, 60000)) << c.title;
        const bool expectRefresh = std::string(c.state) == "완료" || std::string(c.title) == "페이지도 없음";
        EXPECT_EQ(sessions.refreshes, expectRefresh ? 1 : 0) << c.title;
        if (expectRefresh) {
            EXPECT_GE(view.IndexOf(std::to_string(id) + ": 주소 새로 고침"), 0) << c.title;
        }
        if (std::string(c.state) == "완료") {
            EXPECT_EQ(ReadFile(saveFolder / (std::string(c.title) + ".flv")), sample_sites::FaultBody(300000));
        } else {
            EXPECT_EQ(view.states[id], c.state) << c.title;
            queue->Delete(id);
        }
    }
    // Every request of the job went as the browser's: its User-Agent and the page as Referer.
    const auto requests = RequestsFor(*server, "/fault/file/300000");
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        EXPECT_EQ(r.Header("User-Agent"), "Mozilla/5.0 (test) Chrome/108");
        EXPECT_EQ(r.Header("Referer"), page);
    }
    queue.reset();  // before the sessions it asks
}

TEST_F(QueueTest, AManifestIsNeverSavedAsAVideo)
{
    // Taken for a plain file, the address answers a playlist: the stream is what gets saved.
    DownloadJob job = Job("목록 주소", server->BaseUrl() + "/web/hls/index.m3u8");
    job.extension = ".mp4";
    queue->Add(job);
    ASSERT_TRUE(RunUntilIdle(120000));
    EXPECT_EQ(view.messages, std::vector<unsigned>{117});
    const MediaProbe saved = ProbeMedia((saveFolder / "목록 주소.mp4").string());
    EXPECT_TRUE(saved.hasVideo);
    EXPECT_GE(view.IndexOfPrefix("1: 다운로드"), 0);
}
