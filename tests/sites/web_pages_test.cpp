// The general video finder through the real browser engine: every general sample page in
// the web tab and in a service tab (where the service rule finds nothing first), the web
// tab's address line, home page and remembered address, and the status line.
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

#include "sheet_test.h"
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
    }
    return CPageStatusLine::Idle;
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
            ASSERT_TRUE(LoadUntil(page, server->BaseUrl() + sample.path, Expected(sample.outcome)))
                << "status: " << page->StatusLine()->StateText();
            const VideoInfoRecorder::Info& last = m_host->received.back();
            if (sample.outcome == WebOutcome::Found) {
                EXPECT_EQ(last.flvUrl, server->BaseUrl() + sample.videoPath);
                EXPECT_EQ(last.title, sample.title);
                EXPECT_EQ(last.kind, sample.hls ? VIDEO_HLS : VIDEO_FILE);
                EXPECT_EQ(last.site, "web");
            } else {
                EXPECT_EQ(last.flvUrl, "");
                EXPECT_EQ(last.site, tab == CTovalinSheet::kWebPage ? "web" : "youtube");
            }
            EXPECT_EQ(page->StatusLine()->Address(), server->BaseUrl() + sample.path);
        }
    }
    EXPECT_EQ(CPageStatusLine::TextFor(CPageStatusLine::Unsavable), "이 페이지의 동영상은 저장할 수 없습니다.");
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
