// One encoder run at a time: events, progress, failures, the finished file's check, Abort.
#include "convert/encoder_job.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "convert/encoder_install.h"
#include "convert/encoder_runner.h"
#include "convert/media_probe.h"
#include "util/path_helpers.h"
#include "util/text_helpers.h"

namespace {

// Progress at or above this ends a run as finished, whatever the encoder says then.
constexpr int kFinishedPercent = 98;

std::string LowerTrimmed(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n\v\f");
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t\r\n\v\f");
    return LowerAscii(text.substr(begin, end - begin + 1));
}

// The error tables: how an encoder's error texts end a run.
enum class Match { BeginsWith, Contains };
struct ErrorRule {
    Match match;
    const char* text;
    int code;  // 0: ignore
};
const ErrorRule kMencoderErrors[] = {
    {Match::BeginsWith, "skipping frame!", 0},
    {Match::BeginsWith, "unable to start", CE_UNABLE_TO_START},
    {Match::BeginsWith, "cannot open output file", CE_CANNOT_OPEN_OUTPUT},
    {Match::BeginsWith, "video stream is mandatory!", CE_NO_VIDEO_STREAM},
    {Match::Contains, "error writing file", CE_WRITE_ERROR},
    {Match::Contains, "status_access_violation", CE_CRASHED},
    {Match::Contains, "status_integer_divide_by_zero", CE_CRASHED},
    {Match::Contains, "error at resampling", 0},
    {Match::Contains, "crc check failed!", 0},
    {Match::Contains, "could not open required directshow codec", CE_NO_SOURCE_SIZE},
};
// ffmpeg prints only errors (-loglevel error); these are the fatal ones worth a code of their
// own. Any other error text leaves the verdict to its exit status.
const ErrorRule kFfmpegErrors[] = {
    {Match::BeginsWith, "unable to start", CE_UNABLE_TO_START},  // the runner's own text
    {Match::Contains, "matches no streams", CE_NO_VIDEO_STREAM},
    {Match::Contains, "does not contain any stream", CE_NO_VIDEO_STREAM},
    {Match::Contains, "no space left on device", CE_WRITE_ERROR},
};

template <size_t N>
const ErrorRule* MatchError(const ErrorRule (&table)[N], const std::string& text)
{
    for (const ErrorRule& rule : table) {
        bool hit = rule.match == Match::BeginsWith ? text.starts_with(rule.text)
                                                   : text.find(rule.text) != std::string::npos;
        if (hit)
            return &rule;
    }
    return nullptr;
}

// The percentage of an encoder status line: lower-cased and trimmed it begins with "pos:";
// the number between its first "(" and the next "%" (none: 0), leading blanks skipped,
// reading stopping at the first non-digit. -1 for any other line.
int StatusLinePercent(const std::string& line)
{
    const std::string text = LowerTrimmed(line);
    if (!text.starts_with("pos:"))
        return -1;
    size_t open = text.find('(');
    if (open == std::string::npos)
        return -1;
    size_t percentSign = text.find('%', open);
    if (percentSign == std::string::npos)
        return 0;
    size_t i = text.find_first_not_of(' ', open + 1);
    int value = 0;
    for (; i < percentSign && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(value * 10 + (text[i] - '0'), 1000);
    return value;
}

// The percentage of one ffmpeg "-progress" line: out_time_us (also written as out_time_ms,
// in microseconds as well) against the expected playing time; "progress=end" is 100.
int FfmpegProgressPercent(const std::string& line, double expectedSeconds)
{
    if (line == "progress=end")
        return 100;
    for (const char* key : {"out_time_us=", "out_time_ms="}) {
        if (line.starts_with(key) && expectedSeconds > 0) {
            const double seconds = std::strtod(line.c_str() + std::char_traits<char>::length(key),
                                               nullptr) / 1e6;
            return static_cast<int>(std::clamp(seconds / expectedSeconds * 100, 0.0, 100.0));
        }
    }
    return -1;
}

void RemoveFile(const std::string& path)
{
    if (!path.empty())
        unlink(path.c_str());
}

void RemoveTree(const std::string& path)
{
    std::error_code ignored;
    if (!path.empty())
        std::filesystem::remove_all(path, ignored);
}

} // namespace

CEncoderJob::CEncoderJob() : m_runner(std::make_unique<CEncoderRunner>()) {}

CEncoderJob::~CEncoderJob()
{
    // No events to an owner that is going away; a run still going is cancelled and its
    // partial output removed (a finished one no longer names its output).
    m_callback = nullptr;
    m_aborting = 1;
    m_runner->Stop();
    m_runner->SetOwner(nullptr);
    RemoveFiles(true);
}

void CEncoderJob::SetCallback(void* context, ConvertCallback callback)
{
    m_callbackContext = context;
    m_callback = callback;
}

std::string CEncoderJob::UsableEncoder(const std::string& found)
{
    const std::string encoder = m_encoderPath.empty() ? found : m_encoderPath;
    if (encoder.empty() || !FileExists(encoder))
        return Refuse(CE_NO_ENCODER);
    if (!IsEncoderRunnable(encoder))
        return Refuse(CE_ENCODER_NOT_RUNNABLE);
    return encoder;
}

ConvertFailure CEncoderJob::LastFailure() const
{
    std::lock_guard lock(m_filesLock);
    return m_failure;
}

std::string CEncoderJob::FailureText() const
{
    return ConvertFailureText(LastFailure());
}

int CEncoderJob::Send(int state, int code, int value, const ConvertFailure* details)
{
    if (state == CONVERT_FAILED) {
        std::lock_guard lock(m_filesLock);
        m_failure = details ? *details : ConvertFailure();
        m_failure.code = code;
        if (m_failure.source.empty())
            m_failure.source = m_source;
        if (m_failure.output.empty())
            m_failure.output = m_outputPath;
    }
    ConvertCallback callback = m_callback.load();
    void* context = m_callbackContext.load();
    if (!callback || !context)
        return 0;
    ConvertEvent event{CONVERT_EVENT_KIND, state, code, value};
    try {
        return callback(context, &event);
    } catch (...) {
        return 0;
    }
}

bool CEncoderJob::BeginRun(const std::string& source)
{
    const int state = m_state;
    if (state == CONVERT_STARTED || state == CONVERT_PROGRESS) {
        Send(CONVERT_FAILED, CE_BUSY, 0);
        return false;
    }
    std::lock_guard lock(m_filesLock);
    m_failure = ConvertFailure();
    m_source = source;
    return true;
}

std::string CEncoderJob::Refuse(int code, ConvertFailure details)
{
    {
        // Nothing runs: the name must not make a later Abort delete a file of that name.
        std::lock_guard lock(m_filesLock);
        if (details.output.empty())
            details.output = m_outputPath;
        m_outputPath.clear();
    }
    m_state = CONVERT_FAILED;
    Send(CONVERT_FAILED, code, 0, &details);
    return {};
}

void CEncoderJob::SetTemporaryFile(const std::string& path)
{
    std::lock_guard lock(m_filesLock);
    m_temporaryFile = path;
}

void CEncoderJob::RemoveFiles(bool output)
{
    std::lock_guard lock(m_filesLock);
    if (output) {
        RemoveFile(m_outputPath);
        m_outputPath.clear();
    }
    RemoveTree(m_temporaryFile);
    m_temporaryFile.clear();
}

std::string CEncoderJob::OutputFile() const
{
    std::lock_guard lock(m_filesLock);
    return m_outputPath;
}

void CEncoderJob::SetOutputFile(const std::string& path)
{
    std::lock_guard lock(m_filesLock);
    m_outputPath = path;
}

bool CEncoderJob::StartEncoder(const EncoderRun& run)
{
    m_kind = run.kind;
    m_expectedSeconds = run.expectedSeconds;
    m_requireVideo = run.requireVideo;
    m_firstPercent = std::clamp(run.firstPercent, 0, 100);
    if (run.firstPercent <= 0)
        m_percent = -1;
    // What earlier runs wrote says nothing about this one.
    m_unmatchedErrorOutput = 0;
    m_outputLines.Clear();
    m_errorLines.Clear();
    m_runner->SetOwner(this);
    if (!m_runner->Start(run.program, run.words, 0, 0)) {
        // Nothing ran: the output file made for it and the temporary file go.
        ConvertFailure details;
        details.output = OutputFile();
        RemoveFiles(true);
        Refuse(CE_NOT_CREATED, details);
        return false;
    }
    return true;
}

void CEncoderJob::Abort()
{
    m_aborting = 1;
    m_runner->Stop();
    RemoveFiles(true);
    m_percent = -1;
    Send(CONVERT_FAILED, CE_ABORTED, -1);
    m_state = CONVERT_IDLE;
    m_aborting = 0;
}

void CEncoderJob::OnEncoderStarted()
{
    m_aborting = 0;
    if (m_firstPercent > 0)
        return;  // the job has announced its start and reported progress already
    AnnounceStart();
}

void CEncoderJob::AnnounceStart()
{
    m_state = CONVERT_STARTED;
    Send(CONVERT_STARTED, CE_OK, 0);
}

void CEncoderJob::RaisePercent(int value)
{
    if (value > m_percent) {
        m_percent = std::min(value, 100);
        m_state = CONVERT_PROGRESS;
        if (Send(CONVERT_PROGRESS, CE_OK, m_percent) == 1)
            Abort();
    }
}

void CEncoderJob::ReadStatusLines(const std::string& chunk)
{
    // Every status line counts, the unfinished one at the end included (its percentage is
    // read only once its "%" has arrived), so the last one (100 %) is never missed.
    std::vector<std::string> lines = m_outputLines.Add(chunk);
    lines.push_back(m_outputLines.Unfinished());
    int value = -1;
    for (const std::string& line : lines)
        value = std::max(value, StatusLinePercent(line));
    RaisePercent(value);
}

void CEncoderJob::ReadFfmpegProgress(const std::string& chunk)
{
    int value = -1;
    for (const std::string& line : m_outputLines.Add(chunk))
        value = std::max(value, FfmpegProgressPercent(line, m_expectedSeconds));
    const int first = m_firstPercent;
    if (value >= 0)
        value = first + value * (100 - first) / 100;
    RaisePercent(value);
}

void CEncoderJob::OnEncoderOutput(const std::string& chunk)
{
    try {
        if (m_kind == EncoderKind::Ffmpeg)
            ReadFfmpegProgress(chunk);
        else
            ReadStatusLines(chunk);
    } catch (...) {
    }
}

void CEncoderJob::OnEncoderError(const std::string& chunk)
{
    try {
        // An encoder writes several lines at once when it fails (mencoder: "File not found",
        // "Failed to open", "Cannot open output file"), so every line of the chunk is looked
        // up, not only its beginning; a line cut between chunks is joined again.
        std::vector<std::string> lines = m_errorLines.Add(chunk);
        lines.push_back(m_errorLines.Unfinished());
        const bool ffmpeg = m_kind == EncoderKind::Ffmpeg;
        const ErrorRule* found = nullptr;
        bool matched = false;
        for (const std::string& text : lines) {
            const std::string line = LowerTrimmed(text);
            if (line.empty())
                continue;
            const ErrorRule* rule = ffmpeg ? MatchError(kFfmpegErrors, line)
                                           : MatchError(kMencoderErrors, line);
            if (rule) {
                matched = true;
                if (rule->code != 0) {
                    found = rule;
                    break;
                }
            }
        }
        m_unmatchedErrorOutput = matched ? 0 : 1;
        if (!found || m_percent >= kFinishedPercent)
            return;
        m_state = CONVERT_FAILED;
        m_runner->Stop();
        Send(CONVERT_FAILED, found->code, 0);
    } catch (...) {
    }
}

void CEncoderJob::OnEncoderExit()
{
    try {
        if (m_aborting || m_state == CONVERT_FAILED) {
            RemoveFiles(true);
            if (m_unmatchedErrorOutput) {
                m_state = CONVERT_FAILED;
                Send(CONVERT_FAILED, CE_UNKNOWN_ERROR, 0);
            }
            return;
        }
        if (m_kind == EncoderKind::Ffmpeg && m_runner->ExitCode() != 0) {
            RemoveFiles(true);
            m_state = CONVERT_FAILED;
            Send(CONVERT_FAILED, CE_UNKNOWN_ERROR, 0);
            return;
        }
        FinishRun();
    } catch (...) {
    }
}

void CEncoderJob::FinishRun()
{
    const int percent = m_percent;
    if (percent >= kFinishedPercent) {
        // A run that says it finished must have left a file that plays.
        const std::string output = OutputFile();
        const MediaProbe probe = ProbeMedia(output);
        ConvertFailure details;
        details.problem = FindOutputProblem(probe, m_expectedSeconds, m_requireVideo);
        if (details.problem != OutputProblem::None) {
            details.output = output;
            details.outputSeconds = probe.durationSeconds;
            details.expectedSeconds = m_expectedSeconds;
            RemoveFiles(true);
            m_state = CONVERT_FAILED;
            Send(CONVERT_FAILED, CE_OUTPUT_INVALID, 0, &details);
            return;
        }
    }
    RemoveFiles(false);
    {
        // Finished: the output is the user's now, never "partial output" to remove.
        std::lock_guard lock(m_filesLock);
        m_outputPath.clear();
    }
    m_state = CONVERT_FINISHED;
    Send(CONVERT_FINISHED, percent >= kFinishedPercent ? CE_OK : CE_ENDED_EARLY, percent);
    m_percent = -1;
    m_state = CONVERT_IDLE;
    Send(CONVERT_IDLE, CE_OK, -1);
}
