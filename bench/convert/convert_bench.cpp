// Conversion benchmark on a 60 s 1280 x 720 H.264 MP4 source:
//  1. for "스마트폰 (MP4)" (ffmpeg) and "PDA - 기본" (mencoder): wall time of a conversion
//     through CVideoConverter against the encoder run directly with the same arguments
//     (target ratio <= 1.02 each), medians of alternating runs; the arguments are the ones
//     the converter really hands over, caught by the fake encoder;
//  2. CPU time this process (the runner's threads) uses while the encoder runs;
//  3. time from Abort to the final event;
//  4. CPU time of the runner's threads with a silent child (no busy polling).
// Prints figures; it passes or fails nothing.
//   convert_bench [runs]      (default 3 alternating pairs per preset)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "convert/encode_profiles.h"
#include "convert/encoder_install.h"
#include "convert/process_runner.h"
#include "convert/video_converter.h"
#include "tests/convert/convert_test_support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using convert_test::EventRecorder;

namespace {

double CpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Waits for the end of a conversion started after `before` events; false when it did not
// finish.
bool WaitToEnd(EventRecorder& recorder, size_t before)
{
    return recorder.WaitForEndAfter(before, std::chrono::seconds(900)) &&
           recorder.Events().back().state == CONVERT_IDLE;
}

// The words the converter hands to its encoder for this request, caught by the fake encoder.
std::vector<std::string> CaughtArguments(const ConvertRequest& request, const fs::path& dir)
{
    const std::string script = (dir / "script.txt").string();
    const std::string caught = (dir / "args.txt").string();
    convert_test::WriteFile(script, "args " + caught + "\nexit 0\n");
    setenv("FAKE_ENCODER_SCRIPT", script.c_str(), 1);
    EventRecorder recorder;
    CVideoConverter converter;
    converter.SetEncoderPath(FAKE_ENCODER_PATH);
    recorder.Attach(converter);
    const std::string output = converter.Convert(request);
    recorder.WaitForIdleAfter(0);
    fs::remove(output);
    std::vector<std::string> words;
    std::istringstream in(convert_test::ReadFile(caught));
    for (std::string line; std::getline(in, line);)
        words.push_back(line);
    return words;
}

void MeasurePreset(const char* name, int preset, const std::string& source, const fs::path& dir,
                   int runs)
{
    EncodeOptions options;
    options.preset = preset;
    const fs::path out = dir / ("out" + std::to_string(preset));
    const ConvertRequest request = FillConvertRequest(options, out.string(), source);
    const bool mp4 = preset == PRESET_SMARTPHONE;

    // The same words, writing beside the converter's output under a name as long.
    std::vector<std::string> words = CaughtArguments(request, dir);
    const std::string directOutput = (out / (mp4 ? "[DIR] source.mp4" : "[DIR] source.avi")).string();
    for (size_t i = 0; i < words.size(); ++i) {
        if (mp4 && i + 1 == words.size())
            words[i] = "file:" + directOutput;
        else if (!mp4 && i > 0 && words[i - 1] == "-o")
            words[i] = directOutput;
    }
    words.insert(words.begin(), mp4 ? FindFfmpegProgram() : FindEncoderProgram());

    EventRecorder recorder;
    CVideoConverter converter;
    recorder.Attach(converter);
    std::printf("%s (%s), median of %d alternating runs:\n", name, mp4 ? "ffmpeg" : "mencoder", runs);
    std::vector<double> direct, through, runnerCpu, encoderCpu;
    for (int i = 0; i < runs; ++i) {
        auto t0 = Clock::now();
        // At the runner's priority.
        if (convert_test::RunProgram(words, CProcessRunner::kBelowNormalNice) != 0 ||
            !fs::exists(directOutput)) {
            std::printf("%s: the encoder run directly failed\n", name);
            return;
        }
        direct.push_back(Seconds(t0));
        fs::remove(directOutput);

        const double selfBefore = CpuSeconds(RUSAGE_SELF);
        const double childrenBefore = CpuSeconds(RUSAGE_CHILDREN);
        const size_t before = recorder.Count();
        t0 = Clock::now();
        const std::string output = converter.Convert(request);
        if (output.empty() || !WaitToEnd(recorder, before)) {
            std::printf("%s: the conversion failed: %s\n", name, converter.FailureText().c_str());
            return;
        }
        through.push_back(Seconds(t0));
        runnerCpu.push_back(CpuSeconds(RUSAGE_SELF) - selfBefore);
        encoderCpu.push_back(CpuSeconds(RUSAGE_CHILDREN) - childrenBefore);
        fs::remove(output);
        std::printf("  run %d: direct %.3f s, through the converter %.3f s\n", i + 1, direct.back(),
                    through.back());
    }
    const double d = Median(direct);
    const double c = Median(through);
    std::printf("  encoder run directly:     %.3f s\n", d);
    std::printf("  through CVideoConverter:  %.3f s\n", c);
    std::printf("  ratio:                    %.3f (target <= 1.02)\n", c / d);
    std::printf("  fastest runs: direct %.3f s, through the converter %.3f s, ratio %.3f\n",
                *std::min_element(direct.begin(), direct.end()),
                *std::min_element(through.begin(), through.end()),
                *std::min_element(through.begin(), through.end()) /
                    *std::min_element(direct.begin(), direct.end()));
    std::printf("  runner CPU while encoding: %.1f ms per conversion = %.2f %% of the encoder's CPU\n",
                Median(runnerCpu) * 1000, 100 * Median(runnerCpu) / Median(encoderCpu));
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const convert_test::ScratchFolder scratch("convert-bench");
    const fs::path dir = scratch.Path();
    const std::string source = (dir / "source.mp4").string();
    if (convert_test::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=size=1280x720:rate=30", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=44100", "-t", "60", "-c:v",
                                  "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                  "-c:a", "aac", source}) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the source\n");
        return 1;
    }
    if (FindEncoderProgram().empty() || FindFfmpegProgram().empty()) {
        std::fprintf(stderr, "mencoder or ffmpeg not found\n");
        return 1;
    }
    std::printf("source: 60 s, 1280 x 720, H.264 + AAC in MP4\n");
    MeasurePreset("스마트폰 (MP4)", PRESET_SMARTPHONE, source, dir, runs);
    MeasurePreset("PDA - 기본", 4, source, dir, runs);

    // Abort: from the call to the final event, with the encoder busy.
    {
        EventRecorder recorder;
        CVideoConverter converter;
        recorder.Attach(converter);
        EncodeOptions options;
        options.preset = 4;
        const ConvertRequest request = FillConvertRequest(options, (dir / "abort").string(), source);
        std::vector<double> abortTimes;
        bool left = false;
        for (int i = 0; i < 3; ++i) {
            const size_t before = recorder.Count();
            const std::string output = converter.Convert(request);
            if (output.empty() || !recorder.WaitUntil([&](const std::vector<ConvertEvent>& events) {
                    return std::any_of(events.begin() + static_cast<long>(before), events.end(),
                                       [](const ConvertEvent& e) {
                                           return e.state == CONVERT_PROGRESS && e.value >= 5;
                                       });
                }, std::chrono::seconds(300))) {
                std::fprintf(stderr, "conversion for abort failed\n");
                return 1;
            }
            const auto t0 = Clock::now();
            converter.Abort();
            abortTimes.push_back(Seconds(t0) * 1000);
            left |= fs::exists(output);
        }
        std::printf("Abort to the final event (median of 3): %.1f ms; output left: %s\n",
                    Median(abortTimes), left ? "yes" : "no");
    }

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
    return 0;
}
