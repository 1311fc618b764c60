// Figures of the whole program, measured side by side in one run:
//  1. start-up: a new process to the window shown with the first tab's video found, against
//     a bare QWebEngineView program loading the same page (target <= 1.3);
//  2. a typical video (YouTube page -> AVI) end to end, against the sum of its parts measured
//     alone: the page's resolution, curl fetching the clip and the converter on the clip
//     (target <= 1.1);
//  3. the largest delay of the window's event loop during a line-speed download and during a
//     conversion (target < 50 ms);
//  4. three AVI jobs whose download and conversion take about as long, pipelined against
//     one after another (target <= 0.7).
// Runs headless in a throw-away home. Usage: app_bench [--quick] (--quick: smaller files)
#include "app/tovalin_dlg.h"
#include "convert/encode_profiles.h"
#include "convert/video_converter.h"
#include "platform/message_box.h"
#include "settings/app_config.h"
#include "settings/transfer_settings.h"
#include "sites/html_view_ex.h"
#include "sites/tovalin_sheet.h"
#include "tools/sample-sites/sample_site_server.h"
#include "util/path_helpers.h"
#include "util/site_hosts.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void RunLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool WaitUntil(const std::function<bool()>& done, int seconds)
{
    QDeadlineTimer deadline(seconds * 1000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        RunLoopFor(2);
    }
    return true;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Records the largest gap between ticks of a 5 ms timer on the window's thread.
class LoopDelayProbe : public QObject {
public:
    LoopDelayProbe() { m_clock.start(); startTimer(5, Qt::PreciseTimer); }
    qint64 maxGapMs = 0;
    void Reset() { maxGapMs = 0; m_last = -1; }

protected:
    void timerEvent(QTimerEvent*) override
    {
        const qint64 now = m_clock.elapsed();
        if (m_last >= 0)
            maxGapMs = std::max(maxGapMs, now - m_last - 5);
        m_last = now;
    }

private:
    QElapsedTimer m_clock;
    qint64 m_last = -1;
};

struct Window {
    ConfigValues values;
    CAppConfig config{values};
    std::unique_ptr<CTovalinDlg> dlg;
    ScopedMessageBoxRecorder boxes;

    Window(const fs::path& folder, int fileType, int tab = 0)
    {
        fs::create_directories(folder);
        values.saveFolder = folder.string();
        values.options.fileType = fileType;
        values.window = tab;
        config.SetPath((folder / "data.xml").string());
        dlg = std::make_unique<CTovalinDlg>(values, &config, nullptr, (folder / "queue.xml").string());
    }
    bool Done() const
    {
        for (const auto& r : boxes.Shown())
            if (r.stringId == 117 || r.stringId == 119 || r.stringId == 0)
                return true;
        return false;
    }
    std::string Messages() const
    {
        std::string text;
        for (const auto& r : boxes.Shown())
            text += " " + std::to_string(r.stringId);
        return text;
    }
    void AddFacts(const std::string& url, const std::string& title)
    {
        dlg->OnPageVideoInfo(url, title);
        dlg->OnAdd();
    }
};

void PrepareHome()
{
    char pattern[] = "/tmp/tovalin-bench.XXXXXX";
    const char* home = mkdtemp(pattern);
    const std::string h = home ? home : "/tmp";
    setenv("HOME", h.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (h + "/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (h + "/run").c_str(), 1);
    fs::create_directories(h + "/run");
    fs::permissions(h + "/run", fs::perms::owner_all);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (getuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking", 0);
}

void PointHostsAt(const std::string& hostPort)
{
    SiteHosts& hosts = CurrentSiteHosts();
    for (std::string* host : {&hosts.mncastHost, &hosts.daumHost, &hosts.daumLocationHost,
                              &hosts.anduHost, &hosts.youtubeHost})
        *host = hostPort;
}

const SampleVideo& YouTubeSample()
{
    for (const SampleVideo& v : kSampleVideos)
        if (v.service == SampleService::YouTube && v.sampleCase == SampleCase::Plain)
            return v;
    return kSampleVideos[0];
}

// A child process of this benchmark: the window until the first tab's video is found, or a
// bare browser view until the same page has loaded. Prints "ready" and leaves at once.
int RunChild(int argc, char** argv, const std::string& mode, const std::string& hostPort)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    PointHostsAt(hostPort);
    auto ready = [] {
        std::printf("ready\n");
        std::fflush(stdout);
        std::_Exit(0);
    };
    if (mode == "window") {
        Window w(fs::path(std::getenv("HOME")) / ("child-" + std::to_string(getpid())), 0, 0);
        w.dlg->show();
        WaitUntil([&] { return !w.dlg->FlvUrl().empty(); }, 120);
        ready();
    }
    QWebEngineView view;
    view.resize(800, 600);
    QObject::connect(&view, &QWebEngineView::loadFinished, ready);
    view.show();
    view.load(QUrl(QString::fromStdString("http://" + hostPort + "/")));
    return app.exec();
}

// Seconds from starting a child to its "ready".
double TimeChild(const std::string& self, const std::string& mode, const std::string& hostPort)
{
    const std::string cmd = "'" + self + "' --child " + mode + " " + hostPort + " 2>/dev/null";
    const auto start = Clock::now();
    FILE* child = popen(cmd.c_str(), "r");
    if (!child)
        return 0;
    char line[64] = {};
    const bool ok = std::fgets(line, sizeof line, child) && std::strncmp(line, "ready", 5) == 0;
    const double seconds = Seconds(start);
    pclose(child);
    return ok ? seconds : 0;
}

// Runs a conversion of `source` alone with the settings of a new job; its seconds.
double ConvertAlone(const std::string& source, const fs::path& folder)
{
    fs::create_directories(folder);
    struct Sink {
        std::atomic<int> ended{0};
        static int Callback(void* self, const ConvertEvent* e)
        {
            if (e->state == CONVERT_FINISHED || e->state == CONVERT_FAILED)
                static_cast<Sink*>(self)->ended = 1;
            return 0;
        }
    } sink;
    CVideoConverter converter;
    converter.SetCallback(&sink, &Sink::Callback);
    const auto start = Clock::now();
    ConvertRequest request = FillConvertRequest(EncodeOptions{}, folder.string(), source);
    if (converter.Convert(request).empty())
        return 0;
    WaitUntil([&] { return sink.ended.load() != 0; }, 600);
    return Seconds(start);
}

double CurlAlone(const std::string& url, const fs::path& to)
{
    const auto start = Clock::now();
    const std::string cmd = "curl -s -o '" + to.string() + "' '" + url + "'";
    const int rc = std::system(cmd.c_str());
    return rc == 0 ? Seconds(start) : 0;
}

bool MakeClip(const fs::path& path, int seconds, const char* size)
{
    const std::string cmd = std::string("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=") + size +
                            ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=22050 -t " + std::to_string(seconds) +
                            " -c:v flv1 -q:v 4 -c:a libmp3lame -ar 22050 '" + path.string() + ".tmp.flv' && mv '" +
                            path.string() + ".tmp.flv' '" + path.string() + "'";
    return std::system(cmd.c_str()) == 0;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return RunChild(argc, argv, argv[2], argv[3]);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    PrepareHome();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const fs::path home = std::getenv("HOME");

    CSampleSiteServer server(home / "clips");
    if (!server.Start()) {
        std::fprintf(stderr, "app_bench: the sample services did not start\n");
        return 1;
    }
    PointHostsAt(server.HostPort());

    // 1. Start-up, in new processes, alternating so that both see the same machine.
    {
        const std::string self = fs::canonical("/proc/self/exe").string();
        std::vector<double> window, bare;
        for (int i = 0; i < (quick ? 2 : 4); ++i) {
            window.push_back(TimeChild(self, "window", server.HostPort()));
            bare.push_back(TimeChild(self, "bare", server.HostPort()));
        }
        const double w = Median(window), b = Median(bare);
        std::printf("start-up to the first tab's video found (median of %zu)\n", window.size());
        std::printf("  window, video found      %8.3f s\n", w);
        std::printf("  bare QWebEngineView page %8.3f s\n", b);
        std::printf("  ratio                    %8.2f (target <= 1.3)\n", b > 0 ? w / b : 0);
    }

    // 2. A typical video end to end, then its parts alone.
    const SampleVideo& video = YouTubeSample();
    const std::string expected = ExpectedFlvUrl(video, server.HostPort());
    const fs::path clip = server.ClipFile(video);
    double endToEnd = 0, resolution = 0;
    {
        Window w(home / "e2e", 1, 3);
        CTovalinPage* page = w.dlg->Sheet()->GetPage(3);
        WaitUntil([&] { return page->HtmlView() != nullptr; }, 30);
        RunLoopFor(1000);  // let the home page settle
        const auto start = Clock::now();
        page->HtmlView()->Navigate2(server.BaseUrl() + video.pagePath);
        if (!WaitUntil([&] { return w.dlg->FlvUrl() == expected; }, 60)) {
            std::fprintf(stderr, "app_bench: the page did not resolve (shows \"%s\", expected \"%s\")\n", w.dlg->FlvUrl().c_str(), expected.c_str());
            return 1;
        }
        resolution = Seconds(start);
        w.dlg->OnAdd();
        WaitUntil([&] { return w.Done(); }, 120);
        endToEnd = Seconds(start);
    }
    const double fetch = CurlAlone(expected, home / "alone.flv");
    const double convert = ConvertAlone((home / "alone.flv").string(), home / "alone");
    const double parts = resolution + fetch + convert;
    std::printf("typical video (%s, %.0f KiB clip, AVI)\n", video.id, static_cast<double>(fs::file_size(clip)) / 1024);
    std::printf("  end to end               %8.3f s\n", endToEnd);
    std::printf("  page resolution          %8.3f s\n", resolution);
    std::printf("  curl fetch alone         %8.3f s\n", fetch);
    std::printf("  conversion alone         %8.3f s\n", convert);
    std::printf("  ratio end to end / parts %8.2f (target <= 1.1)\n", endToEnd / parts);

    // 3. Event-loop delay during a line-speed download, then during a conversion.
    {
        const long bytes = quick ? 50'000'000L : 200'000'000L;
        LoopDelayProbe probe;
        auto start = Clock::now();
        {
            Window w(home / "loop", 0);
            w.AddFacts(server.BaseUrl() + "/fault/body/" + std::to_string(bytes), "line speed");
            WaitUntil([&] { return w.Done(); }, 600);
        }
        std::printf("event loop during a %ld MB download at line speed (%.2f s):\n", bytes / 1'000'000, Seconds(start));
        std::printf("  largest delay            %8lld ms (target < 50 ms)\n", static_cast<long long>(probe.maxGapMs));
        fs::remove_all(home / "loop");

        const SampleVideo& longVideo = kSampleVideos[2];
        if (MakeClip(server.ClipFile(longVideo), quick ? 20 : 60, "640x480")) {
            Window c(home / "loop2", 1);
            probe.Reset();
            start = Clock::now();
            c.AddFacts(ExpectedFlvUrl(longVideo, server.HostPort()), "conversion");
            WaitUntil([&] { return c.Done(); }, 600);
            std::printf("event loop during the download and conversion of a %d s clip (%.2f s):\n", quick ? 20 : 60,
                        Seconds(start));
            std::printf("  largest delay            %8lld ms (target < 50 ms)\n", static_cast<long long>(probe.maxGapMs));
        }
    }

    // 4. Three AVI jobs, pipelined against one after another. The downloads are held to the
    //    rate at which one takes as long as a conversion of the same clip.
    {
        const SampleVideo* videos[] = {&kSampleVideos[0], &kSampleVideos[1], &kSampleVideos[4]};
        // Steps of a few seconds each, so that what a step costs to start counts little.
        for (const SampleVideo* v : videos)
            MakeClip(server.ClipFile(*v), quick ? 10 : 30, "640x480");
        const fs::path sample = server.ClipFile(*videos[0]);
        const double convertOne = ConvertAlone(sample.string(), home / "rate");
        const double size = static_cast<double>(fs::file_size(sample));
        CurrentTransferSettings().maxRateKB = std::max(1, static_cast<int>(size / convertOne / 1024));
        double took[2] = {0, 0};
        for (int pipelined = 1; pipelined >= 0; --pipelined) {
            Window w(home / (pipelined ? "pipelined" : "sequential"), 1);
            w.dlg->Queue().SetPipelined(pipelined != 0);
            const auto start = Clock::now();
            for (int i = 0; i < 3; ++i)
                w.AddFacts(ExpectedFlvUrl(*videos[i], server.HostPort()), "job " + std::to_string(i));
            WaitUntil([&] { return w.Done(); }, 600);
            took[pipelined] = Seconds(start);
            if (w.Messages() != " 117")
                std::printf("  messages:%s\n", w.Messages().c_str());
        }
        CurrentTransferSettings().maxRateKB = 0;
        std::printf("three AVI jobs, download ~ conversion (%.2f s each, %d KB/s)\n", convertOne,
                    static_cast<int>(size / convertOne / 1024));
        std::printf("  pipelined                %8.3f s\n", took[1]);
        std::printf("  one after another        %8.3f s\n", took[0]);
        std::printf("  ratio                    %8.2f (target <= 0.7)\n", took[1] / took[0]);
    }

    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
