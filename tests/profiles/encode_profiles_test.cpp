#include "convert/encode_profiles.h"

#include <gtest/gtest.h>

TEST(EncodeProfiles, DisplayTables)
{
    EXPECT_STREQ(PRESET_TEXTS[0], "Z10");
    EXPECT_STREQ(PRESET_TEXTS[2], "razidu dezu");
    EXPECT_STREQ(PRESET_TEXTS[3], "PDA - 저화질");
    EXPECT_STREQ(PRESET_TEXTS[6], "사용자 정의");
    EXPECT_STREQ(PRESET_TEXTS[7], "스마트폰 (MP4)");  // appended: stored indices keep their meaning
    EXPECT_STREQ(CODEC_TEXTS[1], "OpenDivx");
    EXPECT_STREQ(RESOLUTION_TEXTS[1], "480 x 272");
    EXPECT_STREQ(BITRATE_TEXTS[5], "200 Kbps");
    EXPECT_STREQ(FRAME_TEXTS[3], "7 fps");
    EXPECT_EQ(PRESET_TEXTS.size(), static_cast<size_t>(PRESET_COUNT));
}

TEST(EncodeProfiles, Defaults)
{
    EncodeOptions options;
    EXPECT_EQ(options, (EncodeOptions{1, 0, 0, 2, 3, 1}));
    ConvertRequest reset;
    EXPECT_EQ(reset.videoCodec, 1);
    EXPECT_EQ(reset.useSubtitles, 1);
    EXPECT_EQ(reset.cropToAspect, 1);
    EXPECT_DOUBLE_EQ(reset.targetAspect, 1.6);
    EXPECT_DOUBLE_EQ(reset.frameRate, 15.0);
    EXPECT_EQ(reset.width, 320);
    EXPECT_EQ(reset.height, 240);
    EXPECT_EQ(reset.subtitlePosition, 95);
    EXPECT_EQ(reset.subtitleScale, 4);
    EXPECT_EQ(reset.audioChannelMode, 1);
}

TEST(EncodeProfiles, ApplyPresetForcesIndices)
{
    struct Case {
        int preset;
        bool forced;
        int codec, resolution, bitrate, frame;
    } cases[] = {
        {0, true, 0, 2, 4, 2}, {1, true, 0, 3, 4, 2}, {2, true, 1, 2, 3, 1},     {3, true, 0, 2, 5, 2},
        {4, true, 0, 2, 4, 2}, {5, true, 0, 2, 3, 2}, {6, false, 9, 9, 9, 9},    {7, false, 9, 9, 9, 9},
        {8, false, 9, 9, 9, 9}, {-1, false, 9, 9, 9, 9},
    };
    for (const Case& c : cases) {
        EncodeOptions options{1, c.preset, 9, 9, 9, 9};
        EXPECT_EQ(ApplyPreset(c.preset, options), c.forced) << c.preset;
        EXPECT_EQ(options, (EncodeOptions{1, c.preset, c.codec, c.resolution, c.bitrate, c.frame})) << c.preset;
    }
}

TEST(EncodeProfiles, FillConvertRequestByPreset)
{
    struct Case {
        EncodeOptions options;
        int videoCodec, width, height;
        double frameRate;
        int videoBitrate, audioBitrate;
    } cases[] = {
        // The defaults convert with "Z10", whatever the stored indices say.
        {{}, 1, 320, 240, 15.0, 300, 128},
        {{1, 1, 0, 2, 3, 1}, 1, 128, 128, 15.0, 300, 128},
        {{1, 2, 0, 2, 3, 1}, 0, 320, 240, 23.0, 400, 128},
        {{1, 3, 0, 2, 3, 1}, 1, 320, 240, 15.0, 200, 64},
        {{1, 4, 0, 2, 3, 1}, 1, 320, 240, 15.0, 300, 96},
        {{1, 5, 0, 2, 3, 1}, 1, 320, 240, 15.0, 400, 128},
        {{1, 6, 1, 1, 5, 3}, 0, 480, 272, 7.0, 200, 128},
        {{1, 6, 0, 0, 0, 0}, 1, 640, 480, 30.0, 700, 128},
        // Hand-edited indices outside the tables leave the reset values.
        {{1, 6, 5, 4, 6, 4}, 0, 320, 240, 15.0, 0, 128},
        {{1, 6, 0, -1, -1, -1}, 1, 320, 240, 15.0, 0, 128},
    };
    for (const Case& c : cases) {
        ConvertRequest r = FillConvertRequest(c.options, "/home/u/Videos//New/", "/cache/clip.flv");
        SCOPED_TRACE(c.options.preset);
        EXPECT_EQ(r.videoCodec, c.videoCodec);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_DOUBLE_EQ(r.frameRate, c.frameRate);
        EXPECT_EQ(r.videoBitrate, c.videoBitrate);
        EXPECT_EQ(r.audioBitrate, c.audioBitrate);
        // Common to all presets.
        EXPECT_EQ(r.outputFolder, "/home/u/Videos/New");
        EXPECT_EQ(r.sourcePath, "/cache/clip.flv");
        EXPECT_EQ(r.outputName, "");
        EXPECT_EQ(r.subtitlePath, "");
        EXPECT_EQ(r.tag, "TVL");
        EXPECT_EQ(r.probeSource, 0);
        EXPECT_EQ(r.sourceWidth, 320);
        EXPECT_EQ(r.sourceHeight, 240);
        EXPECT_EQ(r.sourceKnown, 1);
        EXPECT_DOUBLE_EQ(r.targetAspect, 0.0);
        EXPECT_EQ(r.cropToAspect, 0);
        EXPECT_EQ(r.fitToAspect, 1);
        EXPECT_EQ(r.audioVbr, 0);
        EXPECT_EQ(r.audioChannelMode, 0);
        EXPECT_EQ(r.useSubtitles, 1);
        EXPECT_EQ(r.preview, 0);
        EXPECT_EQ(r.subtitlePosition, 95);
        EXPECT_EQ(r.subtitleScale, 4);
    }
}

TEST(EncodeProfiles, SmartphonePresetMakesAnMp4Request)
{
    EncodeOptions options{1, PRESET_SMARTPHONE, 1, 3, 5, 3};  // the four indices play no part
    ConvertRequest r = FillConvertRequest(options, "/v/", "/c/clip.flv");
    EXPECT_EQ(r.format, CONVERT_FORMAT_MP4);
    EXPECT_EQ(r.width, 1280);
    EXPECT_EQ(r.height, 720);
    EXPECT_EQ(r.videoBitrate, 1500);
    EXPECT_EQ(r.audioBitrate, 128);
    EXPECT_DOUBLE_EQ(r.frameRate, 0.0);  // the source's
    EXPECT_EQ(r.outputFolder, "/v");
    EXPECT_EQ(r.sourcePath, "/c/clip.flv");
    EXPECT_EQ(r.tag, "TVL");
    EXPECT_EQ(r.fitToAspect, 1);
    // Every other preset keeps making AVI requests.
    for (int preset = 0; preset < PRESET_SMARTPHONE; ++preset)
        EXPECT_EQ(FillConvertRequest({1, preset, 0, 2, 3, 1}, "/v", "/c/a.flv").format, CONVERT_FORMAT_AVI);
}

TEST(EncodeProfiles, JobKeepsItsOwnCopy)
{
    EncodeOptions current;
    EncodeOptions jobCopy = current;  // taken when the job was added
    current.preset = 6;
    current.resolution = 0;
    ConvertRequest r = FillConvertRequest(jobCopy, "/v", "/c/a.flv");
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.videoBitrate, 300);
}
