// What a user waits for on the site pages, measured side by side in one process against the
// local sample services; prints figures and ratios, asserts nothing.
//   1. start-up: a new view to its first loaded page, ours and a bare QWebEngineView, with a
//      real event loop, and again polled as QTest::qWaitFor polls (the old figure of 3 s);
//   2. page loads: navigation to load finished, our page's view next to a bare view, on the
//      same sample pages in alternation (target ratio <= 1.1);
//   3. resolution: document complete to the video-info notice, next to a bare runJavaScript
//      read of the markup plus a bare libcurl fetch of the same metadata documents
//      (target ratio <= 1.2);
//   4. the window's event loop's largest delay while a metadata document stalls (the server
//      takes the request and never answers; target < 50 ms).
#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "sites/html_view_notice.h"
#include "sites/page_video_info_event.h"
#include "sites/site_rules.h"
#include "sites/tovalin_sheet.h"
#include "tools/sample-sites/sample_site_server.h"
#include "tools/sample-sites/sample_web_pages.h"
#include "util/site_hosts.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs the event loop until the condition holds (checked every millisecond) or the limit.
bool RunUntil(const std::function<bool()>& condition, int limitMs = 30000)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return condition();
}

// Navigation to load finished in a view, in ms (-1 when it never finished).
double LoadMs(QWebEngineView* view, const std::string& url, bool pollLikeQTest = false)
{
    bool loaded = false;
    const QMetaObject::Connection c = QObject::connect(view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
    const auto start = Clock::now();
    view->setUrl(QUrl(QString::fromStdString(url)));
    const bool ok = pollLikeQTest ? QTest::qWaitFor([&] { return loaded; }, 30000) : RunUntil([&] { return loaded; });
    const double ms = Ms(Clock::now() - start);
    QObject::disconnect(c);
    return ok ? ms : -1;
}

// Records when a page receives its top document's completion and its next notice after it.
class Stopwatch : public QWidget {
public:
    std::string topUrl;
    Clock::time_point completeAt{};
    Clock::time_point infoAt{};
    std::string flvUrl;
    bool done = false;

    void Arm(const std::string& url)
    {
        topUrl = url;
        completeAt = {};
        done = false;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (static_cast<int>(event->type()) == WM_HTMLVIEW_DOCUMENTCOMPLETE &&
            static_cast<CHtmlViewNotice*>(event)->text == topUrl && completeAt == Clock::time_point{})
            completeAt = Clock::now();
        return false;
    }
    bool event(QEvent* event) override
    {
        if (static_cast<int>(event->type()) == WM_PAGE_VIDEOINFO) {
            const auto* info = static_cast<CPageVideoInfoEvent*>(event);
            if (completeAt != Clock::time_point{} && !done) {
                infoAt = Clock::now();
                flvUrl = info->FlvUrl();
                done = true;
            }
            return true;
        }
        return QWidget::event(event);
    }
};

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

double CurlFetchMs(const std::vector<std::string>& urls)
{
    const auto start = Clock::now();
    for (const std::string& url : urls) {
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
    }
    return Ms(Clock::now() - start);
}

// The same documents through the program's metadata client, in ms.
double ClientFetchMs(const std::vector<std::string>& urls)
{
    const auto start = Clock::now();
    for (const std::string& url : urls)
        CTovalinPage::FetchMetadataFile(url, "bench-probe");
    return Ms(Clock::now() - start);
}

// A bare runJavaScript read of the top document's markup, in ms.
double MarkupReadMs(QWebEngineView* view)
{
    bool answered = false;
    const auto start = Clock::now();
    view->page()->runJavaScript(QStringLiteral("document.body.parentElement.outerHTML"),
                                [&](const QVariant&) { answered = true; });
    RunUntil([&] { return answered; });
    return Ms(Clock::now() - start);
}

struct BenchPage {
    std::string label;
    std::string path;
    int tab;
    std::vector<std::string> metadata;  // the documents the page's rule fetches
    bool finds;
};

std::vector<BenchPage> Pages(const std::string& base)
{
    std::vector<BenchPage> pages;
    const SiteHosts hosts = CurrentSiteHosts();
    for (const SampleVideo& video : kSampleVideos) {
        if (ExpectedFlvUrl(video, hosts.mncastHost).empty())
            continue;
        BenchPage page{SampleServiceName(video.service), video.pagePath, 0, {}, true};
        switch (video.service) {
        case SampleService::MNCast:
            page.metadata = {"http://" + MNCastInfoRequest(hosts, video.id)};
            break;
        case SampleService::Daum:
            page.tab = 1;
            page.metadata = {DaumLocationRequest(hosts, video.id),
                             base + "/daum/location/MovieLocation.do?vid=" + video.id + "&profile=MAIN"};
            break;
        case SampleService::Andu:
            page.tab = 2;
            page.metadata = {AnduContentRequest(hosts, video.id)};
            break;
        case SampleService::YouTube:
            page.tab = 3;
            break;
        }
        pages.push_back(page);
    }
    for (const WebSample& sample : kWebSamples)
        if (sample.outcome == WebOutcome::Found)
            pages.push_back({"web", sample.path, CTovalinSheet::kWebPage, {}, true});
    return pages;
}

// A server that takes every connection and its request and never answers: a stalled
// metadata server.
class StalledServer {
public:
    StalledServer()
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), size);
        listen(m_listen, 16);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            for (;;) {
                const int fd = accept(m_listen, nullptr, nullptr);
                if (fd < 0)
                    return;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_held.push_back(fd);
            }
        });
    }
    ~StalledServer() { Close(); }
    // Ends the stall: every held connection is closed, so a waiting fetch fails at once.
    void Close()
    {
        if (m_listen < 0)
            return;
        shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
        m_listen = -1;
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int fd : m_held)
            close(fd);
        m_held.clear();
    }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<int> m_held;
};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CSampleSiteServer server;
    std::string error;
    if (!server.Start(0, &error)) {
        std::fprintf(stderr, "sample services: %s\n", error.c_str());
        return 1;
    }
    SiteHosts& hosts = CurrentSiteHosts();
    hosts.mncastHost = hosts.daumHost = hosts.daumLocationHost = hosts.anduHost =
        hosts.youtubeHost = server.HostPort();
    const std::string base = server.BaseUrl();
    const std::string firstPage = base + "/watch?v=kR9xQz1Abc0";
    const std::vector<BenchPage> pages = Pages(base);
    // The media of the web pages are made once, before anything is timed.
    for (const char* media : {"/web/media/clip.mp4", "/web/media/clip.webm", "/web/hls/index.m3u8"})
        CurlFetchMs({base + media});

    // 1. Start-up.
    std::printf("1. start-up: a new view to its first loaded page (%s)\n", "/watch?v=kR9xQz1Abc0");
    {
        auto* bare = new QWebEngineView();
        bare->resize(800, 600);
        bare->show();
        std::printf("   engine start + first page, bare view:       %8.1f ms\n", LoadMs(bare, firstPage));
        CTovalinPageWeb ours;
        ours.resize(800, 600);
        ours.show();
        ours.OnSetActive();  // creates the view; its home page is the program's own
        RunUntil([&] { return !ours.HtmlView()->Browser()->page()->isLoading(); });
        std::printf("   next new view, bare:                        %8.1f ms\n",
                    LoadMs(new QWebEngineView(bare), firstPage));
        std::printf("   our page's new view (home shown), first page: %6.1f ms\n",
                    LoadMs(ours.HtmlView()->Browser(), firstPage));
        std::printf("   polled as QTest::qWaitFor polls (processes events, sleeps 10 ms, again):\n");
        std::printf("   next new view, bare, qWaitFor:              %8.1f ms\n",
                    LoadMs(new QWebEngineView(bare), firstPage, true));
        CHtmlViewEx view;
        std::printf("   next new CHtmlViewEx, qWaitFor:             %8.1f ms\n",
                    LoadMs(view.Browser(), firstPage, true));
        delete bare;
    }

    // 2. Page loads in alternation.
    const int rounds = 5;
    Stopwatch host;
    host.resize(800, 600);
    CTovalinSheet sheet("", &host, CTovalinSheet::kWebPage);
    sheet.setGeometry(0, 0, 800, 600);
    host.show();
    QWebEngineView bare;
    bare.resize(800, 600);
    bare.show();
    LoadMs(&bare, base + "/");
    std::printf("\n2. page loads, navigation to load finished, median of %d rounds in alternation\n", rounds);
    std::printf("   %-8s %-44s %9s %9s %7s\n", "tab", "page", "ours ms", "bare ms", "ratio");
    double oursTotal = 0, bareTotal = 0;
    for (const BenchPage& page : pages) {
        sheet.SetActivePage(page.tab);
        QWebEngineView* view = sheet.GetPage(page.tab)->HtmlView()->Browser();
        std::vector<double> ours, plain;
        for (int i = 0; i < rounds; ++i) {
            LoadMs(view, base + "/web/none");  // each round comes from another page
            LoadMs(&bare, base + "/web/none");
            ours.push_back(LoadMs(view, base + page.path));
            plain.push_back(LoadMs(&bare, base + page.path));
        }
        oursTotal += Median(ours);
        bareTotal += Median(plain);
        std::printf("   %-8s %-44s %9.1f %9.1f %7.2f\n", page.label.c_str(), page.path.c_str(), Median(ours),
                    Median(plain), Median(ours) / Median(plain));
    }
    std::printf("   all pages: ours %.1f ms, bare %.1f ms, ratio %.2f (target <= 1.1)\n", oursTotal, bareTotal,
                oursTotal / bareTotal);

    // 3. Resolution.
    std::printf("\n3. resolution: document complete to the video-info notice, median of %d rounds,\n"
                "   against a bare runJavaScript markup read plus a bare libcurl fetch of the same documents\n",
                rounds);
    std::printf("   (client ms: the same documents through the program's metadata client alone; ratio 2 is the\n"
                "   notice against read + client, what the pages add on top of the client)\n");
    std::printf("   %-8s %-44s %9s %8s %8s %9s %7s %7s\n", "tab", "page", "notice ms", "read ms", "fetch ms",
                "client ms", "ratio", "ratio 2");
    double noticeTotal = 0, bareSum = 0, clientSum = 0;
    for (const BenchPage& page : pages) {
        sheet.SetActivePage(page.tab);
        CTovalinPage* tab = sheet.GetPage(page.tab);
        tab->installEventFilter(&host);
        std::vector<double> notice, read, fetch, client;
        for (int i = 0; i < rounds; ++i) {
            LoadMs(tab->HtmlView()->Browser(), base + "/web/none");
            RunUntil([&] { return !tab->IsResolving(); });
            host.Arm(base + page.path);
            tab->HtmlView()->Navigate2(base + page.path);
            if (RunUntil([&] { return host.done; }))
                notice.push_back(Ms(host.infoAt - host.completeAt));
            LoadMs(&bare, base + page.path);
            read.push_back(MarkupReadMs(&bare));
            fetch.push_back(CurlFetchMs(page.metadata));
            client.push_back(ClientFetchMs(page.metadata));
        }
        tab->removeEventFilter(&host);
        const double bareMs = Median(read) + Median(fetch);
        const double clientMs = Median(read) + Median(client);
        noticeTotal += Median(notice);
        bareSum += bareMs;
        clientSum += clientMs;
        std::printf("   %-8s %-44s %9.2f %8.2f %8.2f %9.2f %7.2f %7.2f%s\n", page.label.c_str(), page.path.c_str(),
                    Median(notice), Median(read), Median(fetch), Median(client), Median(notice) / bareMs,
                    Median(notice) / clientMs, host.flvUrl.empty() ? "  (nothing found!)" : "");
    }
    std::printf("   all pages: notice %.2f ms, bare read + fetch %.2f ms, ratio %.2f (target <= 1.2);\n"
                "   read + metadata client %.2f ms, ratio %.2f\n",
                noticeTotal, bareSum, noticeTotal / bareSum, clientSum, noticeTotal / clientSum);

    // 4. The event loop while a metadata document stalls.
    {
        StalledServer stalled;
        const std::string savedHost = hosts.mncastHost;
        hosts.mncastHost = stalled.HostPort();  // the MNCast rule asks the staller for its document
        sheet.SetActivePage(0);
        CTovalinPage* mncast = sheet.GetPage(0);
        mncast->HtmlView()->Navigate2(base + "/mncast/cast/1002");
        RunUntil([&] { return mncast->IsResolving(); });
        const auto start = Clock::now();
        auto last = start;
        double largest = 0;
        int ticks = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            largest = std::max(largest, Ms(now - last) - 5);
            last = now;
            ++ticks;
        });
        tick.start();
        // The metadata client gives up on a silent server after its own time-out (1 s today).
        RunUntil([&] { return !mncast->IsResolving(); }, 20000);
        const double stalledMs = Ms(Clock::now() - start);
        tick.stop();
        std::printf("\n4. window's event loop while the metadata document stalls (%.0f ms until the fetch gave up,\n"
                    "   %d ticks of 5 ms): largest delay %.1f ms (target < 50 ms)\n",
                    stalledMs, ticks, largest);
        stalled.Close();
        hosts.mncastHost = savedHost;
        RunUntil([&] { return !mncast->IsResolving(); }, 20000);
    }
    std::fflush(stdout);
    curl_global_cleanup();
    // Leave without the engine's own teardown, as the browser tests do.
    std::_Exit(0);
}
