#include "app/get_command.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "app/headless_command.h"
#include "convert/encode_profiles.h"
#include "convert/stream_fetch.h"
#include "convert/video_converter.h"
#include "download/internet_download.h"
#include "download/retry_policy.h"
#include "queue/download_job.h"
#include "queue/download_queue.h"
#include "queue/rate_meter.h"
#include "settings/app_config.h"
#include "settings/transfer_settings.h"
#include "sites/browser_profile.h"
#include "sites/headless_resolver.h"
#include "sites/video_finder.h"
#include "sites/web_address.h"
#include "util/path_helpers.h"

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }


bool ParseInt(const std::string& text, int low, int high, int& out)
{
    try {
        size_t used = 0;
        const int value = std::stoi(text, &used);
        if (used != text.size() || value < low || value > high)
            return false;
        out = value;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// What a running engine has told so far; written on its threads, read by the loop.
struct Progress {
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> total{0};
    std::atomic<int> percent{0};
    std::atomic<int> result{0};  // 0 while running; then 1 done, -1 failed
    std::atomic<int> reason{0};  // the failure's DN_FAIL reason or event code
};

int OnDownload(int, int code, int reason, int percent, uint64_t bytes, uint64_t total, void* context)
{
    auto* progress = static_cast<Progress*>(context);
    if (code == DN_START || code == DN_PROGRESS) {
        progress->bytes = bytes;
        progress->total = total;
        progress->percent = percent;
    } else if (code == DN_COMPLETE) {
        progress->percent = 100;
        progress->result = 1;
    } else if (code == DN_FAIL) {
        progress->reason = reason;
        progress->result = -1;
    }
    return 0;
}

int OnEngineEvent(void* context, const ConvertEvent* event)
{
    auto* progress = static_cast<Progress*>(context);
    if (event->state == CONVERT_PROGRESS) {
        progress->percent = event->value;
    } else if (event->state == CONVERT_FINISHED || event->state == CONVERT_FAILED) {
        progress->reason = event->code;
        progress->result = event->state == CONVERT_FINISHED && event->code == CE_OK ? 1 : -1;
    }
    return 0;
}

// Shows progress on standard error: a bar redrawn in place on a terminal, a plain line every
// 5 % otherwise.
class CProgressPrinter {
public:
    explicit CProgressPrinter(std::string step) : m_step(std::move(step)), m_terminal(::isatty(2) == 1) {}
    ~CProgressPrinter()
    {
        if (m_terminal && m_drawn)
            std::fputc('\n', stderr);
    }

    void Show(const Progress& progress)
    {
        const int percent = progress.percent.load();
        const uint64_t bytes = progress.bytes.load();
        const uint64_t total = progress.total.load();
        std::string tail;
        if (bytes > 0) {
            m_rate.Add(bytes);
            if (const double rate = m_rate.Rate(); rate > 0) {
                tail = "  " + FormatRate(rate);
                if (const int64_t left = m_rate.SecondsLeft(bytes, total); left >= 0)
                    tail += ", " + FormatTimeLeft(left) + " 남음";
            }
        }
        if (m_terminal) {
            constexpr int kWidth = 30;
            const int filled = percent * kWidth / 100;
            std::fprintf(stderr, "\r%s [%s%s] %3d %%%s\033[K", m_step.c_str(), std::string(filled, '#').c_str(),
                         std::string(kWidth - filled, '-').c_str(), percent, tail.c_str());
            m_drawn = true;
        } else if (percent / 5 > m_lastStep) {
            m_lastStep = percent / 5;
            std::fprintf(stderr, "%s %3d %%%s\n", m_step.c_str(), percent, tail.c_str());
        }
        std::fflush(stderr);
    }

private:
    std::string m_step;
    bool m_terminal;
    bool m_drawn = false;
    int m_lastStep = -1;
    CRateMeter m_rate;
};

// Runs the event loop, checking every 100 ms (and running `tick` then), until `done` holds
// or the user interrupts; false when interrupted.
bool LoopUntil(const std::function<bool()>& done, const std::function<void()>& tick = {})
{
    QEventLoop loop;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        if (g_interrupted || done())
            loop.quit();
        else if (tick)
            tick();
    });
    timer.start(100);
    loop.exec();
    return !g_interrupted;
}

// Runs the event loop until the engine is done or the user interrupts; `stop` ends the engine.
// Returns false when interrupted.
bool WaitFor(Progress& progress, const std::string& step, const std::function<void()>& stop)
{
    CProgressPrinter printer(step);
    LoopUntil([&] { return progress.result != 0; }, [&] { printer.Show(progress); });
    if (g_interrupted && progress.result == 0) {
        stop();
        return false;
    }
    printer.Show(progress);
    return true;
}

std::string FailureText(int reason, bool stream)
{
    return "실패: " + (stream ? CDownloadQueue::StreamFailureText(reason) : CDownloadQueue::DownloadFailureText(reason));
}

// Waits `ms`, or less when the user interrupts; false then.
bool PauseUnlessInterrupted(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return LoopUntil([&] { return std::chrono::steady_clock::now() >= end; });
}

// The whole job once the page has answered; the exit code.
int Fetch(const CGetCommand::Options& options, const HeadlessAnswer& found, const std::string& folder,
          const ConfigValues& values)
{
    DownloadJob job;  // only for its naming rules
    job.title = found.title.empty() ? VideoTitle({}, found.address) : found.title;
    const bool stream = found.kind == VIDEO_HLS || found.kind == VIDEO_DASH;
    const std::string extension = VideoFileExtension(found.address, found.kind);
    const std::string base = JobBaseName(job);
    const TransferSettings& transfer = CurrentTransferSettings();
    const RequestSession session = CBrowserProfile::Get().SessionFor(found.referer.empty() ? found.pageUrl : found.referer);

    // The download goes to the private cache folder first: nothing half-written in FOLDER.
    std::string part = CreateFreeFile(GetInternetCacheFolder(), "get-", base, extension);
    if (part.empty()) {
        SayReason("cannot create a file in " + GetInternetCacheFolder());
        return CGetCommand::kFailed;
    }
    Progress progress;
    bool finished = false;
    if (stream) {
        ::unlink(part.c_str());  // the fetch claims its own free name
        CStreamFetch fetch;
        fetch.SetCallback(&progress, &OnEngineEvent);
        fetch.SetSession(session);
        fetch.SetConnections(transfer.connections);
        fetch.SetMaxRate(transfer.MaxRateBytesPerSecond());
        part = fetch.Start(found.address, part, found.kind == VIDEO_DASH ? StreamKind::Dash : StreamKind::Hls);
        if (part.empty()) {
            SayReason(FailureText(progress.reason, true));
            return CGetCommand::kFailed;
        }
        finished = WaitFor(progress, "스트림", [&] { fetch.Abort(); });
        fetch.SetCallback(nullptr, nullptr);
    } else {
        CInternetDownload download;
        download.SetCallback(&OnDownload, &progress);
        download.SetSession(session);
        download.SetConnections(transfer.connections);
        download.SetMaxRate(transfer.MaxRateBytesPerSecond());
        download.SetResumable(true);  // a retry goes on from where the last attempt ended
        for (size_t attempt = 0;; ++attempt) {
            progress.result = 0;
            if (!download.StartDownload(part, found.address, 80, "GET")) {
                SayReason("the download could not start");
                CInternetDownload::DeletePartialFile(part);
                return CGetCommand::kFailed;
            }
            finished = WaitFor(progress, "다운로드", [&] { download.StopDownload(true); });
            if (!finished || progress.result > 0 || !IsRetryableDownloadFailure(progress.reason) ||
                attempt >= std::size(CDownloadQueue::kRetryPausesMs))
                break;
            const int pause = CDownloadQueue::kRetryPausesMs[attempt];
            SayReason(FailureText(progress.reason, false) + ", " + std::to_string(pause / 1000) + " s 뒤 다시 시도");
            if (!PauseUnlessInterrupted(pause)) {
                finished = false;
                break;
            }
        }
    }
    if (!finished || progress.result < 0) {
        CInternetDownload::DeletePartialFile(part);
        if (!finished)
            return CGetCommand::kInterrupted;
        SayReason(FailureText(progress.reason, stream));
        return CGetCommand::kFailed;
    }

    std::string file;
    // The address gave a manifest, not a video: its stream is what the page plays.
    if (!stream) {
        if (const auto manifest = DetectManifestFile(part)) {
            CInternetDownload::DeletePartialFile(part);
            HeadlessAnswer asStream = found;
            asStream.kind = *manifest == StreamKind::Dash ? VIDEO_DASH : VIDEO_HLS;
            return Fetch(options, asStream, folder, values);
        }
    }
    if (options.preset >= 0) {
        EncodeOptions encode = values.options;
        encode.fileType = 1;
        encode.preset = options.preset;
        ConvertRequest request = FillConvertRequest(encode, folder, part);
        request.outputBase = base;
        Progress conversion;
        CVideoConverter converter;
        converter.SetCallback(&conversion, &OnEngineEvent);
        file = converter.Convert(request);
        const bool converted = !file.empty() && WaitFor(conversion, "변환", [&] { converter.Abort(); });
        converter.SetCallback(nullptr, nullptr);
        CInternetDownload::DeletePartialFile(part);
        if (g_interrupted) {
            std::remove(file.c_str());  // Abort removed it; an output that had just finished goes too
            return CGetCommand::kInterrupted;
        }
        if (!converted || conversion.result < 0) {
            // An encoder that ended early leaves its file to whoever started it.
            std::remove(file.c_str());
            const std::string why = converter.FailureText();
            SayReason("the conversion failed" + (why.empty() ? std::string() : ": " + why));
            return CGetCommand::kFailed;
        }
    } else {
        file = MoveToFreePath(part, folder, "", base, extension);
        if (file.empty()) {
            CInternetDownload::DeletePartialFile(part);
            SayReason("cannot move the video into " + folder);
            return CGetCommand::kFailed;
        }
        CInternetDownload::DeletePartialFile(part);  // its validator, when one was left
    }

    std::error_code error;
    const uintmax_t bytes = fs::file_size(file, error);
    nlohmann::json object = FoundObject(found);
    object["title"] = job.title;
    object["file"] = file;
    object["bytes"] = error ? 0 : bytes;
    PrintObject(object);
    return CGetCommand::kSaved;
}

}  // namespace

bool CGetCommand::ParseArguments(const std::vector<std::string>& arguments, Options& options, std::string& error)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (word == "--to" || word == "--preset" || word == "--wait") {
            if (!hasValue) {
                error = word + " needs a value";
                return false;
            }
            const std::string& value = arguments[++i];
            if (word == "--to") {
                options.folder = value;
            } else if (word == "--preset" && !ParseInt(value, 0, PRESET_COUNT - 1, options.preset)) {
                error = "--preset takes a number from 0 to " + std::to_string(PRESET_COUNT - 1) + ": " + value;
                return false;
            } else if (word == "--wait" && !ParseInt(value, 0, 3600, options.waitSeconds)) {
                error = "--wait takes a number of seconds from 0 to 3600: " + value;
                return false;
            }
        } else if (options.address.empty() && !word.starts_with("--")) {
            options.address = word;
        } else {
            error = "unexpected argument: " + word;
            return false;
        }
    }
    if (options.address.empty()) {
        error = "--get needs an address";
        return false;
    }
    return true;
}

int CGetCommand::Run(const Options& options, int& argc, char** argv)
{
    const std::string address = NormalizeTypedAddress(options.address);
    if (address.empty()) {
        SayReason("not an http or https address: " + options.address);
        return kNotLoaded;
    }
    // The settings, read only: this values object is never saved.
    ConfigValues values;
    CAppConfig(values).Load(CAppConfig::DefaultPath());
    std::string folder = options.folder.empty() ? values.saveFolder : options.folder;
    if (folder.empty())
        folder = GetMyVideosFolder();
    folder = NormalizeFolderPath(folder);
    if (!IsDirectory(folder)) {
        SayReason("no such folder: " + folder);
        return kFailed;
    }

    struct sigaction action {};
    action.sa_handler = &OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    PrepareHeadlessEngine();
    QApplication app(argc, argv);
    CBrowserProfile::Get(CBrowserProfile::Mode::Copy);

    const HeadlessAnswer found = ResolveHeadless(address, options.waitSeconds, [] { return g_interrupted != 0; });
    if (g_interrupted)
        return kInterrupted;
    if (found.outcome != HeadlessAnswer::Found)
        return SayWhyNothing(found, address, kNoVideo, kNotLoaded);
    return Fetch(options, found, folder, values);
}
