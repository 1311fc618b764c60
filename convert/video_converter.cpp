// Conversion of one downloaded video by the external encoder.
#include "convert/video_converter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "convert/encode_profiles.h"
#include "convert/encoder_arguments.h"
#include "convert/encoder_command.h"
#include "convert/encoder_install.h"
#include "convert/encoder_runner.h"
#include "util/path_helpers.h"

namespace {

// Progress at or above this ends a conversion as finished, whatever the encoder says then.
constexpr int kFinishedPercent = 98;

std::string LowerTrimmed(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t\r\n\v\f");
    if (begin == std::string::npos)
        return {};
    size_t end = text.find_last_not_of(" \t\r\n\v\f");
    std::string out = text.substr(begin, end - begin + 1);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The error table: how the encoder's error texts end a conversion.
enum class Match { BeginsWith, Contains };
struct ErrorRule {
    Match match;
    const char* text;
    int code;  // 0: ignore
};
const ErrorRule kErrorTable[] = {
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

// The percentage of an encoder status line: lower-cased and trimmed it begins with "pos:";
// the number between its first "(" and the next "%" (none: 0), leading blanks skipped,
// reading stopping at the first non-digit. -1 for any other line.
int StatusLinePercent(const std::string& line)
{
    const std::string text = LowerTrimmed(line);
    if (!StartsWith(text, "pos:"))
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

// The rule an error text matches, or null.
const ErrorRule* MatchError(const std::string& text)
{
    for (const ErrorRule& rule : kErrorTable) {
        bool hit = rule.match == Match::BeginsWith ? StartsWith(text, rule.text)
                                                   : text.find(rule.text) != std::string::npos;
        if (hit)
            return &rule;
    }
    return nullptr;
}

// A relative path is taken from the current folder, so that no path handed to the encoder
// can begin with "-" and be read as an option.
std::string Absolute(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? "./" + path : absolute.string();
}

void RemoveFile(const std::string& path)
{
    if (!path.empty())
        unlink(path.c_str());
}

} // namespace

CVideoConverter::CVideoConverter()
    : m_fontPath(ChooseSubtitleFont()), m_runner(std::make_unique<CEncoderRunner>())
{
}

CVideoConverter::~CVideoConverter()
{
    // No events to an owner that is going away; a conversion still running is cancelled and
    // its partial output removed (a finished one no longer names its output).
    m_callback = nullptr;
    m_aborting = 1;
    m_runner->Stop();
    m_runner->SetOwner(nullptr);
    RemoveFiles(true);
}

void CVideoConverter::SetCallback(void* context, ConvertCallback callback)
{
    m_callbackContext = context;
    m_callback = callback;
}

void CVideoConverter::SetEncoderPath(const std::string& path) { m_encoderPath = path; }
void CVideoConverter::SetSubtitleFont(const std::string& path) { m_fontPath = path; }
void CVideoConverter::SetWorkFolder(const std::string& folder) { m_workFolder = folder; }

std::string CVideoConverter::WorkFolder() const
{
    return m_workFolder.empty() ? GetInternetCacheFolder() : m_workFolder;
}

int CVideoConverter::Send(int state, int code, int value)
{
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

std::string CVideoConverter::Refuse(int code)
{
    {
        // Nothing was started: the name must not make a later Abort delete a file of that
        // name that is not ours.
        std::lock_guard lock(m_filesLock);
        m_outputPath.clear();
    }
    m_state = CONVERT_FAILED;
    Send(CONVERT_FAILED, code, 0);
    return {};
}

void CVideoConverter::RemoveFiles(bool output)
{
    std::lock_guard lock(m_filesLock);
    if (output) {
        RemoveFile(m_outputPath);
        m_outputPath.clear();
    }
    // Only our own copy is deleted; a subtitle of the user's stays where it is.
    if (m_subtitleIsCopy)
        RemoveFile(m_activeSubtitlePath);
    m_activeSubtitlePath.clear();
    m_subtitleIsCopy = false;
}

std::string CVideoConverter::Convert(const ConvertRequest& request)
{
    const int state = m_state;
    if (state == CONVERT_STARTED || state == CONVERT_PROGRESS) {
        Send(CONVERT_FAILED, CE_BUSY, 0);
        return {};
    }
    const std::string encoder = m_encoderPath.empty() ? FindEncoderProgram() : m_encoderPath;
    if (encoder.empty() || !FileExists(encoder))
        return Refuse(CE_NO_ENCODER);
    if (!IsEncoderRunnable(encoder))
        return Refuse(CE_ENCODER_NOT_RUNNABLE);
    const std::string sourcePath = Absolute(request.sourcePath);
    if (!FileExists(sourcePath))
        return Refuse(CE_NO_SOURCE);
    // Checked before anything is made on disk.
    if (!request.probeSource &&
        (request.sourceWidth == 0 || request.sourceHeight == 0 || request.sourceKnown == 0))
        return Refuse(CE_NO_SOURCE_SIZE);
    m_state = CONVERT_STARTED;

    // The output file is created here, under a name nobody else holds, so that neither an
    // earlier file nor a second conversion of the same title is ever overwritten.
    const std::string outputPath = ClaimOutputFile(request, sourcePath);
    if (outputPath.empty())
        return Refuse(CE_CANNOT_OPEN_OUTPUT);
    {
        std::lock_guard lock(m_filesLock);
        m_outputPath = outputPath;
    }
    m_percent = -1;
    // What earlier conversions wrote says nothing about this one.
    m_unmatchedErrorOutput = 0;
    m_outputLines.Clear();
    m_errorLines.Clear();

    EncoderCommandParams params = ParamsFromRequest(request);
    params.subtitlePath = request.subtitlePath.empty() ? std::string() : Absolute(request.subtitlePath);
    params.sourcePath = sourcePath;
    params.outputPath = outputPath;
    params.fontPath = m_fontPath;

    // A subtitle beside the source: clip.smi, else clip.sub (cut at the last dot of the path).
    if (params.subtitlePath.empty() || !FileExists(params.subtitlePath)) {
        params.subtitlePath.clear();
        size_t dot = sourcePath.rfind('.');
        if (dot != std::string::npos) {
            for (const char* extension : {".smi", ".sub"}) {
                std::string candidate = sourcePath.substr(0, dot) + extension;
                if (FileExists(candidate)) {
                    params.subtitlePath = candidate;
                    break;
                }
            }
        }
    }

    std::string arguments = BuildEncoderCommand(params);
    if (arguments.empty()) {
        RemoveFiles(true);
        return Refuse(CE_CRASHED);
    }
    arguments = EscapeEncoderArguments(arguments);

    m_runner->SetOwner(this);
    if (!m_runner->Start(encoder, arguments, 0, 0)) {
        // Nothing ran: the claimed output file and the subtitle copy go.
        RemoveFiles(true);
        return Refuse(CE_NOT_CREATED);
    }
    return outputPath;
}

std::string CVideoConverter::ClaimOutputFile(const ConvertRequest& request,
                                             const std::string& sourcePath)
{
    std::string folder = Absolute(MakeValidPath(request.outputFolder));
    if (folder.find('/') != std::string::npos)
        CreateFolderPath(folder, 0);
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    if (!request.outputName.empty()) {
        // A given name: cleaned like a path, and numbered like any other when taken.
        const std::string path = MakeValidPath(folder + "/" + request.outputName);
        return CreateFreeFile(GetFolderOfPath(path), "", GetFileBaseName(path),
                              GetFileExtension(path));
    }
    std::string tag = request.tag;
    RemoveChar(tag, '/');
    const char* extension = request.videoCodec == 3 || request.videoCodec == 4 ? ".wmv" : ".avi";
    const std::string base = request.outputBase.empty() ? GetFileBaseName(sourcePath) : request.outputBase;
    return CreateFreeFile(folder, MakeValidPath("[" + tag + "] "), MakeValidPath(base), extension);
}

std::string CVideoConverter::BuildEncoderCommand(const EncoderCommandParams& params)
{
    std::string active;
    std::string command = AssembleEncoderCommand(params, WorkFolder(), active);
    {
        std::lock_guard lock(m_filesLock);
        m_activeSubtitlePath = active;
        m_subtitleIsCopy = !active.empty() && active != params.subtitlePath;
    }
    if (command.empty()) {
        RemoveFiles(false);
        m_state = CONVERT_FAILED;
        Send(CONVERT_FAILED, CE_NO_SOURCE, 0);
    }
    return command;
}

bool CVideoConverter::ConvertSubtitleToUtf8(const std::string& sourceFile,
                                            const std::string& destinationFile,
                                            const std::string& codePage)
{
    return ConvertTextFileToUtf8(sourceFile, destinationFile, codePage);
}

void CVideoConverter::Abort()
{
    m_aborting = 1;
    m_runner->Stop();
    RemoveFiles(true);
    m_percent = -1;
    Send(CONVERT_FAILED, CE_ABORTED, -1);
    m_state = CONVERT_IDLE;
    m_aborting = 0;
}

void CVideoConverter::OnEncoderStarted()
{
    m_aborting = 0;
    m_state = CONVERT_STARTED;
    Send(CONVERT_STARTED, CE_OK, 0);
}

void CVideoConverter::OnEncoderOutput(const std::string& chunk)
{
    try {
        // Every status line counts, the unfinished one at the end included (its percentage
        // is read only once its "%" has arrived), so the last one (100 %) is never missed.
        std::vector<std::string> lines = m_outputLines.Add(chunk);
        lines.push_back(m_outputLines.Unfinished());
        int value = -1;
        for (const std::string& line : lines)
            value = std::max(value, StatusLinePercent(line));
        if (value > m_percent) {
            m_percent = std::min(value, 100);
            m_state = CONVERT_PROGRESS;
            if (Send(CONVERT_PROGRESS, CE_OK, m_percent) == 1)
                Abort();
        }
    } catch (...) {
    }
}

void CVideoConverter::OnEncoderError(const std::string& chunk)
{
    try {
        // The encoder writes several lines at once when it fails (for example "File not
        // found", "Failed to open" and "Cannot open output file"), so every line of the chunk
        // is looked up, not only its beginning; a line cut between chunks is joined again.
        std::vector<std::string> lines = m_errorLines.Add(chunk);
        lines.push_back(m_errorLines.Unfinished());
        const ErrorRule* found = nullptr;
        bool matched = false;
        for (const std::string& text : lines) {
            const std::string line = LowerTrimmed(text);
            if (line.empty())
                continue;
            if (const ErrorRule* rule = MatchError(line)) {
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

void CVideoConverter::OnEncoderExit()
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
        RemoveFiles(false);
        {
            // Finished: the output is the user's now, never "partial output" to remove.
            std::lock_guard lock(m_filesLock);
            m_outputPath.clear();
        }
        m_state = CONVERT_FINISHED;
        const int percent = m_percent;
        Send(CONVERT_FINISHED, percent >= kFinishedPercent ? CE_OK : CE_ENDED_EARLY, percent);
        m_percent = -1;
        m_state = CONVERT_IDLE;
        Send(CONVERT_IDLE, CE_OK, -1);
    } catch (...) {
    }
}
