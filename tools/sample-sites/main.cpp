// sample-sites: the four sample services on a loopback port, for the demo and manual tests.
//   sample-sites --port N [--clips DIR] [--log]
// Prints the port it listens on (alone on the first line of standard output) and serves until
// interrupted. --port 0 picks a free port. Clips are made with ffmpeg on first use, in DIR
// (kept between runs) or in a temporary folder removed at exit. --log writes every request
// with the headers a CDN looks at, and every answer of the CDN routes, to standard error.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "tools/sample-sites/sample_site_server.h"

namespace {

int Usage(const char* why)
{
    if (why)
        std::fprintf(stderr, "sample-sites: %s\n", why);
    std::fprintf(stderr, "usage: sample-sites --port N [--clips DIR] [--log]\n");
    return 2;
}

// Writes the requests and CDN answers that came after the ones already written.
void WriteLog(CSampleSiteServer& server, std::size_t& requests, std::size_t& answers)
{
    const std::vector<sample_sites::LoggedRequest> entries = server.LoggedRequests();
    for (; requests < entries.size(); ++requests) {
        const sample_sites::LoggedRequest& entry = entries[requests];
        std::string line = entry.method + " " + entry.target;
        for (const char* name : {"User-Agent", "Referer", "Cookie", "Range", "If-Range"}) {
            const std::string value = entry.Header(name);
            if (!value.empty())
                line += std::string(" | ") + name + ": " + value;
        }
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    const std::vector<CdnAnswer> cdn = server.Cdn().Answers();
    for (; answers < cdn.size(); ++answers) {
        const CdnAnswer& answer = cdn[answers];
        std::fprintf(stderr, "  cdn %d%s%s for %s%s%s\n", answer.status, answer.reason.empty() ? "" : " ",
                     answer.reason.c_str(), answer.target.c_str(), answer.location.empty() ? "" : " -> ",
                     answer.location.c_str());
    }
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv)
{
    int port = -1;
    std::string clips;
    bool log = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage(nullptr);
            return 0;
        }
        if ((arg == "--port" || arg == "--clips") && i + 1 >= argc)
            return Usage(("missing value after " + arg).c_str());
        if (arg == "--port") {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || value < 0 || value > 65535)
                return Usage("the port must be a number from 0 to 65535");
            port = static_cast<int>(value);
        } else if (arg == "--clips") {
            clips = argv[++i];
        } else if (arg == "--log") {
            log = true;
        } else {
            return Usage(("unknown argument " + arg).c_str());
        }
    }
    if (port < 0)
        return Usage("--port is required");

    // Interrupts are taken by sigwait below, not by the server's threads.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    CSampleSiteServer server(clips);
    std::string error;
    if (!server.Start(port, &error)) {
        std::fprintf(stderr, "sample-sites: %s\n", error.c_str());
        return 1;
    }
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    std::fprintf(stderr, "sample-sites: serving %s/ (clips in %s); Ctrl+C ends\n",
                 server.BaseUrl().c_str(), server.ClipFolder().c_str());

    std::size_t requests = 0, answers = 0;
    const timespec pollEvery{0, 200 * 1000 * 1000};
    while (sigtimedwait(&signals, nullptr, log ? &pollEvery : nullptr) < 0) {
        if (log)
            WriteLog(server, requests, answers);
    }
    server.Stop();
    return 0;
}
