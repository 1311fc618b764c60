// Media files read through libavformat.
#include "convert/media_probe.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <cmath>
#include <mutex>

namespace {

// An output shorter than this share of the expected time, less kShortSlackSeconds, is cut.
constexpr double kShortShare = 0.9;
constexpr double kShortSlackSeconds = 1.0;

// Sets the library's process-wide log level only once, however many threads probe at the same
// time, so probing prints nothing.
void QuietLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

double Seconds(int64_t value, AVRational base)
{
    // Zero, negative and AV_NOPTS_VALUE give 0, the "unknown" of MediaProbe; e.g. 180000 in a
    // 1/90000 base gives 2.0 seconds.
    return value > 0 && value != AV_NOPTS_VALUE ? value * av_q2d(base) : 0.0;
}

} // namespace

int MediaProbe::DisplayWidth() const
{
    // E.g. 720 stored pixels at pixelAspect 1.5 give 1080.
    return static_cast<int>(std::lround(width * pixelAspect));
}

OutputProblem FindOutputProblem(const MediaProbe& output, double expectedSeconds,
                                bool requireVideo)
{
    if (!output.readable)
        return OutputProblem::Unreadable;
    if (requireVideo && !output.hasVideo)
        return OutputProblem::NoVideo;
    // E.g. 60 expected seconds need at least 60 × 0.9 − 1 = 53 seconds; an unknown duration of 0
    // fails any expectation above about 1.11 seconds.
    if (expectedSeconds > 0 &&
        output.durationSeconds < expectedSeconds * kShortShare - kShortSlackSeconds)
        return OutputProblem::TooShort;
    return OutputProblem::None;
}

MediaProbe ProbeMedia(const std::string& path)
{
    QuietLibrary();
    MediaProbe probe;
    AVFormatContext* context = avformat_alloc_context();
    if (!context)
        return probe;
    AVDictionary* options = nullptr;
    // Options the open does not use stay in the dictionary, which is freed right after the open
    // either way.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kMediaContainers, 0);
    // The name is a local path, never an address ("http:..." is a file of that name).
    const std::string url = "file:" + path;
    const int opened = avformat_open_input(&context, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return probe;  // the library frees the context on failure
    // On failure readable stays false, but the opened context is still closed below.
    if (avformat_find_stream_info(context, nullptr) >= 0) {
        probe.readable = true;
        probe.durationSeconds = Seconds(context->duration, AV_TIME_BASE_Q);
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            AVStream* stream = context->streams[i];
            const AVCodecParameters* codec = stream->codecpar;
            // Attached pictures such as cover art are video streams that do not play; only the
            // first real video stream and the first audio stream are recorded.
            if (codec->codec_type == AVMEDIA_TYPE_VIDEO && !probe.hasVideo &&
                !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                probe.hasVideo = true;
                probe.width = codec->width;
                probe.height = codec->height;
                const AVRational sar = av_guess_sample_aspect_ratio(context, stream, nullptr);
                // A ratio with a zero or negative part counts as unknown and keeps the
                // square-pixel default.
                if (sar.num > 0 && sar.den > 0)
                    probe.pixelAspect = av_q2d(sar);
                probe.videoSeconds = Seconds(stream->duration, stream->time_base);
                probe.videoTag = codec->codec_tag;
                probe.videoCodec = avcodec_get_name(codec->codec_id);
            } else if (codec->codec_type == AVMEDIA_TYPE_AUDIO && !probe.hasAudio) {
                probe.hasAudio = true;
                probe.audioTag = codec->codec_tag;
                probe.audioCodec = avcodec_get_name(codec->codec_id);
            }
        }
        // Containers with no overall duration fall back to the first video stream's time, which
        // may also be 0.
        if (probe.durationSeconds == 0)
            probe.durationSeconds = probe.videoSeconds;
    }
    avformat_close_input(&context);
    return probe;
}
