// The encoder's argument string.
#include "convert/encoder_command.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "convert/encode_profiles.h"
#include "convert/encoder_arguments.h"
#include "convert/media_probe.h"
#include "util/path_helpers.h"
#include "util/text_helpers.h"

namespace {

const char* const kBaseTemplate = " -noodml \"$PATH_VIDEO$\" -o \"$PATH_OUT$\"";
const char* const kFrameRateTemplate = " -ofps $VID_FPS$";
const char* const kVideoFiltersTemplate =
    " -vf-add crop=$VID_CROP_W$:$VID_CROP_H$ -vf-add scale=$VID_SCALE_W$:$VID_SCALE_H$"
    " -vf-add expand=$VID_W$:$VID_H$:-1:-1:1";
const char* const kSampleRateTemplate = " -srate $AUD_SRATE$";
const char* const kAudioTemplate =
    " -oac mp3lame -lameopts vbr=$AUD_VBR$ -lameopts br=$AUD_BITRATE$"
    " -lameopts mode=$AUD_CHANNEL$ -lameopts aq=$AUD_ALGORITHM$";
const char* const kPreviewTemplate = " -endpos 30";
const char* const kSubtitlesTemplate =
    " -font \"$PATH_FONT$\" -sub \"$PATH_SUB$\" -utf8 -subpos $SUB_POS$"
    " -subfont-text-scale $SUB_SIZE$ -subfont-blur $SUB_BLUR$ -subfont-outline $SUB_OUTLINE$";
const char* const kVolumeTemplate = " -af volnorm";
const char* const kXvidExtrasTemplate =
    " -xvidencopts max_bframes=0 -xvidencopts nogmc -xvidencopts noqpel";
const char* const kMotionTemplate = " -mc 0";
const char* const kInfoTemplate = " -info comment=\"brand=ravoze/model=$MODEL_NAME$\"";

// Video templates by encoder codec.
const char* const kVideoTemplates[] = {
    " -ovc lavc -lavcopts vcodec=mpeg4   -lavcopts vbitrate=$VID_BITRATE$ -ffourcc DIVX",
    " -ovc xvid -xvidencopts bitrate=$VID_BITRATE$",
    " -ovc lavc -lavcopts vcodec=msmpeg4 -lavcopts vbitrate=$VID_BITRATE$",
    " -ovc lavc -lavcopts vcodec=wmv1    -lavcopts vbitrate=$VID_BITRATE$",
    " -ovc lavc -lavcopts vcodec=wmv2    -lavcopts vbitrate=$VID_BITRATE$",
    " -ovc x264 -x264encopts bitrate=$VID_BITRATE$",
    " -ovc lavc -lavcopts vcodec=mjpeg   -lavcopts vbitrate=$VID_BITRATE$",
    " -ovc lavc -lavcopts vcodec=ljpeg   -lavcopts vbitrate=$VID_BITRATE$",
};
constexpr int kXvidCodec = 1;

bool IsValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if ((c >> 4) == 0xE)
            extra = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3;
        else if (c >= 0x80)
            return false;
        if (i + extra >= text.size() && extra > 0)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

std::string DecodeToUtf8(const std::string& text, const std::string& codePage)
{
    iconv_t cd = iconv_open("UTF-8", codePage.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return text;
    std::string out;
    std::vector<char> buffer(4 * text.size() + 16);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    while (inLeft > 0) {
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer.data(), static_cast<size_t>(outPtr - buffer.data()));
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // A byte the code page does not know: keep going after it.
            out += '?';
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace

std::string ReplacePlaceholders(const std::string& text, const Placeholders& values)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [name, value] : values) {
            if (!name.empty() && text.compare(i, name.size(), name) == 0) {
                out += value;
                i += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

EncoderCommandParams ParamsFromRequest(const ConvertRequest& request)
{
    EncoderCommandParams params;
    params.probeSource = request.probeSource;
    params.videoCodec = request.videoCodec;
    params.audioVbr = request.audioVbr;
    params.subtitlePath = request.subtitlePath;
    params.audioChannelMode = request.audioChannelMode;
    params.width = request.width;
    params.height = request.height;
    params.frameRate = request.frameRate;
    params.subtitlePosition = request.subtitlePosition;
    params.subtitleScale = request.subtitleScale;
    params.useSubtitles = request.useSubtitles;
    params.cropToAspect = request.cropToAspect;
    params.fitToAspect = request.fitToAspect;
    params.targetAspect = request.targetAspect;
    params.preview = request.preview;
    params.sourceWidth = request.sourceWidth;
    params.sourceHeight = request.sourceHeight;
    params.videoBitrate = request.videoBitrate;
    params.audioBitrate = request.audioBitrate;
    params.sourcePath = request.sourcePath;
    params.modelName = request.tag;
    return params;
}

EncoderGeometry ComputeEncoderGeometry(int width, int height, double targetAspect,
                                       int sourceWidth, int sourceHeight, int cropToAspect,
                                       int fitToAspect)
{
    EncoderGeometry g;
    g.scaleWidth = width;
    g.scaleHeight = height;
    const double t = targetAspect != 0.0 ? targetAspect
                                         : static_cast<double>(width) / static_cast<double>(height);
    if (sourceWidth == 0 || sourceHeight == 0)
        return g;
    const double s = static_cast<double>(sourceWidth) / static_cast<double>(sourceHeight);
    if (!cropToAspect) {
        if (fitToAspect) {
            if (s > t)
                g.scaleHeight = static_cast<int>(width / s);  // bands above and below
            else
                g.scaleWidth = static_cast<int>(height * s);  // bands left and right
        }
    } else if (!fitToAspect) {
        if (s > t) {
            // The sides of the source are cut.
            g.cropWidth = static_cast<int>(sourceHeight * t);
            g.cropHeight = sourceHeight;
        } else {
            // Top and bottom of the source are cut; its width is kept.
            g.cropWidth = sourceWidth;
            g.cropHeight = static_cast<int>(sourceWidth / t);
        }
    }
    return g;
}

Mp4Frame FitWithin(int sourceWidth, int sourceHeight, int maxWidth, int maxHeight)
{
    int width = maxWidth;
    int height = maxHeight;
    if (sourceWidth > 0 && sourceHeight > 0) {
        const double scale = std::min({1.0, static_cast<double>(maxWidth) / sourceWidth,
                                       static_cast<double>(maxHeight) / sourceHeight});
        width = static_cast<int>(std::lround(sourceWidth * scale));
        height = static_cast<int>(std::lround(sourceHeight * scale));
    }
    return {std::max(2, width & ~1), std::max(2, height & ~1)};
}

std::vector<std::string> Mp4EncoderArguments(const Mp4Job& job)
{
    auto n = [](int v) { return std::to_string(v); };
    std::vector<std::string> words = {
        "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-progress", "pipe:1",
        // A downloaded file is read as what it is: no addresses or other files named in it.
        "-protocol_whitelist", "file", "-format_whitelist", kMediaContainers,
        "-i", "file:" + job.sourcePath};
    if (job.preview)
        words.insert(words.end(), {"-t", n(static_cast<int>(kPreviewSeconds))});
    words.insert(words.end(), {
        "-map", "0:v:0", "-map", "0:a:0?",
        "-vf", "scale=" + n(job.frame.width) + ":" + n(job.frame.height) + ",setsar=1",
        "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high",
        "-b:v", n(job.videoBitrate) + "k"});
    if (job.frameRate > 0) {
        char fps[32];
        std::snprintf(fps, sizeof fps, "%.3f", job.frameRate);
        words.insert(words.end(), {"-r", fps});
    }
    words.insert(words.end(), {"-c:a", "aac", "-b:a", n(job.audioBitrate) + "k",
                               "-movflags", "+faststart", "-f", "mp4", "-y",
                               "file:" + job.outputPath});
    return words;
}

bool ConvertTextFileToUtf8(const std::string& sourceFile, const std::string& destinationFile,
                           const std::string& codePage)
{
    std::ifstream in(sourceFile, std::ios::binary);
    if (!in)
        return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(destinationFile, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    std::string utf8 = IsValidUtf8(text) ? text : DecodeToUtf8(text, codePage);
    size_t nul = utf8.find('\0');
    if (nul != std::string::npos)
        utf8.resize(nul);
    out << utf8;
    return static_cast<bool>(out);
}

std::string AssembleEncoderCommand(const EncoderCommandParams& p,
                                   const std::string& subtitleWorkFolder,
                                   std::string& activeSubtitlePath)
{
    std::string command = kBaseTemplate;
    if (p.addFrameRate)
        command += kFrameRateTemplate;
    if (p.addVideoFilters)
        command += kVideoFiltersTemplate;
    if (p.addSampleRate)
        command += kSampleRateTemplate;
    if (p.videoCodec >= 0 && p.videoCodec < static_cast<int>(std::size(kVideoTemplates)))
        command += kVideoTemplates[p.videoCodec];
    command += kAudioTemplate;
    if (p.preview)
        command += kPreviewTemplate;

    activeSubtitlePath.clear();
    if (!p.subtitlePath.empty() && FileExists(p.subtitlePath) && p.useSubtitles == 1) {
        command += kSubtitlesTemplate;
        activeSubtitlePath = p.subtitlePath;
        if (EqualNoCaseAscii(GetFileExtension(p.subtitlePath), ".smi")) {
            activeSubtitlePath = subtitleWorkFolder + "/" + kTemporarySubtitleName;
            ConvertTextFileToUtf8(p.subtitlePath, activeSubtitlePath, "CP949");
        } else if (p.subtitlePath.find(',') != std::string::npos) {
            // The encoder reads "-sub" as a comma-separated list: a comma in a title or
            // folder would make it open other files. It gets a copy under a plain name.
            activeSubtitlePath = subtitleWorkFolder + "/" + kTemporaryListSafeSubtitleName;
            std::error_code ec;
            std::filesystem::copy_file(p.subtitlePath, activeSubtitlePath,
                                       std::filesystem::copy_options::overwrite_existing, ec);
        }
    }

    if (!FileExists(p.sourcePath))
        return {};

    int sourceWidth = p.sourceWidth;
    int sourceHeight = p.sourceHeight;
    if (p.probeSource) {
        // Any container; the picture's shown width (a stored pixel need not be square).
        const MediaProbe probe = ProbeMedia(p.sourcePath);
        sourceWidth = probe.hasVideo ? probe.DisplayWidth() : 0;
        sourceHeight = probe.hasVideo ? probe.height : 0;
    }
    const EncoderGeometry g = ComputeEncoderGeometry(p.width, p.height, p.targetAspect,
                                                     sourceWidth, sourceHeight,
                                                     p.cropToAspect, p.fitToAspect);
    char fps[64];
    std::snprintf(fps, sizeof fps, "%.3f", p.frameRate);
    auto n = [](int v) { return std::to_string(v); };
    const Placeholders values = {
        {"$PATH_VIDEO$", QuoteArgumentValue(p.sourcePath)},
        {"$PATH_SUB$", QuoteArgumentValue(activeSubtitlePath)},
        {"$PATH_OUT$", QuoteArgumentValue(p.outputPath)},
        {"$PATH_FONT$", QuoteArgumentValue(p.fontPath)},
        {"$VID_BITRATE$", n(p.videoBitrate)},
        {"$VID_FPS$", fps},
        {"$SUB_POS$", n(p.subtitlePosition)},
        {"$SUB_BLUR$", n(p.subtitleBlur)},
        {"$SUB_OUTLINE$", n(p.subtitleOutline)},
        {"$SUB_SIZE$", n(p.subtitleScale)},
        {"$AUD_BITRATE$", n(p.audioBitrate)},
        {"$VID_W$", n(p.width)},
        {"$VID_H$", n(p.height)},
        {"$VID_SCALE_W$", n(g.scaleWidth)},
        {"$VID_SCALE_H$", n(g.scaleHeight)},
        {"$VID_CROP_W$", n(g.cropWidth)},
        {"$VID_CROP_H$", n(g.cropHeight)},
        {"$AUD_ALGORITHM$", n(p.audioQuality)},
        {"$AUD_CHANNEL$", n(p.audioChannelMode)},
        {"$AUD_VBR$", n(p.audioVbr)},
        {"$AUD_SRATE$", n(p.audioSampleRate)},
    };
    command = ReplacePlaceholders(command, values);

    if (p.normalizeVolume)
        command += kVolumeTemplate;
    command += p.extraOptions;
    if (p.videoCodec == kXvidCodec)
        command += kXvidExtrasTemplate;
    command += kMotionTemplate;
    if (!p.modelName.empty())
        command += ReplacePlaceholders(kInfoTemplate,
                                       {{"$MODEL_NAME$", QuoteArgumentValue(p.modelName)}});
    return command;
}
