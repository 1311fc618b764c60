// download_event_loop_bench: how long a window's event loop can go unserved because of a
// download. A 1 ms timer ticks in a Qt event loop while CInternetDownload, driven from
// that loop as the window drives it, meets loopback servers that stall their headers, drip
// header lines, and drip a body, and while StopDownload(false) stops each. Each case runs
// three times; prints the largest gap between ticks (the median run's, target under 50 ms,
// and the worst run's) beside the idle loop's, which shows what the machine's load adds.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "download/internet_download.h"
#include "fault_server.h"
#include "raw_reply_server.h"

namespace fs = std::filesystem;

namespace {

constexpr double TARGET_MS = 50;
constexpr int RUNS = 3;

// Largest gap between ticks of a 1 ms timer since the last Reset.
class GapMeter {
public:
    GapMeter() {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.start();
    }
    void Reset() {
        m_last = m_clock.nsecsElapsed();
        m_largest = 0;
    }
    void Tick() {
        const qint64 now = m_clock.nsecsElapsed();
        m_largest = std::max(m_largest, now - m_last);
        m_last = now;
    }
    double LargestMs() {
        Tick();  // a gap still open counts too
        return static_cast<double>(m_largest) / 1e6;
    }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_largest = 0;
};

void RunLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The reports reach the loop as posted calls, as they reach the window.
int reportsHandled = 0;
int OnNotify(int, int, int, int, uint64_t, uint64_t, void*) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { ++reportsHandled; }, Qt::QueuedConnection);
    return 0;
}

double MsSince(const QElapsedTimer& timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e6; }

struct Gaps {
    double median = 0;
    double worst = 0;
};

template <class Run>
Gaps Repeat(Run run) {
    double largest[RUNS];
    for (double& ms : largest) ms = run();
    std::sort(largest, largest + RUNS);
    return {largest[RUNS / 2], largest[RUNS - 1]};
}

// One download started, left running and stopped from the loop; the loop's largest gap.
double RunOnce(const std::string& url, const fs::path& out, GapMeter& meter, double& callMs) {
    CInternetDownload download;
    download.SetCallback(&OnNotify, nullptr);
    download.SetPendingEventsProc([] { QCoreApplication::processEvents(); });
    RunLoopFor(100);
    meter.Reset();
    QElapsedTimer call;
    call.start();
    if (!download.StartDownload(out.string(), url, 80, "GET")) std::printf("  StartDownload failed for %s\n", url.c_str());
    callMs = std::max(callMs, MsSince(call));
    RunLoopFor(1500);
    call.restart();
    download.StopDownload(false);
    callMs = std::max(callMs, MsSince(call));
    RunLoopFor(100);
    return meter.LargestMs();
}

bool Measure(const char* name, const std::string& url, const fs::path& out, GapMeter& meter) {
    reportsHandled = 0;
    double callMs = 0;
    const Gaps gaps = Repeat([&] { return RunOnce(url, out, meter, callMs); });
    const bool met = gaps.median < TARGET_MS;
    std::printf("  %-22s %8.1f ms (target < %.0f: %s) %8.1f ms   longest StartDownload/StopDownload call %.1f ms, "
                "%d reports handled\n",
                name, gaps.median, TARGET_MS, met ? "met" : "MISSED", gaps.worst, callMs, reportsHandled);
    return met;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    sample_sites::FaultServer faults;
    sample_sites::RawReplyServer drippingHeaders(sample_sites::HeaderLinesReply(60) + "\r\n", 200);
    if (!faults.Start() || !drippingHeaders.Start()) {
        std::fprintf(stderr, "servers did not start\n");
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / ("download_event_loop_bench." + std::to_string(QCoreApplication::applicationPid()));
    fs::create_directories(dir);

    GapMeter meter;
    std::printf("largest gap of an event loop with a 1 ms timer; each case %d times: start, 1.5 s running, stop\n", RUNS);
    std::printf("  %-22s %8s %23s %8s\n", "", "median", "", "worst");
    const Gaps idle = Repeat([&] {
        RunLoopFor(100);
        meter.Reset();
        RunLoopFor(1700);
        return meter.LargestMs();
    });
    std::printf("  %-22s %8.1f ms %23s %8.1f ms\n", "idle loop", idle.median, "", idle.worst);
    bool met = true;
    met &= Measure("headers stalled", faults.Url("/fault/stall-headers?ms=60000"), dir / "a", meter);
    met &= Measure("header lines dripping", drippingHeaders.Url("/x"), dir / "b", meter);
    met &= Measure("body dripping", faults.Url("/fault/drip/100000?ms=20"), dir / "c", meter);
    met &= Measure("body at line speed", faults.Url("/fault/body/200000000"), dir / "d", meter);

    drippingHeaders.Stop();
    faults.Stop();
    fs::remove_all(dir);
    return met ? 0 : 1;
}
