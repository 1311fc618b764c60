// The four service pages and the sheet in the real browser engine, against the local sample
// services; a small host window stands in for the main window.
#include <QCloseEvent>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sheet_test.h"
#include "resources/string_table.h"
#include "sites/html_view_notice.h"
#include "sites/tovalin_sheet.h"
#include "tools/sample-sites/sample_site_server.h"
#include "util/path_helpers.h"

namespace {

int TabOf(SampleService service)
{
    switch (service) {
    case SampleService::MNCast: return 0;
    case SampleService::Daum: return 1;
    case SampleService::Andu: return 2;
    case SampleService::YouTube: return 3;
    }
    return 0;
}

class SitePagesTest : public SheetTest {
protected:
    // Loads `path` in the page's view and waits until the page has answered the top
    // document's completion (the answer comes from a worker, after the notice).
    void LoadAndWait(CTovalinPage* page, const std::string& path)
    {
        ASSERT_NE(page->HtmlView(), nullptr);
        const std::string url = server->BaseUrl() + path;
        ASSERT_TRUE(LoadAndSettle(page, url)) << url;
    }
};

TEST_F(SitePagesTest, SheetShowsRememberedTabAndLoadsOnlyItsHome)
{
    MakeSheet(2);
    ASSERT_EQ(m_sheet->count(), 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(m_sheet->tabText(i).toStdString(), LoadResString(102 + i));
    EXPECT_EQ(m_sheet->tabText(4).toStdString(), "웹");
    EXPECT_EQ(m_sheet->GetActiveIndex(), 2);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(m_sheet->GetPage(i)->HtmlView() != nullptr, i == 2) << i;
    EXPECT_EQ(m_sheet->GetPage(2)->HomeUrl(), "http://" + server->HostPort() + "/");
    EXPECT_EQ(m_sheet->GetPage(0)->HomeUrl(), "http://" + server->HostPort());
    // The activation of the first tab sent the empty facts.
    ASSERT_FALSE(m_host->received.empty());
    EXPECT_EQ(m_host->received.front().flvUrl, "");

    CTovalinPage* andu = m_sheet->GetPage(2);
    ASSERT_TRUE(WaitFor([&] { return andu->HtmlView()->GetLocationURL() == server->BaseUrl() + "/"; }));
    // Commands of a page without a view do nothing.
    EXPECT_EQ(m_sheet->GetPage(0)->GoBack(), 0);
    EXPECT_EQ(m_sheet->GetPage(3)->GoHome(), 0);
    EXPECT_EQ(m_sheet->GoHome(), 1);

    // A close request leaves the sheet in place.
    EXPECT_FALSE(m_sheet->close());
    EXPECT_TRUE(m_sheet->isVisible());

    // An index out of range shows the first tab.
    CTovalinSheet other("", m_host.get(), 9);
    EXPECT_EQ(other.GetActiveIndex(), 0);
}

TEST_F(SitePagesTest, EverySampleYieldsItsAddressAndTitle)
{
    MakeSheet(0);
    for (const SampleVideo& video : kSampleVideos) {
        SCOPED_TRACE(std::string(SampleServiceName(video.service)) + " " + video.pagePath);
        const int tab = TabOf(video.service);
        m_sheet->SetActivePage(tab);
        CTovalinPage* page = m_sheet->GetPage(tab);
        ASSERT_TRUE(page->IsInitialized());
        const std::size_t before = m_host->received.size();
        server->ClearRequests();
        LoadAndWait(page, video.pagePath);
        if (video.sampleCase == SampleCase::NoLocation) {
            EXPECT_EQ(server->CountRequests("/daum/location/"), 0u) << "no second fetch";
        }
        const std::string expected = ExpectedFlvUrl(video, server->HostPort());
        ASSERT_GT(m_host->received.size(), before);
        EXPECT_EQ(m_host->received.back().flvUrl, expected);
        EXPECT_EQ(m_host->received.back().title, video.expectedTitle);
        EXPECT_EQ(page->FlvUrl(), expected);
    }
}

TEST_F(SitePagesTest, CacheAnswersAgainAndNavigationClearsIt)
{
    MakeSheet(0);
    CTovalinPage* mncast = m_sheet->GetPage(0);
    const SampleVideo& video = kSampleVideos[1];
    // The home page (with the first sample in its frame) resolves before anything else.
    const std::string homeUrl = ExpectedFlvUrl(MNCastHomeVideo(), server->HostPort());
    ASSERT_TRUE(WaitFor([&] { return mncast->FlvUrl() == homeUrl; }));
    LoadAndWait(mncast, video.pagePath);
    const std::string expected = ExpectedFlvUrl(video, server->HostPort());
    ASSERT_EQ(mncast->FlvUrl(), expected);

    // A second document complete sends the cached values without any request.
    server->ClearRequests();
    CHtmlViewNotice complete(WM_HTMLVIEW_DOCUMENTCOMPLETE, mncast->HtmlView());
    QCoreApplication::sendEvent(mncast, &complete);
    EXPECT_EQ(m_host->received.back().flvUrl, expected);
    EXPECT_EQ(m_host->received.back().title, video.expectedTitle);
    EXPECT_TRUE(server->Requests().empty());

    // A frame loading again clears the cache; its completion fetches the document again.
    const std::size_t before = m_host->received.size();
    mncast->HtmlView()->Browser()->page()->runJavaScript(
        "window.frames['mainCastFrame'].location.reload();");
    ASSERT_TRUE(WaitFor([&] {
        return server->CountRequests("/_MovieInfo_/") > 0 && m_host->received.size() > before + 1 &&
               m_host->received.back().flvUrl == expected;
    }));
    EXPECT_EQ(m_host->received[before].flvUrl, "") << "the frame's navigation cleared the values";
    EXPECT_EQ(m_host->received[before].title, "");

    // Activating a tab sends its cached values; a tab that never resolved sends empty ones.
    m_sheet->SetActivePage(3);
    EXPECT_EQ(m_host->received.back().flvUrl, "");
    m_sheet->SetActivePage(0);
    EXPECT_EQ(m_host->received.back().flvUrl, expected);
    EXPECT_EQ(m_host->received.back().title, video.expectedTitle);

    // The sheet's browser buttons act on the active page's history.
    CHtmlViewEx* view = mncast->HtmlView();
    ASSERT_EQ(m_sheet->GoBack(), 1);
    ASSERT_TRUE(WaitFor([&] { return view->GetLocationURL() == server->BaseUrl() + "/"; }));
    ASSERT_EQ(m_sheet->GoForward(), 1);
    ASSERT_TRUE(WaitFor([&] { return view->GetLocationURL() == server->BaseUrl() + video.pagePath; }));
    // The page resolves the video again after going forward.
    ASSERT_TRUE(WaitFor([&] { return mncast->FlvUrl() == expected; }));
}

TEST_F(SitePagesTest, NoReceiverNoNotice)
{
    CTovalinPageYouTube page;
    page.OnSetActive();  // nothing to send to; must not fail
    EXPECT_TRUE(page.IsInitialized());
    EXPECT_EQ(page.GoHome(), 1);
}

TEST(FetchMetadataFile, WritesIntoTheCacheFolderAndFailsClean)
{
    CSampleSiteServer server;
    ASSERT_TRUE(server.Start());
    const std::string folder = GetInternetCacheFolder();
    const std::string request = server.HostPort() + "/_MovieInfo_/_MovieInfoXML_Tag_.asp?movieID=1001";
    const std::string path = CTovalinPage::FetchMetadataFile(request, "1001");
    ASSERT_EQ(path, (std::filesystem::path(folder) / "1001").string());
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(content.find("<url>"), std::string::npos);

    // A failed fetch leaves no stale file of the same name behind.
    EXPECT_EQ(CTovalinPage::FetchMetadataFile("http://" + server.HostPort() + "/no/such/document", "1001"), "");
    std::ifstream stale(path);
    std::string staleContent((std::istreambuf_iterator<char>(stale)), std::istreambuf_iterator<char>());
    EXPECT_EQ(staleContent.find("<url>"), std::string::npos);

    // A name that is not a bare file name is refused before any request.
    server.ClearRequests();
    for (const char* name : {"../escape", "a/b", "", "..", "."})
        EXPECT_EQ(CTovalinPage::FetchMetadataFile(request, name), "") << name;
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
