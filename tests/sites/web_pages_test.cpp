// The general video finder through the real browser engine: every general sample page in
// the web tab and in a service tab (where the service rule finds nothing first), each loaded
// once (a player that starts late is found without a reload), with its referer; a player
// that starts on a click; the window-less resolver; the web tab's address line, home page
// and remembered address, and the status line.
#include <QLineEdit>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "sheet_test.h"
#include "sites/headless_resolver.h"
#include "sites/tovalin_sheet.h"
#include "tools/sample-sites/sample_site_server.h"
#include "tools/sample-sites/sample_web_pages.h"

namespace {

CPageStatusLine::State Expected(WebOutcome outcome)
{
    switch (outcome) {
    case WebOutcome::Found: return CPageStatusLine::Found;
    case WebOutcome::Nothing: return CPageStatusLine::NotFound;
    case WebOutcome::Unsavable: return CPageStatusLine::Unsavable;
    case WebOutcome::ClickToPlay: return CPageStatusLine::ClickToPlay;
    }
    return CPageStatusLine::Idle;
}

// Where a sample's video and its frame are: this server's own name, or its other one.
std::string SampleHostUrl(const WebSample& sample, const std::string& hostPort)
{
    return "http://" + (sample.otherHost ? OtherSampleHost(hostPort) : hostPort);
}

// The video of a sample as found on its page `url`.
void ExpectSampleVideo(const WebSample& sample, const std::string& url, const std::string& hostPort,
                       const std::string& address, const std::string& title, int kind, const std::string& site,
                       const std::string& pageUrl, const std::string& referer)
{
    const std::string host = SampleHostUrl(sample, hostPort);
    EXPECT_EQ(address, host + sample.videoPath);
    EXPECT_EQ(title, sample.title);
    EXPECT_STREQ(VideoKindName(kind), sample.kind);
    EXPECT_EQ(site, "web");
    EXPECT_EQ(pageUrl, url);
    EXPECT_EQ(referer, *sample.refererPath ? host + sample.refererPath : url);
}

// How many times the page itself was asked for.
std::size_t PageRequests(const CSampleSiteServer& server, const std::string& path)
{
    const std::vector<std::string> requests = server.Requests();
    return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), "GET " + path));
}

class WebPagesTest : public SheetTest {
protected:
    // Loads a page and waits until its status line shows `state` (a player that requests
    // its playlist after the page has loaded gets there after a first answer).
    static bool LoadUntil(CTovalinPage* page, const std::string& url, CPageStatusLine::State state)
    {
        return LoadAndSettle(page, url, [&] { return page->StatusLine()->GetState() == state; });
    }
};

TEST_F(WebPagesTest, EverySampleInTheWebTabAndInAServiceTab)
{
    MakeSheet(CTovalinSheet::kWebPage);
    // The YouTube tab: its rule reads the markup and finds no full-screen link on these pages.
    for (int tab : {CTovalinSheet::kWebPage, 3}) {
        m_sheet->SetActivePage(tab);
        CTovalinPage* page = m_sheet->GetPage(tab);
        ASSERT_NE(page->HtmlView(), nullptr);
        for (const WebSample& sample : kWebSamples) {
            SCOPED_TRACE(std::string("tab ") + std::to_string(tab) + " " + sample.path + ": " + sample.rule);
            const std::string url = server->BaseUrl() + sample.path;
            const std::size_t asked = PageRequests(*server, sample.path);
            // A frame's page is read where it is shown; a player page no frame shows is loaded once.
            const std::size_t playerAsked = PageRequests(*server, sample.refererPath);
            ASSERT_TRUE(LoadUntil(page, url, Expected(sample.outcome)))
                << "status: " << page->StatusLine()->StateText() << "; " << page->FlvUrl() << " in "
                << page->Referer() << " of " << page->PageUrl();
            EXPECT_EQ(PageRequests(*server, sample.path), asked + 1);
            if (*sample.refererPath) {
                EXPECT_EQ(PageRequests(*server, sample.refererPath), playerAsked + 1);
            }
            const VideoInfoRecorder::Info& last = m_host->received.back();
            if (sample.outcome == WebOutcome::Found) {
                ExpectSampleVideo(sample, url, server->HostPort(), last.flvUrl, last.title, last.kind, last.site,
                                  last.pageUrl, last.referer);
                EXPECT_EQ(page->StatusLine()->StateText(), CPageStatusLine::TextFor(CPageStatusLine::Found, 0, last.kind));
            } else {
                EXPECT_EQ(last.flvUrl, "");
                EXPECT_EQ(last.site, tab == CTovalinSheet::kWebPage ? "web" : "youtube");
            }
            EXPECT_EQ(page->StatusLine()->Address(), server->BaseUrl() + sample.path);
        }
    }
    EXPECT_EQ(CPageStatusLine::TextFor(CPageStatusLine::Unsavable), "이 페이지의 동영상은 저장할 수 없습니다.");
    EXPECT_EQ(CPageStatusLine::TextFor(CPageStatusLine::ClickToPlay), "재생을 누르면 나타날 수 있습니다");
    EXPECT_EQ(CPageStatusLine::TextFor(CPageStatusLine::Found, 0, VIDEO_DASH), "동영상을 찾았습니다 (DASH 스트림)");
}

TEST_F(WebPagesTest, PlayerThatStartsOnAClick)
{
    MakeSheet(CTovalinSheet::kWebPage);
    CTovalinPage* web = m_sheet->GetPage(CTovalinSheet::kWebPage);
    const std::string url = server->BaseUrl() + "/web/click";
    const std::size_t asked = PageRequests(*server, "/web/click");
    ASSERT_TRUE(LoadUntil(web, url, CPageStatusLine::ClickToPlay));
    EXPECT_EQ(web->StatusLine()->StateText(), "재생을 누르면 나타날 수 있습니다");
    EXPECT_EQ(web->FlvUrl(), "");

    // The user presses the page's play button: the tab shows the video at once.
    const std::size_t before = m_host->received.size();
    web->HtmlView()->Browser()->page()->runJavaScript(QStringLiteral("document.getElementById('play').click();"));
    ASSERT_TRUE(WaitFor([&] { return web->StatusLine()->GetState() == CPageStatusLine::Found; }))
        << web->StatusLine()->StateText();
    ASSERT_GT(m_host->received.size(), before);
    EXPECT_EQ(m_host->received.back().flvUrl, server->BaseUrl() + "/web/media/clip.mp4");
    EXPECT_EQ(m_host->received.back().title, "눌러야 나오는 동영상");
    EXPECT_EQ(PageRequests(*server, "/web/click"), asked + 1) << "no reload";
}

TEST_F(WebPagesTest, EveryFrameOfAnyOriginIsRead)
{
    // The page's script cannot read a frame of another origin; the frame reports itself.
    MakeSheet(CTovalinSheet::kWebPage);
    CTovalinPage* web = m_sheet->GetPage(CTovalinSheet::kWebPage);
    ASSERT_TRUE(LoadUntil(web, server->BaseUrl() + "/web/frame", CPageStatusLine::Found));
    const std::vector<FrameSnapshot> frames = web->HtmlView()->Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].address, "http://" + OtherSampleHost(server->HostPort()) + "/web/frame-player");
    EXPECT_NE(frames[0].markup.find("<video src=\"/web/media/clip.mp4\""), std::string::npos) << frames[0].markup;

    // Another page: the frames of the last one are gone.
    ASSERT_TRUE(LoadUntil(web, server->BaseUrl() + "/web/video", CPageStatusLine::Found));
    EXPECT_TRUE(web->HtmlView()->Frames().empty());
}

TEST_F(WebPagesTest, ResolverWithoutAWindow)
{
    // The referer of a frame's or a player page's video, the page's own; a click that never comes.
    for (const char* path : {"/web/frame", "/web/player-card", "/web/video", "/web/click"}) {
        SCOPED_TRACE(path);
        const WebSample& sample = *std::find_if(std::begin(kWebSamples), std::end(kWebSamples),
                                                [&](const WebSample& s) { return std::string(s.path) == path; });
        const std::string url = server->BaseUrl() + path;
        const HeadlessAnswer answer = ResolveHeadless(url, 2);
        if (sample.outcome != WebOutcome::Found) {
            EXPECT_EQ(answer.outcome, HeadlessAnswer::Nothing);
            EXPECT_TRUE(answer.clickToPlay);
            EXPECT_EQ(answer.reason, "재생을 누르면 나타날 수 있습니다");
            continue;
        }
        ASSERT_EQ(answer.outcome, HeadlessAnswer::Found) << answer.reason;
        ExpectSampleVideo(sample, url, server->HostPort(), answer.address, answer.title, answer.kind, answer.site,
                          answer.pageUrl, answer.referer);
    }
}

TEST_F(WebPagesTest, ServiceRuleStillComesFirst)
{
    // A service page that also carries a general video: the service's answer wins.
    MakeSheet(3);
    CTovalinPage* youtube = m_sheet->GetPage(3);
    ASSERT_TRUE(LoadUntil(youtube, server->BaseUrl() + "/watch?v=kR9xQz1Abc0", CPageStatusLine::Found));
    EXPECT_EQ(m_host->received.back().site, "youtube");
    EXPECT_EQ(m_host->received.back().kind, VIDEO_FILE);
    EXPECT_EQ(youtube->Site(), "youtube");
}

TEST_F(WebPagesTest, AddressLineHomeAndRememberedAddress)
{
    const std::string start = server->BaseUrl() + "/web/og";
    MakeSheet(CTovalinSheet::kWebPage, start);
    CTovalinPageWeb* web = m_sheet->GetWebPage();
    // The first showing loads the remembered address.
    ASSERT_TRUE(WaitFor([&] { return web->StatusLine()->GetState() == CPageStatusLine::Found; }));
    EXPECT_EQ(web->AddressLine()->text().toStdString(), start);
    EXPECT_EQ(m_sheet->WebAddress(), start);

    // Enter loads what was typed; the tab remembers it.
    const std::string typed = server->BaseUrl() + "/web/video";
    web->AddressLine()->setText(QString::fromStdString(typed));
    QTest::keyClick(web->AddressLine(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] {
        return web->HtmlView()->GetLocationURL() == typed && web->StatusLine()->GetState() == CPageStatusLine::Found;
    }));
    EXPECT_EQ(m_sheet->WebAddress(), typed);

    // Another scheme is refused with a note, and nothing changes.
    web->AddressLine()->setText("ftp://127.0.0.1/x.mp4");
    EXPECT_FALSE(web->LoadTypedAddress());
    EXPECT_EQ(web->StatusLine()->GetState(), CPageStatusLine::BadAddress);
    EXPECT_EQ(web->HtmlView()->GetLocationURL(), typed);

    // Home: the program's own page, no request, no address, an idle status line.
    server->ClearRequests();
    const std::size_t before = m_host->received.size();
    ASSERT_EQ(m_sheet->GoHome(), 1);
    // The navigation's empty notice, then the home page's answer.
    ASSERT_TRUE(WaitFor([&] {
        return web->HtmlView()->GetLocationURL().rfind("data:", 0) == 0 && !web->IsResolving() &&
               m_host->received.size() >= before + 2;
    }));
    EXPECT_EQ(web->StatusLine()->GetState(), CPageStatusLine::Idle);
    EXPECT_NE(web->HtmlView()->GetDocumentHtml().find("Enter를 누르세요"), std::string::npos);
    EXPECT_TRUE(server->Requests().empty()) << ::testing::PrintToString(server->Requests());
    EXPECT_EQ(web->AddressLine()->text().toStdString(), "");
    EXPECT_EQ(web->StatusLine()->Address(), "");
    EXPECT_EQ(web->FlvUrl(), "");
    EXPECT_EQ(m_sheet->WebAddress(), typed) << "the home page is not an address to keep";
}

TEST_F(WebPagesTest, PagesThatCannotBeLoaded)
{
    MakeSheet(CTovalinSheet::kWebPage);
    CTovalinPage* web = m_sheet->GetPage(CTovalinSheet::kWebPage);
    ASSERT_TRUE(LoadUntil(web, server->BaseUrl() + "/web/no-such-page", CPageStatusLine::Failed));
    EXPECT_EQ(web->LoadError(), "HTTP 404");

    // A port nobody listens on.
    CSampleSiteServer closed;
    ASSERT_TRUE(closed.Start());
    const std::string gone = closed.BaseUrl() + "/web/video";
    closed.Stop();
    ASSERT_TRUE(LoadUntil(web, gone, CPageStatusLine::Failed));
    EXPECT_TRUE(web->LoadFailed());
    EXPECT_EQ(web->FlvUrl(), "");
}

}  // namespace
