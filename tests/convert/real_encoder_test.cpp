// Real conversions by the installed encoder of small clips made with ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>

#include "convert/encode_profiles.h"
#include "convert/encoder_install.h"
#include "convert/media_probe.h"
#include "convert/source_inspection.h"
#include "convert/video_converter.h"
#include "convert_test_support.h"
#include "util/path_helpers.h"

using namespace convert_test;

namespace {

class RealEncoderTest : public ::testing::Test {
protected:
    static inline ScratchFolder* scratch = nullptr;
    static inline std::string clip;

    static void SetUpTestSuite()
    {
        scratch = new ScratchFolder("real");
        clip = scratch->Path("clip.flv");
        MakeClip(clip, 2.0);
    }
    static void TearDownTestSuite()
    {
        delete scratch;
        scratch = nullptr;
    }

    EventRecorder recorder;  // outlives the converter's threads
    CVideoConverter converter;

    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(clip)) << "ffmpeg could not make the test clip";
        ASSERT_FALSE(FindEncoderProgram().empty()) << "mencoder is not installed";
        fs::create_directories(scratch->Path("work"));
        converter.SetWorkFolder(scratch->Path("work"));
        recorder.Attach(converter);
    }

    ConvertRequest Request(int preset, const std::string& folder, const std::string& source)
    {
        EncodeOptions options;
        options.preset = preset;
        return FillConvertRequest(options, folder, source);
    }

    // Converts and waits for the end; returns the events of this conversion.
    std::vector<ConvertEvent> Convert(const ConvertRequest& request, const std::string& expected)
    {
        size_t before = recorder.Count();
        EXPECT_EQ(converter.Convert(request), expected);
        EXPECT_TRUE(recorder.WaitForEndAfter(before, std::chrono::seconds(120)));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return recorder.EventsAfter(before);
    }

    static void ExpectFinished(const std::vector<ConvertEvent>& events)
    {
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front(), (ConvertEvent{2, 1, 100, 0}));
        const ConvertEvent& finished = events[events.size() - 2];
        EXPECT_EQ(finished.state, CONVERT_FINISHED);
        EXPECT_EQ(finished.code, CE_OK);
        EXPECT_GE(finished.value, 98);
        EXPECT_EQ(events.back(), (ConvertEvent{2, 0, 100, -1}));
        int last = -1;
        for (const ConvertEvent& e : events) {
            if (e.state == CONVERT_PROGRESS) {
                EXPECT_GT(e.value, last);
                last = e.value;
            }
        }
    }
};

// The picture inside an output's frame, black bands left out (ffmpeg's cropdetect).
std::pair<int, int> PictureOf(const std::string& path)
{
    const std::string text = RunProgramOutput({"ffmpeg", "-hide_banner", "-nostdin", "-i", path,
                                               "-vf", "cropdetect=limit=24:round=2:reset=0",
                                               "-f", "null", "-"});
    const size_t at = text.rfind("crop=");
    int width = 0, height = 0;
    if (at != std::string::npos)
        std::sscanf(text.c_str() + at, "crop=%d:%d", &width, &height);
    return {width, height};
}

} // namespace

TEST_F(RealEncoderTest, EveryPresetKindKeepsTheSourcesAspect)
{
    // Short clips in three containers; a plain colour, so that bands are easy to find.
    struct Source {
        const char* name;
        const char* size;
        std::vector<std::string> codecs;
    };
    const Source sources[] = {
        {"four-three.flv", "640x480", {"-c:v", "flv", "-c:a", "libmp3lame", "-ar", "22050"}},
        {"wide.mp4", "1600x900", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
        {"tall.webm", "720x1280", {"-c:v", "libvpx", "-c:a", "libvorbis"}},
    };
    struct Kind {
        const char* name;
        int preset, resolution;  // resolution: for the user-defined preset
        int frameWidth, frameHeight;  // AVI frame (the picture is padded to it)
    };
    const Kind kinds[] = {
        {"PDA - 기본", 4, 0, 320, 240},
        {"D10", 1, 0, 128, 128},
        {"사용자 정의 480 x 272", 6, 1, 480, 272},
        {"스마트폰 (MP4)", 7, 0, 0, 0},
    };
    // The picture each source gives in each kind: the fit arithmetic on the real frame size
    // for the AVI kinds; fitted within 1280 x 720, never enlarged, even, for the MP4.
    const std::pair<int, int> pictures[3][4] = {
        {{320, 240}, {128, 96}, {362, 272}, {640, 480}},
        {{320, 180}, {128, 72}, {480, 270}, {1280, 720}},  // 1600 x 900
        {{135, 240}, {72, 128}, {153, 272}, {404, 720}},
    };
    const std::string folder = scratch->Path("aspect");
    fs::create_directories(folder);
    for (size_t i = 0; i < std::size(sources); ++i) {
        const Source& src = sources[i];
        const std::string sourcePath = folder + "/" + src.name;
        std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         std::string("color=c=0x3080c0:r=15:s=") + src.size,
                                         "-f", "lavfi", "-i", "sine=sample_rate=44100", "-t", "0.6"};
        make.insert(make.end(), src.codecs.begin(), src.codecs.end());
        make.push_back(sourcePath);
        ASSERT_EQ(RunProgram(make), 0) << src.name;
        for (size_t k = 0; k < std::size(kinds); ++k) {
            const Kind& kind = kinds[k];
            SCOPED_TRACE(std::string(src.name) + " into " + kind.name);
            EncodeOptions options;
            options.preset = kind.preset;
            options.resolution = kind.resolution;
            const std::string out = folder + "/out" + std::to_string(k);
            const bool mp4 = kind.preset == PRESET_SMARTPHONE;
            const std::string expected =
                out + "/[TVL] " + GetFileBaseName(src.name) + (mp4 ? ".mp4" : ".avi");
            ExpectFinished(Convert(FillConvertRequest(options, out, sourcePath), expected));
            const auto [width, height] = pictures[i][k];
            if (mp4) {
                const MediaProbe probe = ProbeMedia(expected);
                EXPECT_EQ(probe.videoCodec, "h264");
                EXPECT_EQ(probe.audioCodec, "aac");
                EXPECT_EQ(probe.width, width);
                EXPECT_EQ(probe.height, height);
                EXPECT_NEAR(probe.durationSeconds, 0.6, 1.0);
            } else {
                MediaInfo info;
                ASSERT_TRUE(InspectSource(expected, info));
                EXPECT_EQ(info.width, kind.frameWidth);
                EXPECT_EQ(info.height, kind.frameHeight);
                const auto [pictureWidth, pictureHeight] = PictureOf(expected);
                EXPECT_NEAR(pictureWidth, width, 2);
                EXPECT_NEAR(pictureHeight, height, 2);
            }
        }
    }
}

TEST_F(RealEncoderTest, PresetsProduceTheirFrameSizeAndCodec)
{
    struct Case {
        int preset;
        int width, height;
        const char* fourcc;
    };
    const Case cases[] = {
        {0, 320, 240, "XVID"},  // "Z10": XviD
        {2, 320, 240, "DIVX"},  // "razidu dezu": MPEG-4
        {1, 128, 128, "XVID"},  // "D10": 128 x 128
    };
    const std::string out = scratch->Path("out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        const std::string expected = out + "/preset" + std::to_string(c.preset) + "/[TVL] clip.avi";
        auto events = Convert(Request(c.preset, out + "/preset" + std::to_string(c.preset), clip),
                              expected);
        ExpectFinished(events);
        MediaInfo info;
        ASSERT_TRUE(InspectSource(expected, info));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.videoFourcc, c.fourcc);
        EXPECT_EQ(info.audioFormat, "MP3");
        EXPECT_EQ(info.lengthSeconds, 2);
    }
}

TEST_F(RealEncoderTest, ClipWithSamiSubtitle)
{
    const std::string folder = scratch->Path("subtitled");
    fs::create_directories(folder);
    fs::copy_file(clip, folder + "/clip.flv");
    WriteFile(folder + "/clip.smi",
              "<SAMI><BODY><SYNC Start=0><P Class=KRCC>\xC7\xD1\xB1\xB9\xBE\xEE \xC0\xDA\xB8\xB7"
              "<SYNC Start=1500><P Class=KRCC>&nbsp;</BODY></SAMI>\r\n");
    auto events = Convert(Request(4, folder, folder + "/clip.flv"), folder + "/[TVL] clip.avi");
    ExpectFinished(events);
    EXPECT_TRUE(FileExists(folder + "/[TVL] clip.avi"));
    EXPECT_TRUE(FileExists(folder + "/clip.smi"));
    EXPECT_FALSE(fs::exists(scratch->Path("work") + "/temp.smi"));
}

TEST_F(RealEncoderTest, AwkwardNamesGiveExactlyTheExpectedFile)
{
    const std::string folder = scratch->Path("100% 'it' \"q\" 한국 \\ -a/save");
    fs::create_directories(folder);
    const std::string title = MakeValidFileName("-제목 50%% \"a\\b\" $VID_W$");
    fs::copy_file(clip, folder + "/" + title + ".flv");
    const std::string expected = folder + "/[TVL] " + title + ".avi";
    auto events = Convert(Request(0, folder, folder + "/" + title + ".flv"), expected);
    ExpectFinished(events);
    EXPECT_TRUE(FileExists(expected));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expectedNames = {"[TVL] " + title + ".avi", title + ".flv"};
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(names, expectedNames);
}

TEST_F(RealEncoderTest, BadInputEndsWithTheNamedFailure)
{
    // An output folder that cannot be created: below a plain file.
    WriteFile(scratch->Path("plain"), "x");
    const std::string blocked = scratch->Path("plain") + "/sub";
    // The output file is claimed before the encoder runs, so this fails at once.
    EXPECT_EQ(converter.Convert(Request(0, blocked, clip)), "");
    EXPECT_EQ(recorder.Events().back(), (ConvertEvent{2, 3, 106, 0}));
    EXPECT_EQ(converter.GetState(), CONVERT_FAILED);

    // A source that does not exist.
    EXPECT_EQ(converter.Convert(Request(0, scratch->Path("out"), scratch->Path("none.flv"))), "");
    EXPECT_EQ(recorder.Events().back(), (ConvertEvent{2, 3, 104, 0}));

    // A source without a video stream.
    const std::string audio = scratch->Path("audio.flv");
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine", "-t", "1",
                          "-c:a", "libmp3lame", "-ar", "22050", audio}), 0);
    auto events = Convert(Request(0, scratch->Path("out"), audio), scratch->Path("out") + "/[TVL] audio.avi");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (ConvertEvent{2, 3, 109, 0}));
    EXPECT_FALSE(fs::exists(scratch->Path("out") + "/[TVL] audio.avi"));
}

TEST_F(RealEncoderTest, Mp4AbortAndASourceWithoutVideo)
{
    EncodeOptions options;
    options.preset = PRESET_SMARTPHONE;
    const std::string folder = scratch->Path("mp4");

    // Aborted from the progress callback: the partial MP4 goes.
    recorder.onProgress = [](const ConvertEvent&) { return 1; };
    auto events = Convert(FillConvertRequest(options, folder, clip), folder + "/[TVL] clip.mp4");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (ConvertEvent{2, 3, 113, -1}));
    EXPECT_FALSE(fs::exists(folder + "/[TVL] clip.mp4"));
    EXPECT_EQ(converter.GetState(), CONVERT_IDLE);
    recorder.onProgress = nullptr;

    const std::string audio = scratch->Path("sound-only.flv");
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine", "-t", "1",
                          "-c:a", "libmp3lame", "-ar", "22050", audio}), 0);
    events = Convert(FillConvertRequest(options, folder, audio), folder + "/[TVL] sound-only.mp4");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (ConvertEvent{2, 3, 109, 0}));
    EXPECT_FALSE(fs::exists(folder + "/[TVL] sound-only.mp4"));
    EXPECT_NE(converter.FailureText().find(audio), std::string::npos);
}

TEST_F(RealEncoderTest, FinishedOutputOutlivesTheConverter)
{
    const std::string folder = scratch->Path("kept");
    EventRecorder events;
    std::string output;
    {
        CVideoConverter local;
        local.SetWorkFolder(scratch->Path("work"));
        events.Attach(local);
        output = local.Convert(Request(4, folder, clip));
        ASSERT_EQ(output, folder + "/[TVL] clip.avi");
        ASSERT_TRUE(events.WaitFor([](const ConvertEvent& e) { return e.state == CONVERT_IDLE; },
                                   std::chrono::seconds(120)));
        local.Abort();  // nothing runs: must not touch the finished file either
    }  // the destructor runs here, as when the window closes
    MediaInfo info;
    ASSERT_TRUE(FileExists(output));
    ASSERT_TRUE(InspectSource(output, info));
    EXPECT_EQ(info.width, 320);
}

TEST_F(RealEncoderTest, SameTitleTwiceAndALongTitleGiveWholeFiles)
{
    const std::string folder = scratch->Path("names");
    fs::create_directories(folder);
    std::string title;
    while (title.size() + 3 <= 251)
        title += "\xEB\xB4\x84";  // 봄
    const std::string longSource = folder + "/" + title + ".flv";
    fs::copy_file(clip, longSource);
    const std::string cut = "[TVL] " + title.substr(0, 243) + ".avi";
    const std::string expected[] = {folder + "/" + cut, folder + "/[TVL] " + title.substr(0, 240) +
                                                            " (2).avi"};
    for (const std::string& path : expected) {
        ExpectFinished(Convert(Request(0, folder, longSource), path));
        MediaInfo info;
        ASSERT_TRUE(InspectSource(path, info));
        EXPECT_EQ(info.lengthSeconds, 2);
    }
}

TEST(EncoderInstallTest, EncoderAndFontsAreFound)
{
    EXPECT_TRUE(IsEncoderRunnable(FindEncoderProgram()));
    EXPECT_FALSE(FindFallbackSubtitleFont().empty());
    EXPECT_TRUE(IsEncoderInstalled());
    EXPECT_FALSE(ChooseSubtitleFont().empty());
    EXPECT_FALSE(IsEncoderRunnable("/etc/passwd"));
    EXPECT_FALSE(IsEncoderRunnable(""));
}

// The Debian package ships "pil.ttf" as a link to fonts-nanum's file: a link is found by its
// target, and a dangling one (the font package gone) is as missing as no file.
TEST(EncoderInstallTest, FontLinksCountByTheirTarget)
{
    ScratchFolder scratch("font-links");
    const std::string font = scratch.Path("NanumGothic.ttf");
    WriteFile(font, "font");
    fs::create_symlink(font, scratch.Path("link.ttf"));
    fs::create_symlink("NanumGothic.ttf", scratch.Path("relative.ttf"));
    fs::create_symlink(scratch.Path("gone.ttf"), scratch.Path("dangling.ttf"));
    fs::create_directory_symlink(scratch.Path(), scratch.Path("folder.ttf"));
    const std::string real = fs::canonical(font).string();
    const struct {
        std::vector<std::string> candidates;
        std::string expected;
    } cases[] = {
        {{scratch.Path("link.ttf")}, real},
        {{scratch.Path("relative.ttf")}, real},
        {{scratch.Path("dangling.ttf"), scratch.Path("relative.ttf")}, real},
        {{scratch.Path("dangling.ttf")}, ""},
        {{scratch.Path("folder.ttf"), scratch.Path("gone.ttf")}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidates.empty() ? std::string("none") : c.candidates.front());
        EXPECT_EQ(FindFirstFile(c.candidates), c.expected);
    }
}
