// The whole flow with real parts: the browser engine on the sample services, libcurl
// downloads and mencoder conversions, driven through the main window.
#include "support/sample_server_test.h"
#include "support/test_files.h"
#include "queue/download_job.h"
#include "app/tovalin_dlg.h"
#include "convert/media_probe.h"
#include "convert/source_inspection.h"
#include "platform/dialog_builder.h"
#include "platform/message_box.h"
#include "settings/app_config.h"
#include "sites/html_view_ex.h"
#include "sites/page_video_info_event.h"
#include "sites/tovalin_sheet.h"
#include "tools/sample-sites/sample_site_server.h"
#include "util/path_helpers.h"
#include "util/site_hosts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using test_files::FilesIn;

namespace {
void RunLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds; false after the dead-man limit.
bool WaitUntil(const std::function<bool()>& done, int seconds = 60)
{
    QDeadlineTimer deadline(seconds * 1000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        RunLoopFor(20);
    }
    return true;
}

// The download files of jobs in the cache folder (the pages keep their documents there too).
std::vector<fs::path> JobFilesIn(const fs::path& cache)
{
    std::vector<fs::path> files;
    for (const fs::path& f : FilesIn(cache))
        if (f.filename().string().rfind("job-", 0) == 0)
            files.push_back(f);
    return files;
}

const SampleVideo& FirstPlainSample(SampleService service)
{
    for (const SampleVideo& v : kSampleVideos)
        if (v.service == service && v.sampleCase == SampleCase::Plain)
            return v;
    return kSampleVideos[0];
}

struct E2E : SampleServerTest {
    fs::path home = std::getenv("HOME");
    fs::path saveFolder;
    fs::path cacheFolder = GetInternetCacheFolder();
    fs::path journal;
    ConfigValues values;
    std::unique_ptr<CAppConfig> config;
    std::unique_ptr<CTovalinDlg> dlg;
    ScopedMessageBoxRecorder boxes;

    static void SetUpTestSuite()
    {
        SampleServerTest::SetUpTestSuite();
        SiteHosts& hosts = CurrentSiteHosts();
        for (std::string* host : {&hosts.mncastHost, &hosts.daumHost, &hosts.daumLocationHost,
                                  &hosts.anduHost, &hosts.youtubeHost})
            *host = server->HostPort();
    }

    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        saveFolder = home / "save" / info->name();
        fs::remove_all(saveFolder);
        fs::create_directories(saveFolder);
        for (const fs::path& f : FilesIn(cacheFolder))
            fs::remove(f);
        journal = home / "state" / (std::string(info->name()) + ".xml");
        fs::remove(journal);
        values.saveFolder = saveFolder.string();
        config = std::make_unique<CAppConfig>(values);
        config->SetPath((home / "config" / "tovalin" / "data.xml").string());
    }

    void TearDown() override { dlg.reset(); }

    void OpenWindow()
    {
        dlg = std::make_unique<CTovalinDlg>(values, config.get(), nullptr, journal.string());
    }

    // What a page sends; the runner tests need no browser.
    void ShowFacts(const std::string& flvUrl, const std::string& title)
    {
        CPageVideoInfoEvent info(flvUrl, title);
        QCoreApplication::sendEvent(dlg.get(), &info);
    }

    void AddWithFileType(int fileType)
    {
        values.options.fileType = fileType;
        dlg->OnAdd();
    }

    bool Shown(unsigned id) const
    {
        for (const MessageBoxRequest& r : boxes.Shown())
            if (r.stringId == id)
                return true;
        return false;
    }

    std::vector<unsigned> ShownIds() const
    {
        std::vector<unsigned> ids;
        for (const MessageBoxRequest& r : boxes.Shown())
            ids.push_back(r.stringId);
        return ids;
    }

    bool WaitAllDone(int seconds = 60)
    {
        return WaitUntil([&] { return Shown(117); }, seconds);
    }
};

struct ServiceFlow : E2E, ::testing::WithParamInterface<SampleService> {};
}

// Built twice: part 1 drives the browser through the four services, part 2 the runner;
// each part runs in a process of its own.

#if TOVALIN_E2E_PART == 1
// Open the video page in its tab, see its facts, add it as an FLV job and as an AVI job.
TEST_P(ServiceFlow, PageToFlvAndAviFiles)
{
    const SampleVideo& video = FirstPlainSample(GetParam());
    const std::string expectedUrl = ExpectedFlvUrl(video, server->HostPort());
    OpenWindow();
    const int tab = static_cast<int>(GetParam());
    dlg->Sheet()->SetActivePage(tab);
    CTovalinPage* page = dlg->Sheet()->GetPage(tab);
    ASSERT_TRUE(WaitUntil([&] { return page->HtmlView() != nullptr; }, 30));
    // A navigation given while the home page still loads can be lost to it: ask again.
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        page->HtmlView()->Navigate2(server->BaseUrl() + video.pagePath);
        shown = WaitUntil([&] { return dlg->FlvUrl() == expectedUrl; }, 20);
    }
    ASSERT_TRUE(shown) << "address shown: " << dlg->FlvUrl() << ", location "
                       << page->HtmlView()->GetLocationURL();
    EXPECT_EQ(dlg->Title(), video.expectedTitle);

    // Daum pages have no title: the user types one.
    std::string title = video.expectedTitle;
    if (title.empty()) {
        title = video.title;
        GetDlgItemAs<QLineEdit>(dlg.get(), CTovalinDlg::IDC_TITLE)->setText(QString::fromStdString(title));
    }
    AddWithFileType(0);
    AddWithFileType(1);
    ASSERT_TRUE(WaitAllDone(120)) << ::testing::PrintToString(ShownIds());
    EXPECT_EQ(ShownIds(), std::vector<unsigned>{117});
    EXPECT_EQ(dlg->List().RowCount(), 0);
    EXPECT_EQ(dlg->DownloadButtonText(), "다운로드");
    // Quitting the idle window (its real destructor) keeps every finished file.
    dlg.reset();

    const fs::path flv = saveFolder / JobFileName(title, ".flv");
    ASSERT_TRUE(fs::exists(flv)) << flv;
    EXPECT_EQ(fs::file_size(flv), fs::file_size(server->ClipFile(video)));

    const auto avis = FilesIn(saveFolder, ".avi");
    ASSERT_EQ(avis.size(), 1u);
    const std::string flvName = JobFileName(title, ".flv");
    EXPECT_EQ(avis[0].filename().string(), "[TVL] " + flvName.substr(0, flvName.size() - 4) + ".avi");
    MediaInfo info;
    ASSERT_TRUE(InspectSource(avis[0].string(), info));
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_TRUE(JobFilesIn(cacheFolder).empty());  // the downloads are gone from the cache
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceFlow,
                         ::testing::Values(SampleService::MNCast, SampleService::Daum,
                                           SampleService::Andu, SampleService::YouTube),
                         [](const auto& info) { return std::string(SampleServiceName(info.param)); });

// Any page in the web tab: the finder's video keeps its container, and converts as well.
TEST_F(E2E, AWebTabVideoIsSavedAsItIsAndConverted)
{
    OpenWindow();
    dlg->Sheet()->SetActivePage(4);
    CTovalinPage* page = dlg->Sheet()->GetPage(4);
    ASSERT_TRUE(WaitUntil([&] { return page->HtmlView() != nullptr; }, 30));
    const std::string expected = server->BaseUrl() + "/web/media/clip.mp4";
    bool shown = false;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
        page->HtmlView()->Navigate2(server->BaseUrl() + "/web/video");
        shown = WaitUntil([&] { return dlg->FlvUrl() == expected; }, 20);
    }
    ASSERT_TRUE(shown) << dlg->FlvUrl();
    EXPECT_EQ(dlg->Title(), "HTML5 동영상 샘플");
    AddWithFileType(0);
    AddWithFileType(1);
    ASSERT_TRUE(WaitAllDone(120)) << ::testing::PrintToString(ShownIds());
    EXPECT_EQ(dlg->List().RowCount(), 0);
    dlg.reset();
    for (const char* name : {"HTML5 동영상 샘플.mp4", "[TVL] HTML5 동영상 샘플.avi"}) {
        const MediaProbe probe = ProbeMedia((saveFolder / name).string());
        EXPECT_TRUE(probe.readable && probe.hasVideo) << name;
    }
}

#else

// A clip long enough for a conversion to be caught running: it replaces the clip of a
// sample no other test downloads, so the sample services serve it. Empty on failure.
std::string LongClipUrl(CSampleSiteServer& server)
{
    const SampleVideo& video = kSampleVideos[2];  // MNCast 1003
    const fs::path clip = server.ClipFile(video);
    static bool made = false;
    if (!made) {
        const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 "
                                "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 90 "
                                "-c:v flv1 -q:v 5 -c:a libmp3lame -ar 22050 '" + clip.string() + ".long.flv' && mv '" +
                                clip.string() + ".long.flv' '" + clip.string() + "'";
        made = !clip.empty() && std::system(cmd.c_str()) == 0;
    }
    return made ? ExpectedFlvUrl(video, server.HostPort()) : std::string();
}

TEST_F(E2E, ThreeJobsRunByThemselvesInRowOrder)
{
    OpenWindow();
    const char* titles[] = {"셋 중 첫째", "second of three", "third"};
    // Not the MNCast home video: the browser on the home page may fetch that one itself.
    const SampleVideo* videos[] = {&kSampleVideos[1], &FirstPlainSample(SampleService::Daum),
                                   &FirstPlainSample(SampleService::Andu)};
    server->ClearRequests();
    for (int i = 0; i < 3; ++i) {
        ShowFacts(ExpectedFlvUrl(*videos[i], server->HostPort()), titles[i]);
        AddWithFileType(0);
        QCoreApplication::processEvents();  // as between two clicks
    }
    ASSERT_TRUE(WaitAllDone());
    EXPECT_EQ(ShownIds(), std::vector<unsigned>{117});
    // Each file once (a file may come in pieces: its requests count once).
    std::vector<std::string> fetched;
    for (const std::string& r : server->Requests())
        if (r.find(".flv") != std::string::npos && std::find(fetched.begin(), fetched.end(), r) == fetched.end())
            fetched.push_back(r);
    ASSERT_EQ(fetched.size(), 3u) << ::testing::PrintToString(fetched);
    // Two download at once, over connections a host shares: the order of the asks is the
    // server's to see, the order of the files the list's (the rows above).
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::count_if(fetched.begin(), fetched.end(),
                                [&](const std::string& r) { return r.find(videos[i]->flvPath) != std::string::npos; }),
                  1)
            << titles[i];
        EXPECT_TRUE(fs::exists(saveFolder / JobFileName(titles[i], ".flv"))) << titles[i];
    }
}

TEST_F(E2E, AFailingDownloadStaysInTheListWithItsReason)
{
    OpenWindow();
    ShowFacts(server->BaseUrl() + "/fault/status/404", "없는 영상");
    AddWithFileType(0);
    ShowFacts(ExpectedFlvUrl(kSampleVideos[0], server->HostPort()), "있는 영상");
    AddWithFileType(0);
    ASSERT_TRUE(WaitUntil([&] { return !boxes.Shown().empty(); }));
    EXPECT_EQ(ShownIds(), std::vector<unsigned>{0});  // a summary of its own, not 117
    EXPECT_NE(boxes.Shown()[0].text.find("1개"), std::string::npos) << boxes.Shown()[0].text;
    ASSERT_EQ(dlg->List().RowCount(), 1);
    EXPECT_EQ(dlg->List().RowText(0, 0), "없는 영상");
    EXPECT_EQ(dlg->List().RowText(0, 2), "실패: 404 없음");
    EXPECT_EQ(FilesIn(saveFolder), std::vector<fs::path>{saveFolder / "있는 영상.flv"});
}

TEST_F(E2E, StopDuringADownloadKeepsTheJobAndItsBytes)
{
    OpenWindow();
    ShowFacts(server->BaseUrl() + "/fault/slow/4000000?chunk=16384&delay=40", "느린 영상");
    AddWithFileType(0);
    ASSERT_TRUE(WaitUntil([&] {
        // The address names no container: the video is saved as MP4 and said to be one.
        return dlg->StatusText().find("동영상 다운로드 중... ") != std::string::npos && dlg->ProgressPosition() > 0;
    }));
    EXPECT_EQ(dlg->DownloadButtonText(), "중지");
    EXPECT_EQ(dlg->List().RowText(0, 2), "다운로드 " + std::to_string(dlg->ProgressPosition()) + " %");

    dlg->DownloadOrStop();
    EXPECT_EQ(ShownIds(), std::vector<unsigned>{118});
    EXPECT_EQ(boxes.Shown().back().style, 0x50u);
    EXPECT_EQ(dlg->List().RowCount(), 1);
    EXPECT_EQ(dlg->List().RowText(0, 2), "대기");
    EXPECT_EQ(dlg->DownloadButtonText(), "다운로드");
    EXPECT_EQ(dlg->StatusText(), "");
    EXPECT_EQ(dlg->ProgressPosition(), 0);
    EXPECT_TRUE(FilesIn(saveFolder).empty());  // nothing half-made in the save folder
    RunLoopFor(300);  // late reports of the stopped download change nothing
    EXPECT_EQ(dlg->List().RowCount(), 1);
    EXPECT_FALSE(dlg->IsBusy());

    // Nothing left to download once the row is deleted, and its partial file goes with it.
    boxes.Clear();
    dlg->List().SetRowSelected(0, true);
    dlg->OnDelete();
    EXPECT_TRUE(JobFilesIn(cacheFolder).empty());
    dlg->DownloadOrStop();
    EXPECT_EQ(ShownIds(), std::vector<unsigned>{134});
}

TEST_F(E2E, StopDuringAConversionShows119Then118)
{
    const std::string url = LongClipUrl(*server);
    ASSERT_FALSE(url.empty());
    OpenWindow();
    ShowFacts(url, "긴 영상");
    AddWithFileType(1);
    ASSERT_TRUE(WaitUntil([&] {
        return dlg->IsConverting() && dlg->StatusText().find("AVI 파일 변환 중...") != std::string::npos;
    }, 120));
    // The label and the bar show the conversion, both from 0 when it started.
    EXPECT_EQ(dlg->List().RowText(0, 2), "변환 " + std::to_string(dlg->ProgressPosition()) + " %");
    dlg->DownloadOrStop();
    EXPECT_EQ(ShownIds(), (std::vector<unsigned>{119, 118}));
    EXPECT_TRUE(FilesIn(saveFolder, ".avi").empty());  // partial output gone
    EXPECT_EQ(dlg->List().RowCount(), 1);               // the job stays first
    EXPECT_FALSE(dlg->IsBusy());
    RunLoopFor(300);
    EXPECT_EQ(ShownIds(), (std::vector<unsigned>{119, 118}));
}

TEST_F(E2E, AConversionThatCannotStartStopsTheQueueAndKeepsTheJob)
{
    OpenWindow();
    values.options.preset = 9;  // no such preset: no request can be made
    ShowFacts(ExpectedFlvUrl(kSampleVideos[0], server->HostPort()), "변환 불가");
    AddWithFileType(1);
    ASSERT_TRUE(WaitUntil([&] { return Shown(119); }));
    RunLoopFor(300);
    EXPECT_EQ(ShownIds(), std::vector<unsigned>{119});  // no endless retry, no 117
    EXPECT_EQ(dlg->List().RowCount(), 1);
    EXPECT_EQ(dlg->List().RowText(0, 2), "실패: 변환");
    EXPECT_EQ(JobFilesIn(cacheFolder).size(), 1u);  // the download is kept
    EXPECT_FALSE(dlg->IsBusy());
    EXPECT_EQ(dlg->DownloadButtonText(), "다운로드");
}

TEST_F(E2E, WithoutTheEncoderJobsStayFlvAndFileType0IsWritten)
{
    const std::string oldPath = std::getenv("PATH");
    setenv("PATH", (home / "empty-path").c_str(), 1);
    values.options.fileType = 1;
    OpenWindow();
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(values.options.fileType, 0);

    ShowFacts(ExpectedFlvUrl(kSampleVideos[0], server->HostPort()), "인코더 없음");
    dlg->OnAdd();
    ASSERT_TRUE(WaitAllDone());
    EXPECT_TRUE(fs::exists(saveFolder / "인코더 없음.flv"));
    EXPECT_TRUE(FilesIn(saveFolder, ".avi").empty());
    dlg.reset();

    ConfigValues read;
    CAppConfig reader(read);
    ASSERT_EQ(reader.Load(config->GetPath()), 1);
    EXPECT_EQ(read.options.fileType, 0);
}

TEST_F(E2E, ClosingWhileBusyAsksAndStops)
{
    OpenWindow();
    dlg->setWindowState(Qt::WindowNoState);
    dlg->show();
    ShowFacts(server->BaseUrl() + "/fault/slow/4000000?chunk=16384&delay=40", "닫기 전 영상");
    AddWithFileType(0);
    ASSERT_TRUE(WaitUntil([&] { return dlg->IsBusy() && dlg->ProgressPosition() > 0; }));

    boxes.SetAnswer(IDNO);
    dlg->close();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->IsBusy());

    boxes.SetAnswer(IDYES);
    dlg->close();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(ShownIds(), (std::vector<unsigned>{123, 123, 118}));
    EXPECT_TRUE(FilesIn(saveFolder).empty());
}

#endif
