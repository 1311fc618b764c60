// Stream benchmark: an HLS stream of 200 segments of about 100 KB, each answered 40 ms after
// it is asked for, served over loopback (a CDN far away, in miniature). Wall time to an MP4:
//   CStreamFetch with 4 connections,
//   yt-dlp --concurrent-fragments 4 (skipped with a message when it is not installed),
//   ffmpeg -i URL -c copy (one request after another).
// Medians of alternating runs; prints the ratios (target: CStreamFetch <= 1.1 x yt-dlp). It
// passes or fails nothing.
//   stream_bench [runs]      (default 3)
//   STREAM_BENCH_SERVE=<seconds> stream_bench   only serves the stream for that long, to try
//                                               another client by hand
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "convert/encoder_install.h"
#include "convert/media_probe.h"
#include "convert/stream_fetch.h"
#include "tests/convert/convert_test_support.h"
#include "tools/sample-sites/faults/fault_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using convert_test::EventRecorder;

namespace {

constexpr int kSegments = 200;
constexpr auto kSegmentDelay = std::chrono::milliseconds(40);
constexpr int kConnections = 4;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

bool OnPath(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t begin = 0; begin <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', begin), dirs.size());
        if (access((dirs.substr(begin, end - begin) + "/" + program).c_str(), X_OK) == 0)
            return true;
        begin = end + 1;
    }
    return false;
}

// The output of a run: a playable file of the stream's length, or a message.
bool Plays(const std::string& path, double seconds, const char* who)
{
    const MediaProbe probe = ProbeMedia(path);
    if (probe.videoCodec.empty() || probe.durationSeconds < seconds - 2) {
        std::printf("%s: the output does not play (%.1f s of %.1f)\n", who, probe.durationSeconds, seconds);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path dir = fs::temp_directory_path() / ("tovalin-stream-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "stream");

    // 200 one-second segments; noise keeps the encoder at the asked rate (~100 KB each).
    std::printf("making the stream...\n");
    if (convert_test::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=640x360:rate=25,noise=alls=30:allf=t", "-t",
                                  std::to_string(kSegments), "-c:v", "libx264", "-preset", "ultrafast", "-b:v",
                                  "800k", "-maxrate", "800k", "-bufsize", "800k", "-g", "25", "-f", "hls",
                                  "-hls_time", "1", "-hls_playlist_type", "vod", "-hls_segment_filename",
                                  (dir / "stream" / "s%03d.ts").string(), (dir / "stream" / "index.m3u8").string()}) !=
        0) {
        std::printf("ffmpeg could not make the stream\n");
        return 1;
    }
    // Served from memory, each segment after its delay.
    std::map<std::string, std::string> files;
    uintmax_t bytes = 0;
    int segments = 0;
    for (const auto& entry : fs::directory_iterator(dir / "stream")) {
        files["/" + entry.path().filename().string()] = convert_test::ReadFile(entry.path().string());
        if (entry.path().extension() == ".ts") {
            bytes += entry.file_size();
            ++segments;
        }
    }
    std::printf("%d segments, %.0f KB each on average, %lld ms before each answer\n", segments,
                segments ? bytes / 1024.0 / segments : 0.0, static_cast<long long>(kSegmentDelay.count()));
    sample_sites::FaultServer server;
    server.server().Get("/(.+)", [&](const httplib::Request& req, httplib::Response& res) {
        const auto found = files.find(req.path);
        if (found == files.end()) {
            res.status = 404;
            return;
        }
        const bool segment = req.path.ends_with(".ts");
        if (segment)
            std::this_thread::sleep_for(kSegmentDelay);
        res.set_content(found->second, segment ? "video/mp2t" : "application/vnd.apple.mpegurl");
    });
    if (!server.Start()) {
        std::printf("the server did not start\n");
        return 1;
    }
    const std::string url = server.Url("/index.m3u8");
    if (std::getenv("STREAM_BENCH_SERVE")) {
        std::printf("serving %s\n", url.c_str());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(std::atoi(std::getenv("STREAM_BENCH_SERVE"))));
        return 0;
    }
    const double seconds = kSegments;

    const bool ytdlp = OnPath("yt-dlp");
    if (!ytdlp)
        std::printf("yt-dlp is not installed: its row is skipped (apt-get install yt-dlp)\n");
    const std::string ffmpeg = FindFfmpegProgram();

    std::vector<double> ours, segmentsPhase, theirs, plain;
    for (int run = 0; run < runs; ++run) {
        {
            const std::string out = (dir / "ours.mp4").string();
            EventRecorder recorder;
            CStreamFetch fetch;
            recorder.Attach(fetch);
            fetch.SetConnections(kConnections);
            const auto t0 = Clock::now();
            // When the segments are in (90 %): the rest is ffmpeg's join.
            std::atomic<double> fetched{0};
            recorder.onProgress = [&](const ConvertEvent& e) {
                if (e.value >= 90 && fetched == 0)
                    fetched = Seconds(t0);
                return 0;
            };
            if (fetch.Start(url, out) != out || !recorder.WaitForEndAfter(0, std::chrono::seconds(600)) ||
                recorder.Events().back().state != CONVERT_IDLE) {
                std::printf("CStreamFetch failed: %s\n", fetch.FailureText().c_str());
                return 1;
            }
            ours.push_back(Seconds(t0));
            segmentsPhase.push_back(fetched);
            if (!Plays(out, seconds, "CStreamFetch"))
                return 1;
            fs::remove(out);
        }
        if (ytdlp) {
            const std::string out = (dir / "ytdlp.mp4").string();
            const auto t0 = Clock::now();
            const int status = convert_test::RunProgram({"yt-dlp", "--quiet", "--no-warnings", "--no-progress",
                                                         "--no-cache-dir", "--no-part", "--concurrent-fragments",
                                                         std::to_string(kConnections), "-o", out, url});
            theirs.push_back(Seconds(t0));
            if (status != 0 || !Plays(out, seconds, "yt-dlp"))
                return 1;
            fs::remove(out);
        }
        {
            const std::string out = (dir / "ffmpeg.mp4").string();
            const auto t0 = Clock::now();
            const int status = convert_test::RunProgram(
                {ffmpeg, "-v", "error", "-y", "-i", url, "-c", "copy", "-f", "mp4", out});
            plain.push_back(Seconds(t0));
            if (status != 0 || !Plays(out, seconds, "ffmpeg"))
                return 1;
            fs::remove(out);
        }
    }
    server.Stop();
    fs::remove_all(dir);

    const double mine = Median(ours);
    std::printf("\nHLS stream, %d segments, medians of %d runs:\n", segments, runs);
    std::printf("  CStreamFetch, %d connections   %7.2f s (segments in after %.2f s)\n", kConnections, mine,
                Median(segmentsPhase));
    if (ytdlp)
        std::printf("  yt-dlp --concurrent-fragments %d %7.2f s\n", kConnections, Median(theirs));
    std::printf("  ffmpeg -i URL -c copy           %7.2f s\n", Median(plain));
    if (ytdlp)
        std::printf("  CStreamFetch / yt-dlp  = %.2f (target <= 1.10)\n", mine / Median(theirs));
    std::printf("  CStreamFetch / ffmpeg  = %.2f\n", mine / Median(plain));
    return 0;
}
