// Conversion of one downloaded video for a device.
#include "convert/video_converter.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>

#include "convert/encode_profiles.h"
#include "convert/encoder_arguments.h"
#include "convert/encoder_command.h"
#include "convert/encoder_install.h"
#include "convert/media_probe.h"
#include "util/path_helpers.h"

namespace {

// The expected output: both bit rates over the playing time, plus this share and this much
// for the container and rate swings.
constexpr double kSizeMargin = 0.10;
constexpr double kSizeMarginBytes = 1024.0 * 1024.0;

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

// A piece of a file name made of outside text: none of the nine forbidden characters ("/"
// included), so that it can never name another folder.
std::string NamePart(std::string text)
{
    RemoveChar(text, '/');
    return MakeValidPath(text);
}

// The failure when the folder has less room than the output is expected to take; nothing
// when the playing time or the folder's free space is unknown.
std::optional<ConvertFailure> LackOfSpace(const std::string& folder, const ConvertRequest& request,
                                          double seconds)
{
    struct statvfs fs {};
    if (seconds <= 0 || statvfs(folder.c_str(), &fs) != 0)
        return std::nullopt;
    const double kbits = std::max(0, request.videoBitrate) + std::max(0, request.audioBitrate);
    const double needed = kbits * 1000.0 / 8.0 * seconds * (1.0 + kSizeMargin) + kSizeMarginBytes;
    const double available = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
    if (available >= needed)
        return std::nullopt;
    ConvertFailure failure;
    failure.folder = folder;
    failure.neededBytes = needed >= static_cast<double>(LLONG_MAX) ? LLONG_MAX
                                                                    : static_cast<long long>(needed);
    failure.freeBytes = static_cast<long long>(available);
    return failure;
}

} // namespace

CVideoConverter::CVideoConverter() : m_fontPath(ChooseSubtitleFont()) {}

void CVideoConverter::SetSubtitleFont(const std::string& path) { m_fontPath = path; }
void CVideoConverter::SetWorkFolder(const std::string& folder) { m_workFolder = folder; }

std::string CVideoConverter::WorkFolder() const
{
    return m_workFolder.empty() ? GetInternetCacheFolder() : m_workFolder;
}

std::string CVideoConverter::Convert(const ConvertRequest& request)
{
    const std::string sourcePath = Absolute(request.sourcePath);
    if (!BeginRun(sourcePath))
        return {};
    const bool mp4 = request.format == CONVERT_FORMAT_MP4;
    const std::string encoder = UsableEncoder(mp4 ? FindFfmpegProgram() : FindEncoderProgram());
    if (encoder.empty())
        return {};
    if (!FileExists(sourcePath))
        return Refuse(CE_NO_SOURCE);
    // Checked before anything is made on disk.
    if (!request.probeSource &&
        (request.sourceWidth == 0 || request.sourceHeight == 0 || request.sourceKnown == 0))
        return Refuse(CE_NO_SOURCE_SIZE);
    m_state = CONVERT_STARTED;

    // The real frame size and playing time, whatever the container. (The window states every
    // download as 320 x 240, which squashed or cut any other picture.)
    const MediaProbe source = ProbeMedia(sourcePath);
    const double seconds = request.preview ? std::min(source.durationSeconds, kPreviewSeconds)
                                           : source.durationSeconds;

    const std::string folder = OutputFolder(request);
    if (const std::optional<ConvertFailure> full = LackOfSpace(folder, request, seconds))
        return Refuse(CE_NO_SPACE, *full);
    // The output file is created here, under a name nobody else holds, so that neither an
    // earlier file nor a second conversion of the same title is ever overwritten.
    const std::string outputPath = ClaimOutputFile(request, folder, sourcePath);
    if (outputPath.empty()) {
        ConvertFailure details;
        details.output = folder;
        return Refuse(CE_CANNOT_OPEN_OUTPUT, details);
    }
    SetOutputFile(outputPath);

    EncoderRun run;
    run.program = encoder;
    run.expectedSeconds = seconds;
    if (mp4) {
        run.kind = EncoderKind::Ffmpeg;
        run.words = Mp4EncoderArguments({sourcePath, outputPath,
                                         FitWithin(source.DisplayWidth(), source.height,
                                                   request.width, request.height),
                                         request.videoBitrate, request.audioBitrate,
                                         request.frameRate, request.preview != 0});
    } else {
        EncoderCommandParams params = ParamsFromRequest(request);
        params.subtitlePath =
            request.subtitlePath.empty() ? std::string() : Absolute(request.subtitlePath);
        params.sourcePath = sourcePath;
        params.outputPath = outputPath;
        params.fontPath = m_fontPath;
        // The size read above replaces the one stated in the request; a source read for its
        // size has none without a video stream. Either way it is not read a second time.
        if (source.hasVideo || params.probeSource) {
            params.sourceWidth = source.hasVideo ? source.DisplayWidth() : 0;
            params.sourceHeight = source.hasVideo ? source.height : 0;
        }
        params.probeSource = 0;
        // A subtitle beside the source: clip.smi, else clip.sub (cut at the last dot).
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
        const std::string arguments = BuildEncoderCommand(params);
        if (arguments.empty()) {
            RemoveFiles(true);
            return Refuse(CE_CRASHED);
        }
        run.kind = EncoderKind::Mencoder;
        run.words = SplitArguments(EscapeEncoderArguments(arguments));
    }
    if (!StartEncoder(run))
        return {};
    return outputPath;
}

std::string CVideoConverter::OutputFolder(const ConvertRequest& request)
{
    std::string folder = Absolute(MakeValidPath(request.outputFolder));
    if (folder.find('/') != std::string::npos)
        CreateFolderPath(folder, 0);
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string CVideoConverter::ClaimOutputFile(const ConvertRequest& request,
                                             const std::string& folder,
                                             const std::string& sourcePath)
{
    if (!request.outputName.empty()) {
        // A given name: cleaned like a path, and numbered like any other when taken.
        const std::string path = MakeValidPath(folder + "/" + request.outputName);
        return CreateFreeFile(GetFolderOfPath(path), "", GetFileBaseName(path),
                              GetFileExtension(path));
    }
    const char* extension = request.format == CONVERT_FORMAT_MP4 ? ".mp4"
                            : request.videoCodec == 3 || request.videoCodec == 4 ? ".wmv"
                                                                                 : ".avi";
    const std::string base =
        request.outputBase.empty() ? GetFileBaseName(sourcePath) : request.outputBase;
    return CreateFreeFile(folder, NamePart("[" + request.tag + "] "), NamePart(base), extension);
}

std::string CVideoConverter::BuildEncoderCommand(const EncoderCommandParams& params)
{
    std::string active;
    std::string command = AssembleEncoderCommand(params, WorkFolder(), active);
    // Only our own copy is deleted at the end; a subtitle of the user's stays where it is.
    SetTemporaryFile(!active.empty() && active != params.subtitlePath ? active : std::string());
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
