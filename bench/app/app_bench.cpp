// Figures of the whole program, measured side by side in one run:
//  1. a typical video (YouTube page -> AVI) end to end, against the sum of its parts
//     measured alone: the page's resolution, the download pacing ideal (one 51,200-byte
//     chunk per 20 ms) and mencoder run directly on the same clip;
//  2. the largest delay of the window's event loop while a download and a conversion run
//     (target: under 50 ms);
//  3. peak memory growth during a 10 MB and a 100 MB download (target: does not grow with
//     the file).
// Runs headless in a throw-away home. Usage: app_bench [--quick] (--quick: 20 MB, not 100 MB)
#include "app/tovalin_dlg.h"
#include "platform/message_box.h"
#include "settings/app_config.h"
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

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <httplib.h>
#include <string>
#include <thread>
#include <unistd.h>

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
        RunLoopFor(5);
    }
    return true;
}

// Peak resident set of this process, in KiB (VmHWM); reset with ResetPeak where supported.
long PeakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Records the largest gap between ticks of a 5 ms timer on the window's thread.
class LoopDelayProbe : public QObject {
public:
    LoopDelayProbe() { m_clock.start(); m_timer = startTimer(5, Qt::PreciseTimer); }
    qint64 maxGapMs = 0;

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
    int m_timer = 0;
};

struct Window {
    ConfigValues values;
    CAppConfig config{values};
    std::unique_ptr<CTovalinDlg> dlg;
    ScopedMessageBoxRecorder boxes;

    Window(const fs::path& saveFolder, int fileType)
    {
        values.saveFolder = saveFolder.string();
        values.options.fileType = fileType;
        config.SetPath((saveFolder / "data.xml").string());
        dlg = std::make_unique<CTovalinDlg>(values, &config);
        dlg->Sheet()->SetVideoInfoReceiver(dlg.get());
    }
    bool Done() const
    {
        for (const auto& r : boxes.Shown())
            if (r.stringId == 117 || r.stringId == 119)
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
    setenv("XDG_RUNTIME_DIR", (h + "/run").c_str(), 1);
    fs::create_directories(h + "/run");
    fs::permissions(h + "/run", fs::perms::owner_all);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (getuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
}

const SampleVideo& YouTubeSample()
{
    for (const SampleVideo& v : kSampleVideos)
        if (v.service == SampleService::YouTube && v.sampleCase == SampleCase::Plain)
            return v;
    return kSampleVideos[0];
}
}

int main(int argc, char** argv)
{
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
    SiteHosts& hosts = CurrentSiteHosts();
    for (std::string* host : {&hosts.mncastHost, &hosts.daumHost, &hosts.daumLocationHost,
                              &hosts.anduHost, &hosts.youtubeHost})
        *host = server.HostPort();

    // 1. A typical video end to end.
    const SampleVideo& video = YouTubeSample();
    const std::string expected = ExpectedFlvUrl(video, server.HostPort());
    const fs::path clip = server.ClipFile(video);
    double endToEnd = 0, resolution = 0;
    {
        Window w(home / "e2e", 1);
        fs::create_directories(home / "e2e");
        w.dlg->Sheet()->SetActivePage(3);
        CTovalinPage* page = w.dlg->Sheet()->GetPage(3);
        WaitUntil([&] { return page->HtmlView() != nullptr; }, 30);
        RunLoopFor(1000);  // let the home page settle
        const auto start = Clock::now();
        page->HtmlView()->Navigate2(server.BaseUrl() + video.pagePath);
        if (!WaitUntil([&] { return w.dlg->FlvUrl() == expected; }, 60)) {
            std::fprintf(stderr, "app_bench: the page did not resolve\n");
            return 1;
        }
        resolution = Seconds(start);
        w.dlg->OnAdd();
        WaitUntil([&] { return w.Done(); }, 120);
        endToEnd = Seconds(start);
    }
    const double bytes = static_cast<double>(fs::file_size(clip));
    const double pacing = std::ceil(bytes / 51200.0) * 0.020;
    const auto encStart = Clock::now();
    const std::string cmd = "mencoder '" + clip.string() + "' -o '" + (home / "direct.avi").string() +
                            "' -ovc xvid -xvidencopts bitrate=300 -oac mp3lame -vf scale=320:240 -ofps 15 "
                            ">/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    const double encoder = Seconds(encStart);
    const double parts = resolution + pacing + encoder;
    std::printf("typical video (%s, %.0f KiB clip, AVI)\n", video.id, bytes / 1024);
    std::printf("  end to end               %8.3f s\n", endToEnd);
    std::printf("  page resolution          %8.3f s\n", resolution);
    std::printf("  download pacing ideal    %8.3f s\n", pacing);
    std::printf("  mencoder run directly    %8.3f s%s\n", encoder, rc == 0 ? "" : " (failed)");
    std::printf("  ratio end to end / parts %8.2f\n", endToEnd / parts);

    // 2. Event-loop delay while a download and then a conversion run: a 60 s clip served
    //    over loopback.
    {
        const fs::path folder = home / "long";
        fs::create_directories(folder);
        const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=25 "
                                 "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 60 -c:v flv1 -q:v 4 "
                                 "-c:a libmp3lame -ar 22050 '" + (folder / "long.flv").string() + "'";
        httplib::Server http;
        http.set_mount_point("/", folder.string());
        http.set_keep_alive_max_count(1);
        const int port = http.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { http.listen_after_bind(); });
        while (port > 0 && !http.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (std::system(make.c_str()) == 0 && port > 0) {
            fs::create_directories(home / "loop");
            Window w(home / "loop", 1);
            LoopDelayProbe probe;
            const auto start = Clock::now();
            w.AddFacts("http://127.0.0.1:" + std::to_string(port) + "/long.flv", "loop delay");
            WaitUntil([&] { return w.Done(); }, 300);
            std::printf("  messages:%s\n", w.Messages().c_str());
            std::printf("event loop during a download and a conversion of a 60 s clip (%.1f s)\n", Seconds(start));
            std::printf("  largest delay            %8lld ms (target < 50 ms)\n",
                        static_cast<long long>(probe.maxGapMs));
        }
        http.stop();
        serving.join();
    }

    // 3. Peak memory during big downloads: the growth must not follow the file size.
    const long sizes[] = {10'000'000, quick ? 20'000'000L : 100'000'000L};
    long growth[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        fs::create_directories(home / ("big" + std::to_string(i)));
        Window w(home / ("big" + std::to_string(i)), 0);
        RunLoopFor(200);
        ResetPeak();
        const long before = PeakKiB();
        const auto start = Clock::now();
        w.AddFacts(server.BaseUrl() + "/fault/body/" + std::to_string(sizes[i]), "big");
        WaitUntil([&] { return w.Done(); }, 600);
        growth[i] = PeakKiB() - before;
        std::printf("download of %ld MB: %.1f s, peak memory growth %ld KiB\n", sizes[i] / 1'000'000,
                    Seconds(start), growth[i]);
        fs::remove(home / ("big" + std::to_string(i)) / "big.flv");
    }
    // Growth below a page table's worth is noise: a ratio of such figures says nothing.
    if (growth[0] >= 1024)
        std::printf("  growth ratio big / small %8.2f (file ratio %.0f)\n",
                    static_cast<double>(growth[1]) / growth[0], static_cast<double>(sizes[1]) / sizes[0]);
    else
        std::printf("  growth big - small       %8ld KiB (file ratio %.0f; flat below 1 MiB)\n",
                    growth[1] - growth[0], static_cast<double>(sizes[1]) / sizes[0]);
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
