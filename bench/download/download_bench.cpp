// download_bench [megabytes]: one body (default 20 MB) served on loopback by a server in a
// child process, fetched by CInternetDownload, by CHttpClient and by the curl program.
// Prints each one's wall time against the pacing ideal (size / 2.56 MB/s for the
// downloader's 51,200 bytes per 20 ms, size / 5.12 MB/s for the client's per 10 ms),
// CPU seconds per MB and peak resident memory, and the ratios to curl.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "download/http_client.h"
#include "download/internet_download.h"
#include "fault_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Measure {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peakMb = 0;
    bool ok = false;
};

double CpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double SelfCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return CpuSeconds(u);
}

// Resets the peak resident set of this process (Linux clear_refs 5).
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double StatusMb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024.0;
    return 0;
}
double PeakMb() { return StatusMb("VmHWM:"); }

struct Done {
    std::mutex lock;
    std::condition_variable changed;
    int code = 0;
};

int OnNotify(int, int code, int, int, uint32_t, uint32_t, void* wnd) {
    auto* done = static_cast<Done*>(wnd);
    if (code == DN_COMPLETE || code == DN_FAIL) {
        std::lock_guard<std::mutex> guard(done->lock);
        done->code = code;
        done->changed.notify_all();
    }
    return 0;
}

Measure RunDownloader(const std::string& url, const fs::path& out, uint64_t size) {
    Measure m;
    Done done;
    CInternetDownload download;
    download.SetCallback(&OnNotify, &done);
    download.m_nJobId = 1;
    ResetPeak();
    const double cpu = SelfCpu();
    const auto start = Clock::now();
    if (download.StartDownload(out.string(), url, 80, "GET")) {
        std::unique_lock<std::mutex> guard(done.lock);
        done.changed.wait(guard, [&] { return done.code != 0; });
    }
    m.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.cpuSeconds = SelfCpu() - cpu;
    m.peakMb = PeakMb();
    m.ok = done.code == DN_COMPLETE && fs::file_size(out) == size;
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
    m.peakMb = PeakMb();
    m.ok = result == DOWNLOAD_OK && fs::file_size(out) == size;
    if (!m.ok) std::printf("CHttpClient result %d %s\n", result, error.c_str());
    return m;
}

Measure RunCurl(const std::string& url, const fs::path& out, uint64_t size) {
    Measure m;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("curl", "curl", "-s", "-o", out.c_str(), url.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    m.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.cpuSeconds = CpuSeconds(u);
    m.peakMb = static_cast<double>(u.ru_maxrss) / 1024.0;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::file_size(out) == size;
    return m;
}

void Print(const char* name, const Measure& m, double ideal, const char* idealText, double megabytes) {
    std::printf("%-18s wall %7.3f s", name, m.wallSeconds);
    if (ideal > 0) std::printf("  ideal %6.3f s (%s)  wall/ideal %.3f", ideal, idealText, m.wallSeconds / ideal);
    std::printf("\n%-18s CPU %.3f s = %.5f s/MB   peak RSS %.1f MB%s\n", "", m.cpuSeconds, m.cpuSeconds / megabytes,
                m.peakMb, m.ok ? "" : "   FAILED");
}

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 20.0;
    const uint64_t size = static_cast<uint64_t>(megabytes * 1e6);

    // The server lives in a child process, so the figures below are the fetchers' own.
    int portPipe[2];
    if (pipe(portPipe) != 0) return 1;
    const pid_t server = fork();
    if (server == 0) {
        close(portPipe[0]);
        sample_sites::FaultServer faults;
        int port = faults.Start() ? faults.port() : 0;
        if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(1);
        pause();  // until the parent ends us
        _exit(0);
    }
    close(portPipe[1]);
    int port = 0;
    if (read(portPipe[0], &port, sizeof port) != sizeof port || port <= 0) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/fault/body/" + std::to_string(size);
    const fs::path dir = fs::temp_directory_path() / ("download_bench." + std::to_string(getpid()));
    fs::create_directories(dir);

    std::printf("body %llu bytes (%.1f MB) on loopback; this process's resident size before the runs %.1f MB\n",
                static_cast<unsigned long long>(size), megabytes, StatusMb("VmRSS:"));
    const double downloaderIdeal = static_cast<double>(size) / 2.56e6;
    const double clientIdeal = static_cast<double>(size) / 5.12e6;
    const Measure curl = RunCurl(url, dir / "curl.bin", size);
    const Measure client = RunClient(url, dir / "client.bin", size);
    const Measure downloader = RunDownloader(url, dir / "download.bin", size);

    Print("CInternetDownload", downloader, downloaderIdeal, "size / 2.56 MB/s", megabytes);
    Print("CHttpClient", client, clientIdeal, "size / 5.12 MB/s", megabytes);
    Print("curl program", curl, 0, "", megabytes);
    std::printf("ratios to curl      CPU/MB: CInternetDownload %.2f, CHttpClient %.2f;"
                "  peak RSS: %.2f, %.2f\n",
                downloader.cpuSeconds / curl.cpuSeconds, client.cpuSeconds / curl.cpuSeconds,
                downloader.peakMb / curl.peakMb, client.peakMb / curl.peakMb);
    std::printf("targets             wall/ideal <= 1.05: %s, %s;  CPU/MB <= curl: %s, %s\n",
                downloader.wallSeconds / downloaderIdeal <= 1.05 ? "met" : "MISSED",
                client.wallSeconds / clientIdeal <= 1.05 ? "met" : "MISSED",
                downloader.cpuSeconds <= curl.cpuSeconds ? "met" : "MISSED",
                client.cpuSeconds <= curl.cpuSeconds ? "met" : "MISSED");

    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    fs::remove_all(dir);
    return downloader.ok && client.ok && curl.ok ? 0 : 1;
}
