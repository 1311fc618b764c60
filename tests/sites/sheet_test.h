#pragma once
// The fixture of the browser tests on the site sheet.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "browser_test_support.h"
#include "sites/html_view_notice.h"
#include "sites/tovalin_sheet.h"
#include "support/sample_server_test.h"
#include "util/site_hosts.h"

// Counts the top document's document-complete notices a page receives for one address.
class CompleteCounter : public QObject {
public:
    std::string url;
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (static_cast<int>(event->type()) == WM_HTMLVIEW_DOCUMENTCOMPLETE &&
            static_cast<CHtmlViewNotice*>(event)->text == url)
            ++count;
        return false;
    }
};

// Navigates the page's view to `url` and runs events until the page has had the top
// document's completion, no resolution is under way and `also` holds; true when it got there.
inline bool LoadAndSettle(CTovalinPage* page, const std::string& url,
                          const std::function<bool()>& also = [] { return true; })
{
    CompleteCounter counter;
    counter.url = url;
    page->installEventFilter(&counter);
    page->HtmlView()->Navigate2(url);
    const bool reached = WaitFor([&] { return counter.count > 0 && also() && !page->IsResolving(); });
    page->removeEventFilter(&counter);
    return reached;
}

// A suite of browser tests against the suite's sample server, which every service host
// points at, each test with a sheet in a small host window that stands in for the main window.
class SheetTest : public SampleServerTest {
protected:
    static void SetUpTestSuite()
    {
        SampleServerTest::SetUpTestSuite();
        SiteHosts& hosts = CurrentSiteHosts();
        hosts.mncastHost = hosts.daumHost = hosts.daumLocationHost = hosts.anduHost = hosts.youtubeHost =
            server->HostPort();
    }

    void MakeSheet(int selectedPage, const std::string& webAddress = {})
    {
        m_host = std::make_unique<VideoInfoRecorder>();
        m_host->resize(800, 600);
        m_sheet = new CTovalinSheet("", m_host.get(), selectedPage, webAddress);
        m_sheet->setGeometry(0, 0, 800, 600);
        m_host->show();
    }

    std::unique_ptr<VideoInfoRecorder> m_host;
    CTovalinSheet* m_sheet = nullptr;  // owned by the host
};
