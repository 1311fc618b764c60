// The conversion job against the scripted fake encoder: the error table, the 98 % rule,
// progress parsing, Abort, start failures, refusals, names and subtitle handling.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include "convert/encode_profiles.h"
#include "convert/media_probe.h"
#include "convert/video_converter.h"
#include "convert_test_support.h"
#include "util/path_helpers.h"

using namespace convert_test;

namespace {

const ConvertEvent kStarted{2, 1, 100, 0};
const ConvertEvent kIdle{2, 0, 100, -1};

ConvertEvent Progress(int percent) { return {2, 2, 100, percent}; }

class VideoConverterTest : public ::testing::Test {
protected:
    // Real clips for the fake encoder to leave as its output: 2 s with sound, 0.4 s, sound only.
    static inline ScratchFolder* clips = nullptr;
    static std::string Clip(const std::string& name) { return clips->Path(name); }

    static void SetUpTestSuite()
    {
        clips = new ScratchFolder("converter-clips");
        MakeClip(Clip("clip.flv"), 2.0);
        MakeClip(Clip("short.flv"), 0.4);
        RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine", "-t", "2",
                    "-c:a", "libmp3lame", Clip("sound.mp3")});
    }
    static void TearDownTestSuite()
    {
        delete clips;
        clips = nullptr;
    }

    ScratchFolder scratch{"converter"};
    std::string videos = scratch.Path("Videos");
    std::string source = videos + "/clip.flv";
    std::string expectedOutput = videos + "/[TVL] clip.avi";
    EventRecorder recorder;  // outlives the converter's threads
    CVideoConverter converter;

    void SetUp() override
    {
        fs::create_directories(videos);
        fs::create_directories(scratch.Path("work"));
        WriteFile(source, "flv");
        converter.SetEncoderPath(FAKE_ENCODER_PATH);
        converter.SetWorkFolder(scratch.Path("work"));
        converter.SetSubtitleFont("/fonts/pil.ttf");
        recorder.Attach(converter);
    }

    void TearDown() override { converter.Abort(); }

    void Script(const std::string& text)
    {
        WriteFile(scratch.Path("script.txt"), text);
        setenv("FAKE_ENCODER_SCRIPT", scratch.Path("script.txt").c_str(), 1);
    }

    ConvertRequest Request(const std::string& folder, const std::string& flv)
    {
        EncodeOptions options;
        options.preset = 4;
        return FillConvertRequest(options, folder, flv);
    }

    // Converts with the current script and waits for the last event of the conversion.
    std::vector<ConvertEvent> RunToEnd(const ConvertRequest& request, const ConvertEvent& last)
    {
        EXPECT_EQ(converter.Convert(request), expectedOutput);
        EXPECT_TRUE(recorder.WaitFor([&](const ConvertEvent& e) { return e == last; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return recorder.Events();
    }

    std::vector<std::string> Arguments()
    {
        std::vector<std::string> words;
        std::istringstream in(ReadFile(scratch.Path("args.txt")));
        for (std::string line; std::getline(in, line);)
            words.push_back(line);
        return words;
    }
};

} // namespace

TEST_F(VideoConverterTest, ErrorTable)
{
    struct Case {
        const char* text;
        int code;  // 0: ignored
    };
    const Case cases[] = {
        {"Skipping frame!\\n", 0},
        {"Unable to start\\n", 105},
        {"Cannot open output file '/x/y.avi'.\\n", 106},
        {"CANNOT OPEN OUTPUT FILE\\n", 106},
        {"  Video stream is mandatory!\\n", 109},
        {"muxer: Error writing file!\\n", 107},
        {"Exception STATUS_ACCESS_VIOLATION at eip=0\\n", 114},
        {"status_integer_divide_by_zero\\n", 114},
        {"Error at resampling, retrying\\n", 0},
        {"[mp3] CRC check failed!\\n", 0},
        // Several lines in one chunk: each line is looked up.
        {"File not found: '/x/y.avi'\\nFailed to open /x/y.avi.\\nCannot open output file '/x/y.avi'.\\n", 106},
        {"Skipping frame!\\r\\nVideo stream is mandatory!\\n", 109},
        {"Could not open required DirectShow codec x.ax\\n", 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EventRecorder events;
        CVideoConverter local;
        local.SetEncoderPath(FAKE_ENCODER_PATH);
        local.SetWorkFolder(scratch.Path("work"));
        events.Attach(local);
        Script(std::string("output\nout Pos: 16.0s 240f ( 40%)\\r\nsleep 100\nerr ") + c.text +
               "\nsleep 100\n" + (c.code ? "wait\n" : "exit 0\n"));
        ASSERT_EQ(local.Convert(Request(videos, source)), expectedOutput);
        ConvertEvent last = c.code ? ConvertEvent{2, 3, c.code, 0} : kIdle;
        ASSERT_TRUE(events.WaitFor([&](const ConvertEvent& e) { return e == last; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (c.code) {
            EXPECT_EQ(events.Events(), (std::vector<ConvertEvent>{kStarted, Progress(40), last}));
            EXPECT_FALSE(fs::exists(expectedOutput));
            EXPECT_EQ(local.GetState(), CONVERT_FAILED);
        } else {
            EXPECT_EQ(events.Events(), (std::vector<ConvertEvent>{kStarted, Progress(40),
                                                                  {2, 4, 108, 40}, kIdle}));
            EXPECT_TRUE(fs::exists(expectedOutput));
            EXPECT_EQ(local.GetState(), CONVERT_IDLE);
        }
        fs::remove(expectedOutput);
    }
}

TEST_F(VideoConverterTest, ErrorsAtNinetyEightPercentOrMoreAreIgnored)
{
    Script("copy " + Clip("clip.flv") + "\nout Pos: 30.0s 450f ( 99%)\\r\nsleep 100\n"
           "err Cannot open output file\\n\nsleep 100\nexit 1\n");
    auto events = RunToEnd(Request(videos, source), kIdle);
    EXPECT_EQ(events, (std::vector<ConvertEvent>{kStarted, Progress(99), {2, 4, 100, 99}, kIdle}));
    EXPECT_TRUE(fs::exists(expectedOutput));  // a finished conversion keeps its output
}

TEST_F(VideoConverterTest, EndingBelowNinetyEightPercentFinishesWithCode108)
{
    Script("output\nout Pos: 29.0s 435f ( 97%)\\r\nexit 0\n");
    auto events = RunToEnd(Request(videos, source), kIdle);
    EXPECT_EQ(events, (std::vector<ConvertEvent>{kStarted, Progress(97), {2, 4, 108, 97}, kIdle}));
    EXPECT_EQ(converter.GetPercent(), -1);
}

TEST_F(VideoConverterTest, ProgressOnlyRisesAndStopsAtHundred)
{
    Script("copy " + Clip("clip.flv") + "\n"
           "out Pos: 1.0s 25f ( 3%)\\r\nsleep 50\nout Pos: 1.5s 37f ( 2%)\\r\nsleep 50\n"
           "out Pos: 20.0s 500f (50%)\\r\nsleep 50\nout no progress (70%)\\r\nsleep 50\n"
           "out pos: 21s (\\r\nsleep 50\nout POS: 30.0s 900f (150%) (20%)\\r\nsleep 50\n"
           "out Pos: 31.0s (100%)\\r\nexit 0\n");
    auto events = RunToEnd(Request(videos, source), kIdle);
    EXPECT_EQ(events, (std::vector<ConvertEvent>{kStarted, Progress(3), Progress(50),
                                                 Progress(100), {2, 4, 100, 100}, kIdle}));
}

TEST_F(VideoConverterTest, ProgressReadsEveryLineOfAChunkAndLinesCutBetweenChunks)
{
    struct Case {
        const char* name;
        std::string script;
        std::vector<int> progress;
    };
    const Case cases[] = {
        // A late reader gets several status lines in one chunk: the highest counts.
        {"several lines", "out Pos: 1.0s ( 10%)\\rPos: 1.5s ( 55%)\\rPos: 2.0s 30f (100%)\\r\n",
         {100}},
        // The chunk begins inside a line: the status lines after it still count.
        {"chunk begins mid-line", "out 0mb  A-V:0.000 [79:96]\\rPos:  2.0s   30f (100%)  0.00fps\\r\n",
         {100}},
        // The last status line cut between two chunks.
        {"line cut between chunks",
         "out Pos: 1.0s ( 40%)\\rPos: 2.0s 30f (10\nsleep 100\nout 0%) 0.00fps\\r\\n\\nFlushing\\n\n",
         {40, 100}},
        // A last status line without a line end before the encoder exits.
        {"no line end", "out Pos: 1.0s ( 40%)\\rPos: 2.0s (99%)\nsleep 100\n", {99}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script("copy " + Clip("clip.flv") + "\n" + c.script + "exit 0\n");
        size_t before = recorder.Count();
        EXPECT_EQ(converter.Convert(Request(videos, source)), expectedOutput);
        ASSERT_TRUE(recorder.WaitForIdleAfter(before));
        std::vector<ConvertEvent> expected = {kStarted};
        for (int p : c.progress)
            expected.push_back(Progress(p));
        expected.push_back({2, 4, 100, c.progress.back()});
        expected.push_back(kIdle);
        EXPECT_EQ(recorder.EventsAfter(before), expected);
        fs::remove(expectedOutput);
    }
}

TEST_F(VideoConverterTest, ErrorOutputOfAnEarlierConversionGivesNoUnknownErrorOnAbort)
{
    // The first conversion writes a text the table does not know and finishes.
    Script("copy " + Clip("clip.flv") +
           "\nerr some warning the table does not know\\n\nout Pos: 2.0s (100%)\\r\nexit 0\n");
    auto events = RunToEnd(Request(videos, source), kIdle);
    fs::remove(expectedOutput);
    // The second is aborted before it writes any error text: no 112, only 113.
    Script("output\nout Pos: 1.0s ( 30%)\\r\nwait\n");
    size_t before = recorder.Count();
    ASSERT_EQ(converter.Convert(Request(videos, source)), expectedOutput);
    ASSERT_TRUE(recorder.WaitFor([](const ConvertEvent& e) { return e == Progress(30); }));
    converter.Abort();
    EXPECT_EQ(recorder.EventsAfter(before),
              (std::vector<ConvertEvent>{kStarted, Progress(30), {2, 3, 113, -1}}));
}

TEST_F(VideoConverterTest, FinishedOutputThatDoesNotPlayFailsTheConversion)
{
    struct Case {
        const char* name;
        std::string leave;  // script command that writes the output
        const char* reason;
    };
    const Case cases[] = {
        {"unreadable", "output", "읽을 수 없는 파일"},
        {"no video", "copy " + Clip("sound.mp3"), "동영상이 없는 파일"},
        {"far shorter than the 2 s source", "copy " + Clip("short.flv"), "재생 시간 0.4초, 원본 2.0초"},
    };
    fs::copy_file(Clip("clip.flv"), source, fs::copy_options::overwrite_existing);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.leave + "\nout Pos: 2.0s 30f (100%)\\r\nexit 0\n");
        size_t before = recorder.Count();
        EXPECT_EQ(converter.Convert(Request(videos, source)), expectedOutput);
        // The 116 of this case, not one of an earlier case.
        ASSERT_TRUE(recorder.WaitForEndAfter(before));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(recorder.EventsAfter(before),
                  (std::vector<ConvertEvent>{kStarted, Progress(100), {2, 3, 116, 0}}));
        EXPECT_EQ(converter.GetState(), CONVERT_FAILED);
        EXPECT_FALSE(fs::exists(expectedOutput));
        EXPECT_TRUE(fs::exists(source));
        const std::string text = converter.FailureText();
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_NE(text.find(expectedOutput), std::string::npos) << text;
    }
}

TEST_F(VideoConverterTest, NoRoomFailsBeforeTheEncoderRuns)
{
    // A source that plays for 10,000 s, at a bit rate no disk has room for.
    const std::string longSource = videos + "/long.flv";
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "color=c=blue:s=64x48:r=0.01", "-t", "10000", "-c:v", "flv", longSource}),
              0);
    Script("pid " + scratch.Path("pid.txt") + "\nexit 0\n");
    ConvertRequest request = Request(videos, longSource);
    request.videoBitrate = 1000000000;
    EXPECT_EQ(converter.Convert(request), "");
    EXPECT_EQ(recorder.Events(), (std::vector<ConvertEvent>{{2, 3, 115, 0}}));
    EXPECT_EQ(converter.GetState(), CONVERT_FAILED);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(scratch.Path("pid.txt")));  // no encoder ran
    EXPECT_FALSE(fs::exists(videos + "/[TVL] long.avi"));
    const ConvertFailure failure = converter.LastFailure();
    EXPECT_EQ(failure.folder, videos);
    EXPECT_GT(failure.neededBytes, failure.freeBytes);
    const std::string text = converter.FailureText();
    for (const std::string& part : {videos, ByteSizeText(failure.neededBytes),
                                    ByteSizeText(failure.freeBytes), std::string("남은 공간")})
        EXPECT_NE(text.find(part), std::string::npos) << text;

    // At an ordinary bit rate the same source converts.
    Script("exit 0\n");
    EXPECT_EQ(converter.Convert(Request(videos, longSource)), videos + "/[TVL] long.avi");
}

TEST_F(VideoConverterTest, Mp4ReadsFfmpegProgressAndItsExitStatus)
{
    fs::copy_file(Clip("clip.flv"), source, fs::copy_options::overwrite_existing);
    const std::string mp4 = videos + "/[TVL] clip.mp4";
    EncodeOptions options;
    options.preset = PRESET_SMARTPHONE;
    const ConvertRequest request = FillConvertRequest(options, videos, source);
    const double seconds = ProbeMedia(source).durationSeconds;
    ASSERT_GT(seconds, 1.5);
    auto percentAt = [&](double at) { return static_cast<int>(at / seconds * 100); };

    struct Case {
        const char* name;
        std::string script;
        std::vector<ConvertEvent> tail;  // after the start event
    };
    const Case cases[] = {
        // Several lines in one chunk: the highest counts; "progress=end" is 100.
        {"progress", "copy " + Clip("clip.flv") +
                         "\nout frame=3\\nout_time_us=500000\\nout_time_ms=500000\\n"
                         "progress=continue\\nout_time_us=1000000\\nprogress=continue\\n\n"
                         "sleep 50\nout out_time_us=15\nsleep 50\nout 00000\\n\nsleep 50\nout progress=end\\n\n",
         {Progress(percentAt(1.0)), Progress(percentAt(1.5)), Progress(100), {2, 4, 100, 100}, kIdle}},
        // A failure status without a known text: unknown error, output deleted.
        {"exit status", "copy " + Clip("clip.flv") +
                            "\nout out_time_us=500000\\n\nerr [h264] something odd\\n\nexit 1\n",
         {Progress(percentAt(0.5)), {2, 3, 112, 0}}},
        // A known fatal text.
        {"no video", "err Stream map '0:v:0' matches no streams.\\n\nsleep 100\nexit 1\n",
         {{2, 3, 109, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script("args " + scratch.Path("args.txt") + "\n" + c.script);
        size_t before = recorder.Count();
        EXPECT_EQ(converter.Convert(request), mp4);
        ASSERT_TRUE(recorder.WaitFor([&](const ConvertEvent& e) { return e == c.tail.back(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<ConvertEvent> expected = {kStarted};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(recorder.EventsAfter(before), expected);
        EXPECT_EQ(fs::exists(mp4), c.tail.back() == kIdle);
        fs::remove(mp4);
    }
    // ffmpeg's words: progress on standard output, the source read as a local file only, the
    // 320 x 240 source kept at its size, the preset's rates, the output replaced.
    const std::vector<std::string> words = Arguments();
    auto has = [&](const std::vector<std::string>& run) {
        return std::search(words.begin(), words.end(), run.begin(), run.end()) != words.end();
    };
    EXPECT_TRUE(has({"-progress", "pipe:1"}));
    EXPECT_TRUE(has({"-protocol_whitelist", "file"}));
    EXPECT_TRUE(has({"-i", "file:" + source}));
    EXPECT_TRUE(has({"-vf", "scale=320:240,setsar=1"}));
    EXPECT_TRUE(has({"-c:v", "libx264"}));
    EXPECT_TRUE(has({"-b:v", "1500k"}));
    EXPECT_TRUE(has({"-c:a", "aac", "-b:a", "128k"}));
    EXPECT_EQ(words.back(), "file:" + mp4);
}

TEST_F(VideoConverterTest, AbortDeletesThePartialOutput)
{
    Script("output\nerr some text the table does not know\\n\nout Pos: 9.0s ( 30%)\\r\nwait\n");
    ASSERT_EQ(converter.Convert(Request(videos, source)), expectedOutput);
    ASSERT_TRUE(recorder.WaitFor([](const ConvertEvent& e) { return e == Progress(30); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    converter.Abort();
    EXPECT_EQ(recorder.Events(), (std::vector<ConvertEvent>{kStarted, Progress(30),
                                                            {2, 3, 112, 0}, {2, 3, 113, -1}}));
    EXPECT_EQ(converter.GetState(), CONVERT_IDLE);
    EXPECT_FALSE(fs::exists(expectedOutput));
}

TEST_F(VideoConverterTest, ProgressCallbackCanAskToAbort)
{
    recorder.onProgress = [](const ConvertEvent& e) { return e.value >= 20 ? 1 : 0; };
    Script("output\nerr Skipping frame!\\n\nsleep 50\nout Pos: 1.0s ( 10%)\\r\nsleep 50\n"
           "out Pos: 6.0s ( 20%)\\r\nwait\n");
    ASSERT_EQ(converter.Convert(Request(videos, source)), expectedOutput);
    ASSERT_TRUE(recorder.WaitFor([](const ConvertEvent& e) { return e.code == 113; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // Abort ends after its event
    EXPECT_EQ(recorder.Events(), (std::vector<ConvertEvent>{kStarted, Progress(10), Progress(20),
                                                            {2, 3, 113, -1}}));
    EXPECT_FALSE(fs::exists(expectedOutput));
    EXPECT_EQ(converter.GetState(), CONVERT_IDLE);
}

TEST_F(VideoConverterTest, EncoderThatCannotStart)
{
    // Executable, but no program the system can run.
    WriteFile(scratch.Path("broken-encoder"), "not a program");
    chmod(scratch.Path("broken-encoder").c_str(), 0755);
    converter.SetEncoderPath(scratch.Path("broken-encoder"));
    WriteFile(videos + "/clip.smi", "<SAMI></SAMI>");
    WriteFile(expectedOutput, "an earlier conversion");
    EXPECT_EQ(converter.Convert(Request(videos, source)), "");
    EXPECT_EQ(recorder.Events(), (std::vector<ConvertEvent>{{2, 3, 105, 0}, {2, 3, 111, 0}}));
    EXPECT_EQ(converter.GetState(), CONVERT_FAILED);
    // The encoder never ran: a file already at the output path stays, the name claimed beside
    // it and the subtitle copy go.
    EXPECT_EQ(ReadFile(expectedOutput), "an earlier conversion");
    EXPECT_FALSE(fs::exists(videos + "/[TVL] clip (2).avi"));
    EXPECT_FALSE(fs::exists(scratch.Path("work") + "/temp.smi"));
    converter.Abort();
    EXPECT_EQ(ReadFile(expectedOutput), "an earlier conversion");
}

TEST_F(VideoConverterTest, Refusals)
{
    // Encoder missing, encoder not executable, source missing, source size not given.
    converter.SetEncoderPath(scratch.Path("no-encoder"));
    EXPECT_EQ(converter.Convert(Request(videos, source)), "");
    WriteFile(scratch.Path("plain-file"), "x");
    chmod(scratch.Path("plain-file").c_str(), 0644);
    converter.SetEncoderPath(scratch.Path("plain-file"));
    EXPECT_EQ(converter.Convert(Request(videos, source)), "");
    converter.SetEncoderPath(FAKE_ENCODER_PATH);
    EXPECT_EQ(converter.Convert(Request(videos, videos + "/missing.flv")), "");
    ConvertRequest unknownSize = Request(videos, source);
    unknownSize.sourceKnown = 0;
    EXPECT_EQ(converter.Convert(unknownSize), "");
    EXPECT_EQ(recorder.Events(), (std::vector<ConvertEvent>{{2, 3, 102, 0}, {2, 3, 103, 0},
                                                            {2, 3, 104, 0}, {2, 3, 110, 0}}));
    EXPECT_EQ(converter.GetState(), CONVERT_FAILED);
}

TEST_F(VideoConverterTest, ConvertWhileRunningIsRefused)
{
    Script("out Pos: 1.0s ( 10%)\\r\nwait\n");
    ASSERT_EQ(converter.Convert(Request(videos, source)), expectedOutput);
    ASSERT_TRUE(recorder.WaitFor([](const ConvertEvent& e) { return e == Progress(10); }));
    EXPECT_EQ(converter.Convert(Request(videos, source)), "");
    EXPECT_EQ(recorder.Events().back(), (ConvertEvent{2, 3, 101, 0}));
    EXPECT_EQ(converter.GetState(), CONVERT_PROGRESS);
    converter.Abort();
    EXPECT_EQ(recorder.Events().back(), (ConvertEvent{2, 3, 113, -1}));
}

TEST_F(VideoConverterTest, OutputNaming)
{
    Script("exit 0\n");
    struct Case {
        std::string folder;
        int codec;
        std::string outputName;
        std::string expected;
    };
    const Case cases[] = {
        {videos, 1, "", videos + "/[TVL] clip.avi"},
        {videos + "/", 1, "", videos + "/[TVL] clip.avi"},
        {videos, 3, "", videos + "/[TVL] clip.wmv"},
        {videos, 4, "", videos + "/[TVL] clip.wmv"},
        {videos, 0, "given:name?.avi", videos + "/givenname.avi"},
        {videos + "/new/deeper", 1, "", videos + "/new/deeper/[TVL] clip.avi"},
    };
    for (const Case& c : cases) {
        ConvertRequest request = Request(c.folder, source);
        request.videoCodec = c.codec;
        request.outputName = c.outputName;
        size_t before = recorder.Count();
        EXPECT_EQ(converter.Convert(request), c.expected);
        ASSERT_TRUE(recorder.WaitForIdleAfter(before));
        fs::remove(c.expected);
    }
    EXPECT_TRUE(fs::is_directory(videos + "/new/deeper"));
}

TEST_F(VideoConverterTest, OutputNamesNeverReplaceAFileAndFitTheFileSystem)
{
    Script("exit 0\n");
    // The same title converted again, and a name taken by a file the user put there: each
    // conversion gets the first free name and the earlier files stay as they were.
    WriteFile(videos + "/[TVL] clip (2).avi", "the user's");
    const std::string expected[] = {videos + "/[TVL] clip.avi", videos + "/[TVL] clip (3).avi",
                                    videos + "/[TVL] clip (4).avi"};
    for (const std::string& path : expected) {
        size_t before = recorder.Count();
        EXPECT_EQ(converter.Convert(Request(videos, source)), path);
        ASSERT_TRUE(recorder.WaitForIdleAfter(before));
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_EQ(ReadFile(videos + "/[TVL] clip (2).avi"), "the user's");

    // A title of 251 bytes (the longest a download keeps beside ".flv"): "[TVL] " + title +
    // ".avi" would be 261 bytes; the title is cut on a whole character to fit 255.
    std::string title;
    while (title.size() + 3 <= 251)
        title += "\xEC\x98\x81";  // 영
    title += "ab";
    ASSERT_EQ(title.size(), 251u);
    const std::string longSource = videos + "/" + title + ".flv";
    WriteFile(longSource, "flv");
    size_t before = recorder.Count();
    const std::string path = converter.Convert(Request(videos, longSource));
    ASSERT_TRUE(recorder.WaitForIdleAfter(before));
    const std::string name = fs::path(path).filename().string();
    EXPECT_EQ(name, "[TVL] " + title.substr(0, 243) + ".avi");
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(VideoConverterTest, AwkwardNamesReachTheEncoderUnchanged)
{
    const std::string names[] = {
        "a b  c", "100% 50%% %d", "back\\slash\\\\two", "it's \"quoted\"", "한국어 제목 영상",
        "-leading", "$VID_W$ $PATH_OUT$",
    };
    Script("args " + scratch.Path("args.txt") + "\nexit 0\n");
    std::vector<std::string> plain;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The save folder is the user's and may hold anything; the downloaded file is named
        // by the file-name rules.
        const std::string folder = videos + "/" + name + "/save";
        fs::create_directories(folder);
        const std::string title = MakeValidFileName(name);
        const std::string flv = folder + "/" + title + ".flv";
        WriteFile(flv, "flv");
        expectedOutput = folder + "/[TVL] " + title + ".avi";
        fs::remove(scratch.Path("args.txt"));
        size_t before = recorder.Count();
        EXPECT_EQ(converter.Convert(Request(folder, flv)), expectedOutput);
        ASSERT_TRUE(recorder.WaitForIdleAfter(before));
        std::vector<std::string> words = Arguments();
        ASSERT_GE(words.size(), 4u);
        EXPECT_EQ(words[1], flv);
        EXPECT_EQ(words[3], expectedOutput);
        if (plain.empty())
            plain = words;
        ASSERT_EQ(words.size(), plain.size());
        for (size_t i = 4; i < words.size(); ++i)
            EXPECT_EQ(words[i], plain[i]);
    }

    // A relative folder and source starting with "-" are handed over as absolute paths.
    fs::current_path(videos);
    WriteFile(videos + "/-clip.flv", "flv");
    expectedOutput = videos + "/-out/[TVL] -clip.avi";
    fs::remove(scratch.Path("args.txt"));
    size_t before = recorder.Count();
    EXPECT_EQ(converter.Convert(Request("-out", "-clip.flv")), expectedOutput);
    ASSERT_TRUE(recorder.WaitForIdleAfter(before));
    EXPECT_EQ(Arguments()[1], videos + "/-clip.flv");
    EXPECT_EQ(Arguments()[3], expectedOutput);
}

TEST_F(VideoConverterTest, SubtitlesBesideTheSource)
{
    Script("args " + scratch.Path("args.txt") + "\nexit 0\n");
    // clip.smi: its UTF-8 copy temp.smi is handed over and removed afterwards.
    WriteFile(videos + "/clip.smi", "<SAMI><P>\xC0\xDA\xB8\xB7</P></SAMI>");
    WriteFile(videos + "/clip.sub", "{1}{25}text");
    auto events = RunToEnd(Request(videos, source), kIdle);
    std::vector<std::string> words = Arguments();
    auto sub = std::find(words.begin(), words.end(), "-sub");
    ASSERT_NE(sub, words.end());
    EXPECT_EQ(sub[1], scratch.Path("work") + "/temp.smi");
    EXPECT_EQ(*std::find(words.begin(), words.end(), "-font") == "-font", true);
    EXPECT_FALSE(fs::exists(scratch.Path("work") + "/temp.smi"));
    EXPECT_TRUE(fs::exists(videos + "/clip.smi"));

    // Only clip.sub: handed over as it is and kept.
    fs::remove(videos + "/clip.smi");
    fs::remove(scratch.Path("args.txt"));
    fs::remove(expectedOutput);
    size_t before = recorder.Count();
    EXPECT_EQ(converter.Convert(Request(videos, source)), expectedOutput);
    ASSERT_TRUE(recorder.WaitForIdleAfter(before));
    words = Arguments();
    sub = std::find(words.begin(), words.end(), "-sub");
    ASSERT_NE(sub, words.end());
    EXPECT_EQ(sub[1], videos + "/clip.sub");
    EXPECT_TRUE(fs::exists(videos + "/clip.sub"));
}

TEST_F(VideoConverterTest, DestroyingTheConverterEndsTheEncoderAndRemovesThePartialOutput)
{
    Script("pid " + scratch.Path("pid.txt") + "\noutput\nout Pos: 3.0s ( 10%)\\r\nwait\n");
    EventRecorder events;
    {
        CVideoConverter local;
        local.SetEncoderPath(FAKE_ENCODER_PATH);
        local.SetWorkFolder(scratch.Path("work"));
        events.Attach(local);
        ASSERT_EQ(local.Convert(Request(videos, source)), expectedOutput);
        ASSERT_TRUE(events.WaitFor([](const ConvertEvent& e) { return e == Progress(10); }));
    }
    EXPECT_EQ(events.Events(), (std::vector<ConvertEvent>{kStarted, Progress(10)}));
    EXPECT_FALSE(fs::exists(expectedOutput));
    pid_t pid = std::stoi(ReadFile(scratch.Path("pid.txt")));
    EXPECT_NE(kill(pid, 0), 0);
}
