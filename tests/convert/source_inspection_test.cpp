// Facts read from AVI headers, and the names of audio format tags.
#include <gtest/gtest.h>

#include "convert/source_inspection.h"
#include "convert_test_support.h"

using namespace convert_test;

TEST(SourceInspectionTest, ReadsFrameSizeCodecLengthAndAudio)
{
    ScratchFolder scratch("inspect");
    struct Case {
        std::string name;
        std::vector<std::string> codecArgs;
        bool audio;
        const char* fourcc;
        const char* audioFormat;
    };
    const Case cases[] = {
        {"Clip.AVI", {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}, true, "FMP4", "PCM AUDIO(code 0x01)"},
        {"mp3.avi", {"-c:v", "mjpeg", "-c:a", "libmp3lame"}, true, "MJPG", "MP3"},
        {"silent.avi", {"-c:v", "mpeg4"}, false, "FMP4", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "testsrc=size=176x144:rate=10"};
        if (c.audio)
            words.insert(words.end(), {"-f", "lavfi", "-i", "sine"});
        words.insert(words.end(), {"-t", "2.5"});
        words.insert(words.end(), c.codecArgs.begin(), c.codecArgs.end());
        words.push_back(scratch.Path(c.name));
        ASSERT_EQ(RunProgram(words), 0) << c.name;

        MediaInfo info;
        ASSERT_TRUE(InspectSource(scratch.Path(c.name), info)) << c.name;
        EXPECT_EQ(info.width, 176) << c.name;
        EXPECT_EQ(info.height, 144) << c.name;
        EXPECT_EQ(info.videoFourcc, c.fourcc) << c.name;
        EXPECT_EQ(info.lengthSeconds, 2) << c.name;
        EXPECT_EQ(info.audioFormat, c.audioFormat) << c.name;
    }
}

TEST(SourceInspectionTest, OnlyAviNamesAreInspected)
{
    ScratchFolder scratch("inspect-names");
    MediaInfo info;
    info.width = 7;
    EXPECT_FALSE(InspectSource(scratch.Path("clip.flv"), info));
    EXPECT_EQ(info.width, 7);  // untouched

    // An AVI name that cannot be read, or is no AVI file inside, still gives true.
    MediaInfo missing;
    EXPECT_TRUE(InspectSource(scratch.Path("none.avi"), missing));
    EXPECT_EQ(missing.width, 0);
    WriteFile(scratch.Path("junk.avi"), std::string(300, 'x'));
    EXPECT_TRUE(InspectSource(scratch.Path("junk.avi"), missing));
    EXPECT_EQ(missing.width, 0);
    EXPECT_EQ(missing.videoFourcc, "");
    // A truncated header does not read past its end.
    WriteFile(scratch.Path("short.avi"), std::string("RIFF\x10\0\0\0AVI LIST\xff\xff\0\0hdrl", 24));
    EXPECT_TRUE(InspectSource(scratch.Path("short.avi"), missing));
}

TEST(AudioFormatNameTest, TableRowsAndFallback)
{
    EXPECT_EQ(AudioFormatTableSize(), 144u);
    const std::pair<uint16_t, const char*> rows[] = {
        {0x0000, "UNKNOWN"},
        {0x0001, "PCM AUDIO(code 0x01)"},
        {0x0002, "ADPCM (Microsoft Corporation)"},
        {0x0011, "DVI_ADPCM (Intel Corporation)"},
        {0x0031, "GSM610 (Microsoft Corporation)"},
        {0x0050, "MPEG (Microsoft Corporation)"},
        {0x0055, "MP3"},
        {0x0161, "WMAudio V2/V7/V8 / DivX Audio"},
        {0x0162, "WMAudioV9 (Microsoft Corporation)"},
        {0x0163, "WMAudio_Lossless (Microsoft Corporation)"},
        {0x0401, "Intel Music Coder (IMC)"},
        {0x2000, "AC3"},
        {0x2001, "DTS"},
        {0x674F, "Ogg Vorbis - VORBIS_1"},
        {0x6771, "Ogg Vorbis - VORBIS_3_PLUS"},
        {0x1234, "알수없음Unknown(code:0x1234)"},
        {0xABCD, "알수없음Unknown(code:0xabcd)"},
    };
    for (const auto& [tag, name] : rows)
        EXPECT_EQ(AudioFormatName(tag), name) << tag;
}
