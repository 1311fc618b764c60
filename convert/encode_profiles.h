#pragma once
// Conversion settings, the tables the settings dialog shows, the seven presets and the
// rule that turns a job's settings into a conversion request.
#include <array>
#include <string>

// Six combo-box indices; the stored form of the conversion settings.
struct EncodeOptions {
    int fileType = 1;    // 0 keep the FLV, 1 convert after the download
    int preset = 0;      // row of PRESET_TEXTS
    int codec = 0;       // row of CODEC_TEXTS
    int resolution = 2;  // row of RESOLUTION_TEXTS
    int bitrate = 3;     // row of BITRATE_TEXTS
    int frame = 1;       // row of FRAME_TEXTS

    bool operator==(const EncodeOptions&) const = default;
};

// One conversion, as handed to the converter. The initial values are the reset record.
struct ConvertRequest {
    int probeSource = 0;
    std::string outputFolder;
    std::string outputName;
    std::string sourcePath;
    std::string subtitlePath;
    std::string tag;
    // What "[tag] base.avi" is named after; empty: the source file's base name. The queue
    // keeps its downloads under names of its own and gives the job's title here.
    std::string outputBase;
    int videoCodec = 1;
    int audioVbr = 0;
    int useSubtitles = 1;
    int cropToAspect = 1;
    int fitToAspect = 0;
    int preview = 0;
    double targetAspect = 1.6;
    double frameRate = 15.0;
    int width = 320;
    int height = 240;
    int sourceWidth = 0;
    int sourceHeight = 0;
    int sourceKnown = 0;
    int subtitlePosition = 95;
    int subtitleScale = 4;
    int videoBitrate = 0;
    int audioBitrate = 0;
    int audioChannelMode = 1;

    bool operator==(const ConvertRequest&) const = default;
};

// Display tables in display order; the index is the stored value.
inline constexpr int PRESET_COUNT = 7;
inline constexpr int PRESET_USER_DEFINED = 6;
inline constexpr std::array<const char*, 7> PRESET_TEXTS = {
    "Z10", "D10", "razidu dezu", "PDA - 저화질", "PDA - 기본", "PDA - 고화질", "사용자 정의"};
inline constexpr std::array<const char*, 2> CODEC_TEXTS = {"XVID", "OpenDivx"};
inline constexpr std::array<const char*, 4> RESOLUTION_TEXTS = {
    "640 x 480", "480 x 272", "320 x 240", "128 x 128"};
inline constexpr std::array<const char*, 6> BITRATE_TEXTS = {
    "700 Kbps", "600 Kbps", "500 Kbps", "400 Kbps", "300 Kbps", "200 Kbps"};
inline constexpr std::array<const char*, 4> FRAME_TEXTS = {"30 fps", "23 fps", "15 fps", "7 fps"};

// Numeric meaning of the rows.
struct FrameSize {
    int width;
    int height;
};
inline constexpr std::array<FrameSize, 4> RESOLUTION_VALUES = {{{640, 480}, {480, 272}, {320, 240}, {128, 128}}};
inline constexpr std::array<int, 6> BITRATE_VALUES = {700, 600, 500, 400, 300, 200};
inline constexpr std::array<double, 4> FRAME_VALUES = {30.0, 23.0, 15.0, 7.0};
// Settings codec 0 ("XVID") is encoder codec 1, settings codec 1 ("OpenDivx") encoder codec 0.
inline constexpr std::array<int, 2> CODEC_ENCODER_VALUES = {1, 0};

// Sets the codec, resolution, bitrate and frame indices that presets 0..5 force. Preset 6
// and any other index force nothing: false, options unchanged.
bool ApplyPreset(int preset, EncodeOptions& options);

// The request for converting a job's downloaded file. The caller converts only presets
// 0..6; for any other preset the result holds just the fields common to all presets.
ConvertRequest FillConvertRequest(const EncodeOptions& options, const std::string& saveFolder,
                                  const std::string& flvPath);
