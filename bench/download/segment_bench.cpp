// download_segment_bench [megabytes ...]: a CDN imitation on loopback (a server in a child
// process; each answer capped at 4 MB/s, ranges accepted) serves a file of each size
// (default 16 and 64 MB), fetched in the same run by CInternetDownload over 4 connections
// and over 1, as a job of the download list, by "tovalin --get" from a page that plays it
// (the program's start and the page's load included), by "aria2c -x4 -s4" and by
// "curl -o" (rows skipped when the program is missing). Best of two runs each. Prints wall
// time with its ratios (targets: 4 connections, the list and --get <= 1.1 x aria2c; 4
// connections >= 3.5 x faster than 1), CPU per MB against curl, and peak resident memory
// from the smallest size to the largest. Not a test.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "../queue/quiet_view.h"
#include "bench_support.h"
#include "download/internet_download.h"
#include "queue/download_queue.h"
#include "settings/transfer_settings.h"
#include "support/task_loop.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int RUNS = 2;
constexpr int CAP_KB = 4096;             // per answer, as a CDN caps a connection
constexpr double ARIA_TARGET = 1.1;      // x aria2c
constexpr double SPEEDUP_TARGET = 3.5;   // x one connection
constexpr double CPU_TARGET = 1.0;       // x curl, per MB
constexpr double PEAK_GROWTH_TARGET = 4; // MB more for the largest file than for the smallest

struct Measure {
    double wallSeconds = 1e9;
    double cpuSeconds = 1e9;
    double peakMb = 0;
    bool ok = true;
    bool ran = false;

    void Keep(const Measure& run) {  // best of the runs; the worst peak
        wallSeconds = std::min(wallSeconds, run.wallSeconds);
        cpuSeconds = std::min(cpuSeconds, run.cpuSeconds);
        peakMb = std::max(peakMb, run.peakMb);
        ok = ok && run.ok;
        ran = true;
    }
};

struct Ending {
    std::mutex lock;
    std::condition_variable changed;
    int code = 0;
};

int OnNotify(int, int code, int, int, uint64_t, uint64_t, void* wnd) {
    auto* ending = static_cast<Ending*>(wnd);
    if (code == DN_COMPLETE || code == DN_FAIL) {
        std::lock_guard<std::mutex> guard(ending->lock);
        ending->code = code;
        ending->changed.notify_all();
    }
    return 0;
}

Measure RunDownloader(int connections, const std::string& url, const fs::path& out, uint64_t size) {
    Measure m;
    Ending ending;
    CInternetDownload download;
    download.SetCallback(&OnNotify, &ending);
    download.SetConnections(connections);
    bench::ResetPeak();
    const double cpu = bench::SelfCpu();
    const auto start = Clock::now();
    if (download.StartDownload(out.string(), url, 80, "GET")) {
        std::unique_lock<std::mutex> guard(ending.lock);
        ending.changed.wait(guard, [&] { return ending.code != 0; });
    }
    m.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.cpuSeconds = bench::SelfCpu() - cpu;
    m.peakMb = bench::StatusMb("VmHWM:");
    m.ok = ending.code == DN_COMPLETE && bench::HasSize(out, size);
    return m;
}

// The same file as the one job of a download list (its loop, journal and reports included).
Measure RunListJob(const std::string& url, const fs::path& dir, uint64_t size) {
    const fs::path folder = dir / "list";
    fs::create_directories(folder);
    CurrentTransferSettings().downloads = 1;
    CurrentTransferSettings().connections = 4;
    Measure m;
    {
        CTaskLoop loop;
        CQuietView view;
        CDownloadQueue queue(loop, view, (dir / "journal.xml").string());
        queue.SetSaveFolder(folder.string());
        DownloadJob job;
        job.title = "file";
        job.videoUrl = url;
        job.extension = ".bin";
        job.settings.options.fileType = 0;  // kept as it is
        bench::ResetPeak();
        const double cpu = bench::SelfCpu();
        const auto start = Clock::now();
        queue.Add(job);
        m.ok = loop.RunUntil([&] { return !queue.IsRunning(); }, 600000);
        m.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        m.cpuSeconds = bench::SelfCpu() - cpu;
        m.peakMb = bench::StatusMb("VmHWM:");
    }
    m.ok = m.ok && bench::HasSize(folder / "file.bin", size);
    fs::remove_all(folder);
    fs::remove(dir / "journal.xml");
    return m;
}

#ifdef TOVALIN_PROGRAM
// "tovalin --get" on a page whose <video> plays the file, with folders of its own; the
// saved file is the one file in a fresh folder.
Measure RunGet(int port, const std::string& path, const fs::path& dir, uint64_t size) {
    const fs::path folder = dir / "get";
    fs::create_directories(folder);
    std::string src;  // the path as a query value
    for (const char c : path) src += c == '?' ? "%3F" : c == '=' ? "%3D" : std::string(1, c);
    const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/fault/video-page?src=" + src;
    const bench::ProgramRun run = bench::RunProgram({TOVALIN_PROGRAM, "--get", page, "--to", folder.string()});
    Measure m;
    m.wallSeconds = run.wallSeconds;
    m.cpuSeconds = run.cpuSeconds;
    m.peakMb = run.peakMb;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    m.ok = run.ok && files.size() == 1 && bench::HasSize(files.front(), size);
    fs::remove_all(folder);
    return m;
}
#endif

Measure RunTool(const std::vector<std::string>& argv, const fs::path& out, uint64_t size) {
    const bench::ProgramRun run = bench::RunProgram(argv);
    Measure m;
    m.wallSeconds = run.wallSeconds;
    m.cpuSeconds = run.cpuSeconds;
    m.peakMb = run.peakMb;
    m.ok = run.ok && bench::HasSize(out, size);
    return m;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

using Results = std::map<std::string, Measure>;

Results RunSize(int port, const fs::path& dir, double megabytes, bool aria, bool curl) {
    const uint64_t size = static_cast<uint64_t>(megabytes * 1024 * 1024);
    const std::string path = "/fault/file/" + std::to_string(size) + "?rate=" + std::to_string(CAP_KB);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    const fs::path out = dir / "file.bin";
    Results r;
    for (int run = 0; run < RUNS; ++run) {  // interleaved, so a busy moment hits all
        r["Tovalin, 4 connections"].Keep(RunDownloader(4, url, out, size));
        fs::remove(out);
        r["Tovalin, 1 connection"].Keep(RunDownloader(1, url, out, size));
        fs::remove(out);
        r["Tovalin, list job"].Keep(RunListJob(url, dir, size));
#ifdef TOVALIN_PROGRAM
        r["tovalin --get"].Keep(RunGet(port, path, dir, size));
#endif
        if (aria) {
            // Pieces down to 1 MiB, as ours (aria2's default keeps 20 MiB whole).
            r["aria2c -x4 -s4"].Keep(RunTool({"aria2c", "-x4", "-s4", "--min-split-size=1M", "--file-allocation=none",
                                              "--allow-overwrite=true", "--quiet", "-d", dir.string(), "-o",
                                              out.filename().string(), url},
                                             out, size));
            fs::remove(out);
        }
        if (curl) {
            r["curl -o"].Keep(RunTool({"curl", "-s", "-o", out.string(), url}, out, size));
            fs::remove(out);
        }
    }
    std::printf("\n%.0f MB, each connection capped at %d KB/s, best of %d runs\n", megabytes, CAP_KB, RUNS);
    std::printf("  %-24s %9s %10s %10s %s\n", "", "wall s", "CPU s/MB", "peak MB", "");
    for (const auto& [name, m] : r)
        std::printf("  %-24s %9.3f %10.5f %10.1f%s\n", name.c_str(), m.wallSeconds, m.cpuSeconds / megabytes, m.peakMb,
                    m.ok ? "" : "   FAILED");
    const Measure& four = r["Tovalin, 4 connections"];
    const Measure& one = r["Tovalin, 1 connection"];
    const double speedup = one.wallSeconds / four.wallSeconds;
    std::printf("  4 connections: %.2f x faster than 1 (target >= %.1f: %s)\n", speedup, SPEEDUP_TARGET,
                Verdict(speedup >= SPEEDUP_TARGET));
    if (aria) {
        for (const char* name : {"Tovalin, 4 connections", "Tovalin, list job", "tovalin --get"}) {
            if (!r.count(name))
                continue;  // built without the program
            const double ratio = r[name].wallSeconds / r["aria2c -x4 -s4"].wallSeconds;
            std::printf("  %s: %.2f x aria2c's time (target <= %.1f: %s)\n", name, ratio, ARIA_TARGET,
                        Verdict(ratio <= ARIA_TARGET));
        }
    } else {
        std::printf("  aria2c: not installed, row skipped\n");
    }
    if (const auto get = r.find("tovalin --get"); get != r.end() && get->second.ok) {
        std::printf("  tovalin --get: %.2f s more than the download alone (the program's start, its browser engine"
                    " and the page's load)\n", get->second.wallSeconds - four.wallSeconds);
    }
    if (curl) {
        const Measure& c = r["curl -o"];
        for (const auto& [name, m] : {std::pair<const char*, const Measure&>{"4 connections", four}, {"1 connection", one}}) {
            const double cpu = m.cpuSeconds / c.cpuSeconds;
            std::printf("  %s: CPU per MB %.2f x curl's (target <= %.1f: %s)\n", name, cpu, CPU_TARGET,
                        Verdict(cpu <= CPU_TARGET));
        }
    } else {
        std::printf("  curl: not installed, row skipped\n");
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<double> sizes = bench::SizesFromArguments(argc, argv, {16, 64});
    bench::ServerProcess server = bench::StartServerProcess();
    if (server.port <= 0) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    const bool aria = bench::HasProgram("aria2c");
    const bool curl = bench::HasProgram("curl");
    const fs::path dir = fs::temp_directory_path() / ("download_segment_bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    // The list and --get keep their settings, cache and browser profile here, not the user's.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        ::setenv(name, (dir / name).c_str(), 1);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);  // as the tests run it, root included
    std::printf("this process's resident size before the runs %.1f MB\n", bench::StatusMb("VmRSS:"));

    std::vector<std::pair<double, Results>> results;
    for (const double megabytes : sizes) results.emplace_back(megabytes, RunSize(server.port, dir, megabytes, aria, curl));
    bool ok = true;
    for (const auto& [megabytes, r] : results)
        for (const auto& [name, m] : r) ok = ok && m.ok;

    if (results.size() > 1) {
        auto& [smallMb, small] = results.front();
        auto& [largeMb, large] = results.back();
        std::printf("\npeak memory from %.0f MB to %.0f MB:\n", smallMb, largeMb);
        for (const auto& [name, m] : large) {
            const double a = small[name].peakMb;
            std::printf("  %-24s %.1f MB -> %.1f MB, %+.1f MB (target flat, <= %+.0f MB: %s)\n", name.c_str(), a,
                        m.peakMb, m.peakMb - a, PEAK_GROWTH_TARGET, Verdict(m.peakMb - a <= PEAK_GROWTH_TARGET));
        }
    }
    bench::StopServerProcess(server);
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
