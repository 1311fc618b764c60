// The browser view in the real engine, on fixture pages served over loopback.
#include <QApplication>
#include <QKeyEvent>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "browser_test_support.h"
#include "sites/html_view_ex.h"
#include "sites/html_view_notice.h"

namespace {

const char kFramesPage[] =
    "<html><head><title>Frames</title></head><body>top-marker\n"
    "<iframe name=\"MainCastFrame\" src=\"/inner\"></iframe>\n"
    "<iframe name=\"outer\" src=\"/outer\"></iframe>\n"
    "</body></html>";
const char kInnerPage[] = "<html><body>inner-marker swf?movieID=42&x=1</body></html>";
const char kOuterPage[] =
    "<html><body>outer-marker<iframe name=\"nested\" src=\"/nested\"></iframe></body></html>";
const char kNestedPage[] = "<html><body>nested-marker</body></html>";

class FixtureServer {
public:
    FixtureServer()
    {
        auto html = [](const char* body) {
            return [body](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, "text/html; charset=utf-8");
            };
        };
        m_server.Get("/frames", html(kFramesPage));
        m_server.Get("/inner", html(kInnerPage));
        m_server.Get("/outer", html(kOuterPage));
        m_server.Get("/nested", html(kNestedPage));
        m_server.Get("/plain", html("<html><head><title>Plain</title></head><body>plain-marker</body></html>"));
        m_server.Get("/tall", html("<html><body><div style=\"height:5000px;width:10px\">tall</div></body></html>"));
        m_server.Get("/popup", html("<html><body>opener-marker<script>window.open('/plain', '_blank');</script></body></html>"));
        m_server.Get("/closing", html("<html><body>closing<script>window.close();</script></body></html>"));
        m_server.Get("/blocked", html("<html><body>blocked-marker</body></html>"));
        m_server.new_task_queue = [] { return new httplib::ThreadPool(32); };
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~FixtureServer()
    {
        m_server.stop();
        m_thread.join();
    }
    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

// The page side of the view: records the notices and cancels navigations to "/blocked".
class NoticeRecorder : public QWidget {
public:
    struct Notice {
        int code;
        std::string text;
        bool mainFrame;
    };
    std::vector<Notice> notices;

    int Count(int code, const std::string& textPart = std::string()) const
    {
        int n = 0;
        for (const Notice& notice : notices)
            if (notice.code == code && notice.text.find(textPart) != std::string::npos)
                ++n;
        return n;
    }

protected:
    bool event(QEvent* event) override
    {
        const int type = static_cast<int>(event->type());
        if (type < WM_HTMLVIEW_DOCUMENTCOMPLETE || type > WM_HTMLVIEW_TABKEY)
            return QWidget::event(event);
        auto* notice = static_cast<CHtmlViewNotice*>(event);
        bool mainFrame = true;
        if (notice->beforeNavigate) {
            mainFrame = notice->beforeNavigate->isMainFrame;
            if (notice->beforeNavigate->url.find("/blocked") != std::string::npos)
                *notice->beforeNavigate->cancel = 1;
        }
        notices.push_back({type, notice->text, mainFrame});
        return true;
    }
};

class HtmlViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new FixtureServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        m_host = std::make_unique<NoticeRecorder>();
        m_host->resize(640, 480);
        m_view = new CHtmlViewEx();
        ASSERT_TRUE(m_view->Create(QRect(0, 0, 640, 480), m_host.get(), 2001));
        // Not shown: an offscreen window costs seconds of painting per load and tests nothing here.
    }

    // Navigates and waits for the top document's document-complete notice.
    void Load(const std::string& path)
    {
        const int before = m_host->Count(WM_HTMLVIEW_DOCUMENTCOMPLETE, s_server->Url(path));
        m_view->Navigate2(s_server->Url(path));
        ASSERT_TRUE(WaitFor([&] {
            return m_host->Count(WM_HTMLVIEW_DOCUMENTCOMPLETE, s_server->Url(path)) > before;
        })) << path;
    }

    static FixtureServer* s_server;
    std::unique_ptr<NoticeRecorder> m_host;
    CHtmlViewEx* m_view = nullptr;
};

FixtureServer* HtmlViewTest::s_server = nullptr;

TEST_F(HtmlViewTest, ReadsTopDocumentAndNamedFramesIgnoringCase)
{
    Load("/frames");
    EXPECT_EQ(m_view->GetLocationURL(), s_server->Url("/frames"));

    const std::string top = m_view->GetDocumentHtml();
    EXPECT_EQ(top.rfind("<html", 0), 0u) << top;
    EXPECT_NE(top.find("top-marker"), std::string::npos);
    EXPECT_EQ(top.find("inner-marker"), std::string::npos);

    ASSERT_TRUE(WaitFor([&] { return m_host->Count(WM_HTMLVIEW_DOCUMENTCOMPLETE, "/inner") > 0; }));
    for (const char* name : {"mainCastFrame", "MAINCASTFRAME", "maincastframe"}) {
        const std::optional<CHtmlDocument> frame = m_view->GetFrameDocument(name);
        ASSERT_TRUE(frame) << name;
        EXPECT_NE(m_view->GetDocumentHtml(frame).find("inner-marker swf?movieID=42&amp;x=1"),
                  std::string::npos)
            << name;
    }
    EXPECT_FALSE(m_view->GetFrameDocument("nested")) << "nested frames are not searched";
    EXPECT_FALSE(m_view->GetFrameDocument("missing"));
    EXPECT_FALSE(m_view->GetFrameDocument("mainCastFrame'); alert('x"));
}

TEST_F(HtmlViewTest, ReportsNavigationsAndCompletionsOfFrames)
{
    Load("/frames");
    // Every frame reports its own navigation and completion, the nested one included.
    ASSERT_TRUE(WaitFor([&] { return m_host->Count(WM_HTMLVIEW_DOCUMENTCOMPLETE, "/nested") > 0; }));
    EXPECT_GE(m_host->Count(WM_HTMLVIEW_DOCUMENTCOMPLETE, "/inner"), 1);
    EXPECT_GE(m_host->Count(WM_HTMLVIEW_DOCUMENTCOMPLETE, "/outer"), 1);
    bool frameNavigation = false;
    for (const auto& notice : m_host->notices)
        if (notice.code == WM_HTMLVIEW_BEFORENAVIGATE && notice.text.find("/inner") != std::string::npos)
            frameNavigation = !notice.mainFrame;
    EXPECT_TRUE(frameNavigation);
    EXPECT_GE(m_host->Count(WM_HTMLVIEW_BEFORENAVIGATE, "/frames"), 1);
    EXPECT_GE(m_host->Count(WM_HTMLVIEW_TITLECHANGE, "Frames"), 1);
    EXPECT_GE(m_host->Count(WM_HTMLVIEW_PROGRESS), 1);
}

TEST_F(HtmlViewTest, CancelFlagStopsTheNavigation)
{
    Load("/plain");
    m_view->Navigate2(s_server->Url("/blocked"));
    ASSERT_TRUE(WaitFor([&] { return m_host->Count(WM_HTMLVIEW_BEFORENAVIGATE, "/blocked") > 0; }));
    QTest::qWait(300);
    EXPECT_EQ(m_view->GetLocationURL(), s_server->Url("/plain"));
    EXPECT_NE(m_view->GetDocumentHtml().find("plain-marker"), std::string::npos);
}

TEST_F(HtmlViewTest, ScrollPositionIsSetOnlyWithinTheDocument)
{
    Load("/tall");
    EXPECT_EQ(m_view->GetDocScrollPos(Qt::Vertical), 0);
    m_view->SetDocScrollPos(Qt::Vertical, 120);
    EXPECT_EQ(m_view->GetDocScrollPos(Qt::Vertical), 120);
    m_view->SetDocScrollPos(Qt::Vertical, 1000000);  // beyond the scroll height: no change
    EXPECT_EQ(m_view->GetDocScrollPos(Qt::Vertical), 120);
    m_view->OnScrollMessage(Qt::Vertical, CHtmlViewEx::PageDown, 0);
    EXPECT_EQ(m_view->GetDocScrollPos(Qt::Vertical), 150);
    EXPECT_EQ(m_host->Count(WM_HTMLVIEW_VSCROLL), 1);
    EXPECT_EQ(m_view->GetDocScrollPos(Qt::Horizontal), 0);
}

TEST_F(HtmlViewTest, F5IsConsumedAndTabIsReported)
{
    Load("/plain");
    QWidget* target = m_view->Browser()->focusProxy();
    ASSERT_NE(target, nullptr);
    const int navigations = m_host->Count(WM_HTMLVIEW_BEFORENAVIGATE);
    QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &f5);
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &tab);
    QTest::qWait(300);
    EXPECT_EQ(m_host->Count(WM_HTMLVIEW_BEFORENAVIGATE), navigations) << "F5 must not reload";
    EXPECT_EQ(m_host->Count(WM_HTMLVIEW_TABKEY), 1);
}

TEST_F(HtmlViewTest, NewWindowOpensSeparatelyAndKeepsThePage)
{
    auto browserWindows = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QWebEngineView*>(w) && w->isVisible())
                ++n;
        return n;
    };
    const int before = browserWindows();
    Load("/popup");
    ASSERT_TRUE(WaitFor([&] { return browserWindows() > before; }));
    EXPECT_EQ(m_view->GetLocationURL(), s_server->Url("/popup"));
    EXPECT_NE(m_view->GetDocumentHtml().find("opener-marker"), std::string::npos);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QWebEngineView*>(w))
            w->close();
}

TEST_F(HtmlViewTest, ScriptClosingTheWindowIsPostedToTheParent)
{
    m_view->Navigate2(s_server->Url("/closing"));
    ASSERT_TRUE(WaitFor([&] { return m_host->Count(WM_HTMLVIEW_WINDOWCLOSING) > 0; }));
    EXPECT_NE(m_view->Browser(), nullptr);
}

TEST_F(HtmlViewTest, NoParentMeansNoNotices)
{
    CHtmlViewEx orphan;
    orphan.Navigate2(s_server->Url("/plain"));
    ASSERT_TRUE(WaitFor([&] { return orphan.GetLocationURL() == s_server->Url("/plain"); }));
    // Reading works without a parent; the notices are dropped.
    ASSERT_TRUE(WaitFor([&] { return orphan.GetDocumentHtml().find("plain-marker") != std::string::npos; }));
}

}  // namespace
