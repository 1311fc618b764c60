#pragma once
// The encoder's argument string, assembled from text templates with placeholders.
#include <string>
#include <utility>
#include <vector>

// Input of the command builder; the defaults are those the conversion job starts from.
struct EncoderCommandParams {
    int addFrameRate = 1;
    int addVideoFilters = 1;
    int addSampleRate = 1;
    int useSubtitles = 1;  // subtitles only when exactly 1
    int cropToAspect = 0;
    int fitToAspect = 0;
    int normalizeVolume = 1;
    int preview = 0;
    int probeSource = 0;  // read the source's frame size (any container) instead of sourceWidth/Height
    int videoBitrate = 250;
    int audioBitrate = 64;
    int audioChannelMode = 1;
    int audioSampleRate = 44100;
    int audioQuality = 7;
    int subtitlePosition = 95;
    int subtitleBlur = 2;
    int subtitleOutline = 2;
    int subtitleScale = 4;
    double frameRate = 15.0;
    double targetAspect = 0.0;  // 0.0: width / height
    int width = 320;
    int height = 240;
    int sourceWidth = 0;
    int sourceHeight = 0;
    std::string subtitlePath;
    std::string sourcePath;
    std::string outputPath;
    std::string fontPath;
    std::string extraOptions;  // appended as it is
    std::string modelName;
    int videoCodec = 1;  // 0..7
    int audioVbr = 0;
};

struct ConvertRequest;

// Placeholder names and the values that replace them.
using Placeholders = std::vector<std::pair<std::string, std::string>>;

// Replaces every placeholder in one pass, left to right; inserted values are never scanned
// again, so a path that happens to hold placeholder text stays as it is.
std::string ReplacePlaceholders(const std::string& text, const Placeholders& values);

// The builder's input for a conversion request: the defaults above with the request's values
// copied in (the paths, the font and the model name are left to the caller but the source).
EncoderCommandParams ParamsFromRequest(const ConvertRequest& request);

// Crop and scale sizes for the video filters; crop 0 x 0 cuts nothing.
struct EncoderGeometry {
    int scaleWidth = 0;
    int scaleHeight = 0;
    int cropWidth = 0;
    int cropHeight = 0;
};

EncoderGeometry ComputeEncoderGeometry(int width, int height, double targetAspect,
                                       int sourceWidth, int sourceHeight, int cropToAspect,
                                       int fitToAspect);

// The frame of an MP4 conversion: the picture (shown size, sourceWidth x sourceHeight) fitted
// within maxWidth x maxHeight keeping its aspect, never enlarged, in even numbers (H.264 in
// 4:2:0 needs them). An unknown source size (0) gives the whole box.
struct Mp4Frame {
    int width;
    int height;
};
Mp4Frame FitWithin(int sourceWidth, int sourceHeight, int maxWidth, int maxHeight);

// What an MP4 conversion needs besides the request's numbers.
struct Mp4Job {
    std::string sourcePath;
    std::string outputPath;
    Mp4Frame frame;
    int videoBitrate;    // kbit/s
    int audioBitrate;    // kbit/s
    double frameRate;    // 0: the source's
    bool preview;        // the first 30 seconds only
};

// ffmpeg's arguments for H.264 + AAC in MP4, progress on standard output ("-progress"). The
// source is read as a local file of the usual containers only; the output is replaced (it
// is the empty file made for this conversion).
std::vector<std::string> Mp4EncoderArguments(const Mp4Job& job);

// Playing time a preview is cut to.
inline constexpr double kPreviewSeconds = 30.0;

// Name of the temporary UTF-8 copy of a ".smi" subtitle.
inline constexpr const char* kTemporarySubtitleName = "temp.smi";
// Name of the copy of another subtitle file whose path holds a comma.
inline constexpr const char* kTemporaryListSafeSubtitleName = "temp.sub";

// Assembles the argument string (begins with a blank, no program name). A ".smi" subtitle is
// copied as UTF-8 to subtitleWorkFolder/temp.smi. activeSubtitlePath receives the subtitle
// handed to the encoder (empty for none). Returns empty when the source file does not exist.
std::string AssembleEncoderCommand(const EncoderCommandParams& params,
                                   const std::string& subtitleWorkFolder,
                                   std::string& activeSubtitlePath);

// Re-encodes a subtitle file to UTF-8: a file that already is valid UTF-8 is copied as it is,
// any other is decoded from codePage (an iconv name). False when a file cannot be opened.
bool ConvertTextFileToUtf8(const std::string& sourceFile, const std::string& destinationFile,
                           const std::string& codePage);
