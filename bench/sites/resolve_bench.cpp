// `tovalin --resolve URL` next to a bare program that loads the same page in a plain
// QWebEngineView (bare_page_load), both as processes from start to exit, in alternation on
// sample pages of each rule (target ratio <= 1.3). Prints figures; asserts nothing.
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/sample-sites/sample_site_server.h"
#include "tools/sample-sites/sample_web_pages.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs a program to its end with its output discarded; wall time in ms, or -1.
double RunMs(const std::string& program, const std::vector<std::string>& args, int& exitCode)
{
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::string bare = (self / "bare_page_load").string();
    const std::string tovalin = argc > 1 ? argv[1] : (self.parent_path().parent_path() / "app" / "tovalin").string();
    CSampleSiteServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "cannot start the sample services\n");
        return 1;
    }
    // A private configuration whose "Sites" hosts point at the sample services.
    const std::filesystem::path home = std::filesystem::temp_directory_path() / ("tovalin-resolve-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(home / "config" / "tovalin");
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    {
        const std::string host = server.HostPort();
        std::ofstream out(home / "config" / "tovalin" / "data.xml");
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Root><MainConfig/><Sites>"
            << "<MNCastHost>" << host << "</MNCastHost><DaumHost>" << host << "</DaumHost>"
            << "<DaumLocationHost>" << host << "</DaumLocationHost><AnduHost>" << host << "</AnduHost>"
            << "<YouTubeHost>" << host << "</YouTubeHost></Sites></Root>\n";
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);

    const std::vector<std::string> paths = {"/web/video", "/web/json-ld", "/web/hls-player", "/watch?v=kR9xQz1Abc0",
                                            "/mncast/cast/1001"};
    int code = 0;
    RunMs(bare, {server.BaseUrl() + "/web/media/clip.mp4"}, code);  // media made before timing
    const int rounds = 5;
    std::printf("tovalin --resolve against a bare QWebEngineView program, process start to exit,\n"
                "median of %d runs in alternation\n", rounds);
    std::printf("%-24s %12s %12s %7s\n", "page", "resolve ms", "bare ms", "ratio");
    double oursTotal = 0, bareTotal = 0;
    for (const std::string& path : paths) {
        std::vector<double> ours, plain;
        int resolveCode = -1;
        for (int i = 0; i < rounds; ++i) {
            ours.push_back(RunMs(tovalin, {"--resolve", server.BaseUrl() + path}, resolveCode));
            plain.push_back(RunMs(bare, {server.BaseUrl() + path}, code));
        }
        oursTotal += Median(ours);
        bareTotal += Median(plain);
        std::printf("%-24s %12.0f %12.0f %7.2f%s\n", path.c_str(), Median(ours), Median(plain),
                    Median(ours) / Median(plain), resolveCode == 0 ? "" : "  (resolve did not find it!)");
    }
    std::printf("all: resolve %.0f ms, bare %.0f ms, ratio %.2f (target <= 1.3)\n", oursTotal, bareTotal,
                oursTotal / bareTotal);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return 0;
}
