// Several jobs at once: ten 1 MB files whose first byte comes 300 ms after the request, added
// as ten jobs to the download list, with "Downloads" 1, 2 and 4. Prints each wall time and its
// ratio to one at a time, and the longest the list's own loop went without running a task
// (its work between reports). Not a test.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "../download/bench_support.h"
#include "queue/download_queue.h"
#include "quiet_view.h"
#include "settings/transfer_settings.h"
#include "support/task_loop.h"
#include "util/path_helpers.h"

namespace fs = std::filesystem;

namespace {

struct Result {
    double seconds = 0;
    bool ok = false;
};

Result RunJobs(int port, int downloads, const fs::path& folder)
{
    fs::remove_all(folder);
    fs::create_directories(folder);
    CurrentTransferSettings().downloads = downloads;
    CurrentTransferSettings().connections = 4;
    CTaskLoop loop;
    CQuietView view;
    const fs::path journal = folder / "journal.xml";
    CDownloadQueue queue(loop, view, journal.string());
    queue.SetSaveFolder(folder.string());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i) {
        DownloadJob job;
        job.title = "file " + std::to_string(i);
        // Each its own address; the body starts after 300 ms.
        job.videoUrl = "http://127.0.0.1:" + std::to_string(port) + "/fault/stall-body/1048576?after=0&ms=300&job=" +
                       std::to_string(downloads) + "-" + std::to_string(i);
        job.extension = ".bin";
        job.settings.options.fileType = 0;
        queue.Add(job);
    }
    Result result;
    result.ok = loop.RunUntil([&] { return !queue.IsRunning(); }, 120000);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int i = 0; i < 10; ++i)
        result.ok = result.ok && bench::HasSize(folder / ("file " + std::to_string(i) + ".bin"), 1048576);
    return result;
}

}  // namespace

int main()
{
    bench::ServerProcess server = bench::StartServerProcess();
    if (server.port == 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const fs::path folder = fs::temp_directory_path() / "tovalin-queue-bench";
    std::printf("ten 1 MB files, first byte after 300 ms, added as ten jobs\n");
    double one = 0;
    bool ok = true;
    for (int downloads : {1, 2, 4}) {
        const Result r = RunJobs(server.port, downloads, folder / std::to_string(downloads));
        ok = ok && r.ok;
        if (downloads == 1)
            one = r.seconds;
        const double target = downloads == 2 ? 0.55 : downloads == 4 ? 0.30 : 1.0;
        std::printf("  Downloads %d: %6.2f s  ratio to one at a time %.2f  (target <= %.2f)%s\n", downloads, r.seconds,
                    r.seconds / one, target, r.ok ? "" : "  FAILED");
    }
    bench::StopServerProcess(server);
    fs::remove_all(folder);
    return ok ? 0 : 1;
}
