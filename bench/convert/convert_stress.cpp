// Stress run: the same clip converted many times by the real encoder through CVideoConverter
// while other processes keep both cores busy, so the converter's readers fall behind and get
// several status lines per chunk. Every run must finish with 100 %. Prints the figures; the
// exit status is 1 when a run did not.
//   convert_stress [runs]      (default 40)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "convert/encode_profiles.h"
#include "convert/video_converter.h"
#include "tests/convert/convert_test_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A process that only burns CPU, at normal priority (the encoder runs below it).
pid_t StartLoad()
{
    char program[] = "yes";
    char* argv[] = {program, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const convert_test::ScratchFolder scratch("convert-stress");
    const fs::path dir = scratch.Path();
    const std::string clip = (dir / "clip.flv").string();
    if (!convert_test::MakeClip(clip, 3.0)) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    std::vector<pid_t> load;
    for (unsigned i = 0; i < cores; ++i)
        load.push_back(StartLoad());

    convert_test::EventRecorder recorder;
    CVideoConverter converter;
    converter.SetWorkFolder(dir.string());
    recorder.Attach(converter);
    EncodeOptions options;  // "Z10"
    const ConvertRequest request = FillConvertRequest(options, (dir / "out").string(), clip);

    std::map<std::string, int> outcomes;
    int finishedAt100 = 0;
    double longest = 0;
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) {
        const size_t before = recorder.Count();
        const auto t0 = Clock::now();
        const std::string output = converter.Convert(request);
        const bool ended =
            !output.empty() && recorder.WaitForEndAfter(before, std::chrono::seconds(300));
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - t0).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto events = recorder.Events();
        std::string outcome = ended ? "no end event" : "did not start or hung";
        for (size_t k = before; k < events.size(); ++k) {
            const ConvertEvent& e = events[k];
            if (e.state == CONVERT_FINISHED || e.state == CONVERT_FAILED)
                outcome = "state " + std::to_string(e.state) + " code " + std::to_string(e.code) +
                          (e.state == CONVERT_FINISHED ? " at " + std::to_string(e.value) + " %" : "");
            if (e.state == CONVERT_FINISHED && e.code == CE_OK && e.value == 100)
                ++finishedAt100;
        }
        ++outcomes[outcome];
        if (!output.empty())
            fs::remove(output);
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    for (pid_t pid : load) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::printf("stress: %d conversions of a 3 s clip (preset Z10) with %u CPU-bound processes"
                " loading the cores\n", runs, cores);
    std::printf("  finished with 100 %%: %d of %d\n", finishedAt100, runs);
    for (const auto& [outcome, count] : outcomes)
        std::printf("  %-32s %d\n", outcome.c_str(), count);
    std::printf("  wall time %.1f s, longest conversion %.2f s\n", total, longest);
    return finishedAt100 == runs ? 0 : 1;
}
