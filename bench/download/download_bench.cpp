// download_bench [megabytes ...]: bodies (default 20 and 200 MB) served on loopback by a
// server in a child process, each fetched by the curl program, by CHttpClient and by
// CInternetDownload in the same run (best of three each). Prints every figure next to its
// target: wall time and CPU per MB against curl's, the downloader's progress reports in
// its busiest second, and peak resident memory from the smallest body to the largest.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "download/http_client.h"
#include "download/internet_download.h"
#include "fault_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::HasSize;
using bench::ResetPeak;
using bench::SelfCpu;
using bench::StatusMb;

constexpr int RUNS = 3;
constexpr double WALL_TARGET = 1.2;       // x curl
constexpr double CPU_TARGET = 1.0;        // x curl, per MB
constexpr int REPORTS_TARGET = 50;        // per second
constexpr double PEAK_GROWTH_TARGET = 4;  // MB more for the largest body than for the smallest

struct Measure {
    double wallSeconds = 1e9;
    double cpuSeconds = 1e9;
    double peakMb = 0;
    int reportsPerSecond = 0;  // the downloader's busiest second
    bool ok = true;

    void Keep(const Measure& run) {  // best of the runs; the worst peak
        wallSeconds = std::min(wallSeconds, run.wallSeconds);
        cpuSeconds = std::min(cpuSeconds, run.cpuSeconds);
        peakMb = std::max(peakMb, run.peakMb);
        reportsPerSecond = std::max(reportsPerSecond, run.reportsPerSecond);
        ok = ok && run.ok;
    }
};

struct Reports {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Clock::time_point> progress;
    int end = 0;
};

int OnNotify(int, int code, int, int, uint64_t, uint64_t, void* wnd) {
    auto* reports = static_cast<Reports*>(wnd);
    std::lock_guard<std::mutex> guard(reports->lock);
    if (code == DN_PROGRESS) reports->progress.push_back(Clock::now());
    if (code == DN_COMPLETE || code == DN_FAIL) {
        reports->end = code;
        reports->changed.notify_all();
    }
    return 0;
}

// Most reports within any one second.
int BusiestSecond(const std::vector<Clock::time_point>& times) {
    size_t most = 0;
    for (size_t first = 0, last = 0; last < times.size(); ++last) {
        while (times[last] - times[first] >= std::chrono::seconds(1)) ++first;
        most = std::max(most, last - first + 1);
    }
    return static_cast<int>(most);
}

Measure RunDownloader(const std::string& url, const fs::path& out, uint64_t size) {
    Measure m;
    Reports reports;
    CInternetDownload download;
    download.SetCallback(&OnNotify, &reports);
    download.m_nJobId = 1;
    ResetPeak();
    const double cpu = SelfCpu();
    const auto start = Clock::now();
    if (download.StartDownload(out.string(), url, 80, "GET")) {
        std::unique_lock<std::mutex> guard(reports.lock);
        reports.changed.wait(guard, [&] { return reports.end != 0; });
    }
    m.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.cpuSeconds = SelfCpu() - cpu;
    m.peakMb = StatusMb("VmHWM:");
    m.reportsPerSecond = BusiestSecond(reports.progress);
    m.ok = reports.end == DN_COMPLETE && HasSize(out, size);
    return m;
}

Measure RunClient(const std::string& url, const fs::path& out, uint64_t size) {
    Measure m;
    ResetPeak();
    const double cpu = SelfCpu();
    const auto start = Clock::now();
    std::string error;
    CHttpClient client;
    const int result = client.DownloadFile(url, "", nullptr, out.string(), &error, "GET", 80, "", "");
    m.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.cpuSeconds = SelfCpu() - cpu;
    m.peakMb = StatusMb("VmHWM:");
    m.ok = result == DOWNLOAD_OK && HasSize(out, size);
    if (!m.ok) std::printf("CHttpClient result %d %s\n", result, error.c_str());
    return m;
}

Measure RunCurl(const std::string& url, const fs::path& out, uint64_t size) {
    const bench::ProgramRun run = bench::RunProgram({"curl", "-s", "-o", out.string(), url});
    Measure m;
    m.wallSeconds = run.wallSeconds;
    m.cpuSeconds = run.cpuSeconds;
    m.peakMb = run.peakMb;
    m.ok = run.ok && HasSize(out, size);
    return m;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

struct SizeResult {
    double megabytes;
    Measure curl, client, downloader;
};

SizeResult RunSize(int port, const fs::path& dir, double megabytes) {
    const uint64_t size = static_cast<uint64_t>(megabytes * 1e6);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/fault/body/" + std::to_string(size);
    SizeResult r{megabytes, {}, {}, {}};
    const fs::path out = dir / "body.bin";
    for (int run = 0; run < RUNS; ++run) {  // interleaved, so a busy moment hits all three
        r.curl.Keep(RunCurl(url, out, size));
        fs::remove(out);
        r.client.Keep(RunClient(url, out, size));
        fs::remove(out);
        r.downloader.Keep(RunDownloader(url, out, size));
        fs::remove(out);
    }
    std::printf("\n%.0f MB body on loopback, best of %d runs each\n", megabytes, RUNS);
    std::printf("  %-18s %9s %9s %11s %9s %10s %s\n", "", "wall s", "x curl", "CPU s/MB", "x curl", "peak MB", "reports/s");
    for (const auto& [name, m] : {std::pair<const char*, const Measure&>{"curl -o", r.curl},
                                  {"CHttpClient", r.client},
                                  {"CInternetDownload", r.downloader}}) {
        std::printf("  %-18s %9.3f %9.2f %11.5f %9.2f %10.1f", name, m.wallSeconds, m.wallSeconds / r.curl.wallSeconds,
                    m.cpuSeconds / megabytes, m.cpuSeconds / r.curl.cpuSeconds, m.peakMb);
        if (&m == &r.downloader) std::printf(" %9d", m.reportsPerSecond);
        std::printf("%s\n", m.ok ? "" : "   FAILED");
    }
    for (const auto& [name, m] : {std::pair<const char*, const Measure&>{"CHttpClient", r.client},
                                  {"CInternetDownload", r.downloader}}) {
        const double wall = m.wallSeconds / r.curl.wallSeconds;
        const double cpu = m.cpuSeconds / r.curl.cpuSeconds;
        std::printf("  %-18s wall %.2f x curl (target <= %.1f: %s), CPU/MB %.2f x curl (target <= %.1f: %s)\n", name, wall,
                    WALL_TARGET, Verdict(wall <= WALL_TARGET), cpu, CPU_TARGET, Verdict(cpu <= CPU_TARGET));
    }
    std::printf("  CInternetDownload  progress reports in its busiest second %d (target <= %d: %s)\n",
                r.downloader.reportsPerSecond, REPORTS_TARGET, Verdict(r.downloader.reportsPerSecond <= REPORTS_TARGET));
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<double> sizes = bench::SizesFromArguments(argc, argv, {20, 200});

    // The server lives in a child process, so the figures below are the fetchers' own.
    bench::ServerProcess server = bench::StartServerProcess();
    const int port = server.port;
    if (port <= 0) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    const fs::path dir = fs::temp_directory_path() / ("download_bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf("this process's resident size before the runs %.1f MB\n", StatusMb("VmRSS:"));

    std::vector<SizeResult> results;
    for (double megabytes : sizes) results.push_back(RunSize(port, dir, megabytes));
    bool ok = true;
    for (const SizeResult& r : results) ok = ok && r.curl.ok && r.client.ok && r.downloader.ok;

    if (results.size() > 1) {
        const SizeResult& small = results.front();
        const SizeResult& large = results.back();
        std::printf("\npeak memory from %.0f MB to %.0f MB:\n", small.megabytes, large.megabytes);
        for (const auto& [name, a, b] :
             {std::tuple<const char*, double, double>{"CHttpClient", small.client.peakMb, large.client.peakMb},
              {"CInternetDownload", small.downloader.peakMb, large.downloader.peakMb}}) {
            std::printf("  %-18s %.1f MB -> %.1f MB, %+.1f MB (target flat, <= %+.0f MB: %s)\n", name, a, b, b - a,
                        PEAK_GROWTH_TARGET, Verdict(b - a <= PEAK_GROWTH_TARGET));
        }
    }

    bench::StopServerProcess(server);
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
