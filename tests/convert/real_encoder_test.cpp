// Real conversions by the installed encoder of small clips made with ffmpeg.
#include <gtest/gtest.h>

#include "convert/encode_profiles.h"
#include "convert/encoder_install.h"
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
        EXPECT_TRUE(recorder.WaitUntil([&](const std::vector<ConvertEvent>& events) {
            return events.size() > before &&
                   (events.back().state == CONVERT_IDLE || events.back().state == CONVERT_FAILED);
        }, std::chrono::seconds(120)));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto all = recorder.Events();
        return std::vector<ConvertEvent>(all.begin() + static_cast<long>(before), all.end());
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

} // namespace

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
