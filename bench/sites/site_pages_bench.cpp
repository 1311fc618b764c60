// Time from a page's document complete to its WM_PAGE_VIDEOINFO, per service, against the
// bare fetch of the same metadata documents with libcurl; and the browser view's start-up.
// Runs against the local sample services; prints figures and ratios, asserts nothing.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWebEngineView>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sites/html_view_ex.h"
#include "sites/html_view_notice.h"
#include "sites/page_video_info_event.h"
#include "sites/site_rules.h"
#include "sites/tovalin_sheet.h"
#include "tools/sample-sites/sample_site_server.h"
#include "util/site_hosts.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Records when a page receives the top document's completion and when its notice arrives.
class Stopwatch : public QWidget {
public:
    std::string topUrl;
    Clock::time_point completeAt{};
    Clock::time_point infoAt{};
    std::string flvUrl;
    bool done = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (static_cast<int>(event->type()) == WM_HTMLVIEW_DOCUMENTCOMPLETE &&
            static_cast<CHtmlViewNotice*>(event)->text == topUrl)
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

// The metadata documents a page fetches for a sample, as full addresses.
std::vector<std::string> MetadataUrls(const SampleVideo& video, const std::string& hostPort)
{
    SiteHosts hosts = CurrentSiteHosts();
    switch (video.service) {
    case SampleService::MNCast: return {"http://" + MNCastInfoRequest(hosts, video.id)};
    case SampleService::Daum:
        return {DaumLocationRequest(hosts, video.id),
                "http://" + hostPort + "/daum/location/MovieLocation.do?vid=" + video.id + "&profile=MAIN"};
    case SampleService::Andu: return {AnduContentRequest(hosts, video.id)};
    case SampleService::YouTube: return {};
    }
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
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

    // Start-up: construction to the first loaded page, for the first view (engine start)
    // and for a second one.
    for (const char* which : {"first view (engine start)", "second view"}) {
        const auto start = Clock::now();
        CHtmlViewEx view;
        bool loaded = false;
        QObject::connect(view.Browser(), &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
        view.Navigate2(server.BaseUrl() + "/watch?v=kR9xQz1Abc0");
        if (!QTest::qWaitFor([&] { return loaded; }, 60000))
            std::printf("browser start-up, %s: no page within 60 s\n", which);
        std::printf("browser start-up, %s: %.1f ms to the first loaded page\n", which, Ms(Clock::now() - start));
    }

    Stopwatch host;
    CTovalinSheet sheet("", &host, 0);
    sheet.resize(800, 600);
    host.resize(800, 600);
    host.show();

    const int rounds = 5;
    std::printf("\nmean of %d rounds; the page's fetch pauses 10 ms after each chunk it reads, as the\n"
                "metadata client does; YouTube reads the markup only (no fetch to compare)\n", rounds);
    std::printf("%-8s %-44s %10s %10s %8s\n", "service", "page", "notice ms", "curl ms", "ratio");
    for (const SampleVideo& video : kSampleVideos) {
        if (ExpectedFlvUrl(video, server.HostPort()).empty())
            continue;
        const int tab = video.service == SampleService::MNCast ? 0
                        : video.service == SampleService::Daum ? 1
                        : video.service == SampleService::Andu ? 2
                                                                : 3;
        sheet.SetActivePage(tab);
        CTovalinPage* page = sheet.GetPage(tab);
        page->installEventFilter(&host);
        double total = 0;
        int measured = 0;
        for (int i = 0; i < rounds; ++i) {
            host.topUrl = server.BaseUrl() + video.pagePath;
            host.completeAt = {};
            host.done = false;
            page->HtmlView()->Navigate2(server.BaseUrl() + "/plain-" + std::to_string(i));
            QTest::qWait(50);
            page->HtmlView()->Navigate2(host.topUrl);
            if (!QTest::qWaitFor([&] { return host.done; }, 30000))
                continue;
            total += Ms(host.infoAt - host.completeAt);
            ++measured;
        }
        page->removeEventFilter(&host);
        const std::vector<std::string> urls = MetadataUrls(video, server.HostPort());
        double curl = 0;
        for (int i = 0; i < rounds; ++i)
            curl += CurlFetchMs(urls);
        const double notice = measured ? total / measured : -1;
        curl /= rounds;
        char ratio[32] = "-";
        if (!urls.empty() && curl > 0)
            std::snprintf(ratio, sizeof ratio, "%.1f", notice / curl);
        std::printf("%-8s %-44s %10.2f %10.2f %8s\n", SampleServiceName(video.service), video.pagePath,
                    notice, curl, ratio);
    }
    curl_global_cleanup();
    return 0;
}
