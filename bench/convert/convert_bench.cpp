// Conversion benchmark on a 60-second clip:
//  1. wall time of a conversion through CVideoConverter against running the encoder directly
//     with the same arguments (target ratio <= 1.02), medians of alternating runs;
//  2. time from Abort to the final event;
//  3. CPU time this process (the runner's threads) uses while the encoder runs (target: no
//     busy polling, a small fraction of the encoder's own CPU time).
// Prints figures; it passes or fails nothing.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "convert/encode_profiles.h"
#include "convert/encoder_arguments.h"
#include "convert/encoder_command.h"
#include "convert/encoder_install.h"
#include "convert/process_runner.h"
#include "convert/video_converter.h"
#include "tests/convert/convert_test_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Waiter {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<ConvertEvent> events;
    Clock::time_point lastEventAt;

    static int Callback(void* context, const ConvertEvent* e)
    {
        auto* self = static_cast<Waiter*>(context);
        {
            std::lock_guard l(self->lock);
            self->events.push_back(*e);
            self->lastEventAt = Clock::now();
        }
        self->changed.notify_all();
        return 0;
    }
    bool WaitFor(int state, int minValue = -2)
    {
        std::unique_lock l(lock);
        return changed.wait_for(l, std::chrono::minutes(5), [&] {
            return std::any_of(events.begin(), events.end(), [&](const ConvertEvent& e) {
                return e.state == state && e.value >= minValue;
            });
        });
    }
    void Clear()
    {
        std::lock_guard l(lock);
        events.clear();
    }
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    const fs::path dir = fs::temp_directory_path() / ("tovalin-convert-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string clip = (dir / "clip60.flv").string();
    if (!convert_test::MakeClip(clip, 60)) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    const std::string encoder = FindEncoderProgram();
    if (encoder.empty()) {
        std::fprintf(stderr, "mencoder not found\n");
        return 1;
    }

    EncodeOptions options;  // preset "Z10"
    const ConvertRequest request = FillConvertRequest(options, (dir / "out").string(), clip);
    const std::string output = (dir / "out" / "[TVL] clip60.avi").string();

    // The same argument words the converter hands to the encoder.
    EncoderCommandParams params = ParamsFromRequest(request);
    params.outputPath = (dir / "direct.avi").string();
    params.fontPath = ChooseSubtitleFont();
    std::string unused;
    std::vector<std::string> words =
        SplitArguments(EscapeEncoderArguments(AssembleEncoderCommand(params, dir.string(), unused)));
    words.insert(words.begin(), encoder);

    Waiter waiter;
    CVideoConverter converter;
    converter.SetWorkFolder(dir.string());
    converter.SetCallback(&waiter, &Waiter::Callback);

    const int runs = 9;
    std::vector<double> direct, through, runnerCpu, encoderCpu;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        // The runner's priority, for fairness.
        convert_test::RunProgram(words, CProcessRunner::kBelowNormalNice);
        direct.push_back(std::chrono::duration<double>(Clock::now() - t0).count());

        waiter.Clear();
        const double selfBefore = CpuSeconds(RUSAGE_SELF);
        const double childrenBefore = CpuSeconds(RUSAGE_CHILDREN);
        t0 = Clock::now();
        if (converter.Convert(request).empty() || !waiter.WaitFor(CONVERT_IDLE)) {
            std::fprintf(stderr, "conversion failed\n");
            return 1;
        }
        through.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        runnerCpu.push_back(CpuSeconds(RUSAGE_SELF) - selfBefore);
        encoderCpu.push_back(CpuSeconds(RUSAGE_CHILDREN) - childrenBefore);
        fs::remove(output);
    }
    const double d = Median(direct);
    const double c = Median(through);
    std::printf("conversion of a 60 s clip (preset Z10), median of %d alternating runs:\n", runs);
    std::printf("  encoder run directly:     %.3f s\n", d);
    std::printf("  through CVideoConverter:  %.3f s\n", c);
    std::printf("  ratio:                    %.3f (target <= 1.02)\n", c / d);
    std::printf("  fastest runs: direct %.3f s, through the converter %.3f s, ratio %.3f\n",
                *std::min_element(direct.begin(), direct.end()),
                *std::min_element(through.begin(), through.end()),
                *std::min_element(through.begin(), through.end()) /
                    *std::min_element(direct.begin(), direct.end()));
    std::printf("  runner CPU while encoding: %.1f ms per conversion = %.2f %% of the wall time,"
                " %.2f %% of the encoder's CPU\n",
                Median(runnerCpu) * 1000, 100 * Median(runnerCpu) / c,
                100 * Median(runnerCpu) / Median(encoderCpu));

    // Abort: from the call to the final event, with the encoder busy at about a third.
    std::vector<double> abortTimes;
    for (int i = 0; i < 3; ++i) {
        waiter.Clear();
        if (converter.Convert(request).empty() || !waiter.WaitFor(CONVERT_PROGRESS, 30)) {
            std::fprintf(stderr, "conversion for abort failed\n");
            return 1;
        }
        const auto t0 = Clock::now();
        converter.Abort();
        std::lock_guard l(waiter.lock);
        abortTimes.push_back(std::chrono::duration<double, std::milli>(waiter.lastEventAt - t0).count());
    }
    std::printf("Abort to the final event (median of 3): %.1f ms; output left: %s\n",
                Median(abortTimes), fs::exists(output) ? "yes" : "no");

    // Idle CPU: a child that prints nothing and waits; the runner's threads must sleep.
    {
        struct Quiet : CProcessRunner {
            ~Quiet() override { Stop(); }
        } quiet;
        const double before = CpuSeconds(RUSAGE_SELF);
        quiet.Start("/bin/sleep", " 2", 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const double used = CpuSeconds(RUSAGE_SELF) - before;
        quiet.Stop();
        std::printf("runner CPU over 1.5 s with a silent child: %.2f ms (no busy polling)\n", used * 1000);
    }
    fs::remove_all(dir);
    return 0;
}
