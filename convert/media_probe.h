#pragma once
// What a media file holds, read through libavformat from any container (FLV, MP4, WebM,
// AVI...): the first video stream's frame size, the streams present and the playing time.
#include <cstdint>
#include <string>

struct MediaProbe {
    bool readable = false;      // the library recognised the file and read its streams
    bool hasVideo = false;
    bool hasAudio = false;
    int width = 0;              // frame of the first video stream, in stored pixels
    int height = 0;
    double pixelAspect = 1.0;   // width of a stored pixel on screen (1.0 for square pixels)
    double durationSeconds = 0; // playing time; 0 when unknown
    double videoSeconds = 0;    // playing time of the first video stream; 0 when unknown
    uint32_t videoTag = 0;      // the container's code of the video codec (AVI: its fourcc)
    uint32_t audioTag = 0;      // the container's code of the audio codec (AVI: format tag)
    std::string videoCodec;     // the library's codec names, e.g. "h264", "aac"
    std::string audioCodec;

    // The width the picture is shown at: width x pixelAspect, rounded.
    int DisplayWidth() const;
};

// Containers ProbeMedia accepts (a libavformat format whitelist), also given to ffmpeg when it
// reads a downloaded file. Playlist-like formats (HLS, concat...) are left out: they would
// open other files or addresses named inside the file.
inline constexpr const char* kMediaContainers =
    "flv,mov,mp4,matroska,webm,avi,mpegts,mpeg,asf,ogg,rm,nut,3gp,m4v,h264,hevc,mp3,aac,wav";

// What is wrong with a finished output file.
enum class OutputProblem {
    None,
    Unreadable,  // the library cannot read it
    NoVideo,     // it holds no video stream
    TooShort,    // it plays for less than 90 % of the expected time, less one second
};

// The problem of an output whose expected playing time is expectedSeconds (0: unknown, not
// checked); without requireVideo a file without video is accepted.
OutputProblem FindOutputProblem(const MediaProbe& output, double expectedSeconds,
                                bool requireVideo);

// Reads a local file. Only the file itself is read: the probe never follows addresses or
// file names inside it (no network, no playlists), and accepts only the usual video
// containers. A file it cannot read gives readable false.
MediaProbe ProbeMedia(const std::string& path);
