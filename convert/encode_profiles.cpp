// Encoding profiles and presets.
#include "convert/encode_profiles.h"

#include "util/path_helpers.h"

namespace {

// One row per preset 0..5: the combo indices the settings dialog forces, which are also
// the values a conversion uses, and the audio bitrate, which the dialog does not show.
struct PresetRow {
    int codec, resolution, bitrate, frame, audioBitrate;
};

// clang-format off
constexpr PresetRow kPresets[] = {
    //  codec  res  rate  frame  audio
    {   0,     2,   4,    2,     128 },  // Z10
    {   0,     3,   4,    2,     128 },  // D10
    {   1,     2,   3,    1,     128 },  // razidu dezu
    {   0,     2,   5,    2,      64 },  // PDA, low quality
    {   0,     2,   4,    2,      96 },  // PDA, standard
    {   0,     2,   3,    2,     128 },  // PDA, high quality
};
// clang-format on
constexpr int kFixedPresetCount = static_cast<int>(sizeof kPresets / sizeof kPresets[0]);
// The user-defined preset takes the user's indices with this audio bitrate.
constexpr int kUserDefinedAudioBitrate = 128;

// The phone preset: H.264 + AAC in MP4, fitted within 1280 x 720.
struct Mp4Preset {
    int width, height, videoBitrate, audioBitrate;
};
constexpr Mp4Preset kSmartphone = {1280, 720, 1500, 128};

template <typename Table>
bool InTable(const Table& table, int index)
{
    return index >= 0 && index < static_cast<int>(table.size());
}

}  // namespace

bool ApplyPreset(int preset, EncodeOptions& options)
{
    if (preset < 0 || preset >= kFixedPresetCount) return false;
    const PresetRow& row = kPresets[preset];
    options.codec = row.codec;
    options.resolution = row.resolution;
    options.bitrate = row.bitrate;
    options.frame = row.frame;
    return true;
}

ConvertRequest FillConvertRequest(const EncodeOptions& options, const std::string& saveFolder,
                                  const std::string& flvPath)
{
    ConvertRequest request;
    request.outputFolder = NormalizeFolderPath(saveFolder);
    request.sourcePath = flvPath;
    request.tag = "TVL";
    request.sourceWidth = 320;
    request.sourceHeight = 240;
    request.sourceKnown = 1;
    request.probeSource = 0;
    request.targetAspect = 0.0;
    request.cropToAspect = 0;
    request.fitToAspect = 1;
    request.audioVbr = 0;
    request.audioChannelMode = 0;

    if (options.preset == PRESET_SMARTPHONE) {
        request.format = CONVERT_FORMAT_MP4;
        request.width = kSmartphone.width;
        request.height = kSmartphone.height;
        request.videoBitrate = kSmartphone.videoBitrate;
        request.audioBitrate = kSmartphone.audioBitrate;
        request.frameRate = 0.0;  // the source's
        return request;
    }
    PresetRow row;
    if (options.preset >= 0 && options.preset < kFixedPresetCount) {
        row = kPresets[options.preset];
    } else if (options.preset == PRESET_USER_DEFINED) {
        row = {options.codec, options.resolution, options.bitrate, options.frame, kUserDefinedAudioBitrate};
    } else {
        return request;
    }
    // Indices outside a table leave the reset value.
    request.videoCodec = row.codec == 0 ? CODEC_ENCODER_VALUES[0] : CODEC_ENCODER_VALUES[1];
    if (InTable(RESOLUTION_VALUES, row.resolution)) {
        request.width = RESOLUTION_VALUES[row.resolution].width;
        request.height = RESOLUTION_VALUES[row.resolution].height;
    }
    if (InTable(FRAME_VALUES, row.frame)) request.frameRate = FRAME_VALUES[row.frame];
    if (InTable(BITRATE_VALUES, row.bitrate)) request.videoBitrate = BITRATE_VALUES[row.bitrate];
    request.audioBitrate = row.audioBitrate;
    return request;
}
