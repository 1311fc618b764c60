// The encoder's argument string, its geometry, escaping and splitting, and the subtitle copy.
#include <gtest/gtest.h>

#include <algorithm>

#include "convert/convert_failure.h"
#include "convert/encode_profiles.h"
#include "convert/encoder_arguments.h"
#include "convert/encoder_command.h"
#include "convert/video_converter.h"
#include "convert_test_support.h"

using namespace convert_test;

namespace {

// One row per preset holds the pieces its argument string must contain: output frame rate, scale
// and expand sizes, the video template with its bitrate, whether the three xvid options follow the
// audio options, and the lame bitrate. Preset 1 scales to 128:96 but expands to 128:128, so the
// expand size need not equal the scale size.
struct PresetRow {
    int preset;
    const char* fps;
    const char* scale;
    const char* expand;
    const char* video;  // video template with its values
    bool xvidExtras;
    int audioBitrate;
};

// The xvid template at bitrate 300 is shared by presets 0, 1 and 4, and reused in the exact string
// that OptionalPiecesFollowTheirFlags expects.
const char* const kXvid300 = " -ovc xvid -xvidencopts bitrate=300";

// The presets and what their argument strings hold.
const PresetRow kPresetRows[] = {
    {0, "15.000", "320:240", "320:240", kXvid300, true, 128},
    {1, "15.000", "128:96", "128:128", kXvid300, true, 128},
    {2, "23.000", "320:240", "320:240",
     " -ovc lavc -lavcopts vcodec=mpeg4   -lavcopts vbitrate=400 -ffourcc DIVX", false, 128},
    {3, "15.000", "320:240", "320:240", " -ovc xvid -xvidencopts bitrate=200", true, 64},
    {4, "15.000", "320:240", "320:240", kXvid300, true, 96},
    {5, "15.000", "320:240", "320:240", " -ovc xvid -xvidencopts bitrate=400", true, 128},
};

// Builds the full string with every optional piece switched on, in the exact order the comparison
// needs: quoted source and output, frame rate, crop, scale and expand filters, sample rate, video
// template, lame options, volume normalisation, the xvid extras only for xvid rows, then "-mc 0"
// and the info comment with the model name.
std::string ExpectedCommand(const std::string& source, const std::string& output,
                            const PresetRow& row)
{
    return std::string(" -noodml \"") + source + "\" -o \"" + output + "\" -ofps " + row.fps +
           " -vf-add crop=0:0 -vf-add scale=" + row.scale + " -vf-add expand=" + row.expand +
           ":-1:-1:1 -srate 44100" + row.video +
           " -oac mp3lame -lameopts vbr=0 -lameopts br=" + std::to_string(row.audioBitrate) +
           " -lameopts mode=0 -lameopts aq=7 -af volnorm" +
           (row.xvidExtras ? " -xvidencopts max_bframes=0 -xvidencopts nogmc -xvidencopts noqpel"
                           : "") +
           " -mc 0 -info comment=\"brand=ravoze/model=TVL\"";
}

// Members initialise in declaration order, so scratch must come before videos, source and output,
// which are all built from its path.
class EncoderCommandTest : public ::testing::Test {
protected:
    ScratchFolder scratch{"command"};
    std::string videos = scratch.Path("Videos");
    std::string source = videos + "/clip.flv";
    std::string output = videos + "/[TVL] clip.avi";

    void SetUp() override
    {
        // The source gets placeholder content because the command builder returns an empty string
        // when the source file is missing, as MissingSourceGivesEmptyString shows.
        fs::create_directories(videos);
        WriteFile(source, "flv");
    }

    // Parameters come from FillConvertRequest and ParamsFromRequest, the same route a real request
    // takes, so preset defaults are exercised too. Only outputPath is overridden, giving every
    // expected string a fixed name to quote.
    EncoderCommandParams PresetParams(int preset)
    {
        EncodeOptions options;
        options.preset = preset;
        EncoderCommandParams params =
            ParamsFromRequest(FillConvertRequest(options, videos, source));
        params.outputPath = output;
        return params;
    }
};

} // namespace

TEST_F(EncoderCommandTest, EveryPresetGivesItsArgumentString)
{
    for (const PresetRow& row : kPresetRows) {
        std::string active;
        // active receives the subtitle file handed to the encoder; with no subtitle it must stay
        // empty.
        EXPECT_EQ(AssembleEncoderCommand(PresetParams(row.preset), scratch.Path(), active),
                  ExpectedCommand(source, output, row))
            << "preset " << row.preset;
        EXPECT_EQ(active, "");
    }
}

TEST_F(EncoderCommandTest, EveryCodecSelectsItsVideoTemplate)
{
    const char* const templates[] = {
        " -ovc lavc -lavcopts vcodec=mpeg4   -lavcopts vbitrate=300 -ffourcc DIVX",
        " -ovc xvid -xvidencopts bitrate=300",
        " -ovc lavc -lavcopts vcodec=msmpeg4 -lavcopts vbitrate=300",
        " -ovc lavc -lavcopts vcodec=wmv1    -lavcopts vbitrate=300",
        " -ovc lavc -lavcopts vcodec=wmv2    -lavcopts vbitrate=300",
        " -ovc x264 -x264encopts bitrate=300",
        " -ovc lavc -lavcopts vcodec=mjpeg   -lavcopts vbitrate=300",
        " -ovc lavc -lavcopts vcodec=ljpeg   -lavcopts vbitrate=300",
    };
    // The range runs one past each end of the eight known codecs, so both -1 and 8 check that an
    // unknown codec leaves out " -ovc " entirely.
    for (int codec = -1; codec <= 8; ++codec) {
        EncoderCommandParams params = PresetParams(4);
        params.videoCodec = codec;
        std::string active;
        std::string command = AssembleEncoderCommand(params, scratch.Path(), active);
        const bool known = codec >= 0 && codec <= 7;
        EXPECT_EQ(command.find(" -ovc ") != std::string::npos, known) << codec;
        if (known) {
            // Each template must be followed directly by the audio part, so nothing may be slipped
            // in between.
            EXPECT_NE(command.find(std::string(templates[codec]) + " -oac mp3lame"),
                      std::string::npos) << codec;
        }
        // Only codec 1 (xvid) gets the xvid extras, even though preset 4's own template is xvid.
        EXPECT_EQ(command.find("-xvidencopts max_bframes=0") != std::string::npos, codec == 1);
    }
}

// With its flags cleared, the frame rate, filters, sample rate and volume pieces all drop out, and
// an empty model name removes the info comment. Preview adds "-endpos 30" after the audio options.
// The extra options come before the xvid extras, and "$VID_W$" appears literally, unexpanded.
TEST_F(EncoderCommandTest, OptionalPiecesFollowTheirFlags)
{
    EncoderCommandParams params = PresetParams(4);
    params.modelName = "";
    params.preview = 1;
    params.addFrameRate = 0;
    params.addVideoFilters = 0;
    params.addSampleRate = 0;
    params.normalizeVolume = 0;
    params.extraOptions = " -extra $VID_W$";
    std::string active;
    std::string command = AssembleEncoderCommand(params, scratch.Path(), active);
    EXPECT_EQ(command, " -noodml \"" + source + "\" -o \"" + output + "\"" + kXvid300 +
                          " -oac mp3lame -lameopts vbr=0 -lameopts br=96 -lameopts mode=0"
                          " -lameopts aq=7 -endpos 30 -extra $VID_W$ -xvidencopts max_bframes=0"
                          " -xvidencopts nogmc -xvidencopts noqpel -mc 0");
}

TEST_F(EncoderCommandTest, MissingSourceGivesEmptyString)
{
    EncoderCommandParams params = PresetParams(0);
    params.sourcePath = videos + "/none.flv";
    std::string active;
    EXPECT_EQ(AssembleEncoderCommand(params, scratch.Path(), active), "");
}

// The crop width and height stay 0 whenever no crop is made.
TEST(EncoderGeometryTest, Cases)
{
    struct Case {
        int width, height;
        double aspect;
        int sourceWidth, sourceHeight, crop, fit;
        EncoderGeometry expected;
    };
    // Worked examples. Fitting 480x272 over a 320x240 source keeps the height and narrows the
    // width: 272*320/240 = 362.7, which becomes 362. Cropping with aspect 0 uses width/height, so
    // 128/128 on a 240-high source gives 240x240. An explicit aspect of 1.6 overrides it: 360*1.6
    // = 576. A narrower source keeps its width: 640*272/480 gives 362.
    const Case cases[] = {
        // The request values the main window sends: source 320 x 240, fit, no crop.
        {320, 240, 0.0, 320, 240, 0, 1, {320, 240, 0, 0}},
        {128, 128, 0.0, 320, 240, 0, 1, {128, 96, 0, 0}},
        {640, 480, 0.0, 320, 240, 0, 1, {640, 480, 0, 0}},
        {480, 272, 0.0, 320, 240, 0, 1, {362, 272, 0, 0}},
        // Unknown source size: plain scaling.
        {480, 272, 0.0, 0, 240, 0, 1, {480, 272, 0, 0}},
        // Stretch without fit.
        {128, 128, 0.0, 320, 240, 0, 0, {128, 128, 0, 0}},
        // Crop with fit: nothing changes.
        {128, 128, 0.0, 320, 240, 1, 1, {128, 128, 0, 0}},
        // Crop a wider source: its sides are cut.
        {128, 128, 0.0, 320, 240, 1, 0, {128, 128, 240, 240}},
        {320, 240, 1.6, 640, 360, 1, 0, {320, 240, 576, 360}},
        // Crop a narrower source: its width is kept, top and bottom are cut.
        {480, 272, 0.0, 640, 480, 1, 0, {480, 272, 640, 362}},
        {320, 200, 1.6, 320, 240, 1, 0, {320, 200, 320, 200}},
    };
    for (const Case& c : cases) {
        EncoderGeometry g = ComputeEncoderGeometry(c.width, c.height, c.aspect, c.sourceWidth,
                                                   c.sourceHeight, c.crop, c.fit);
        EXPECT_EQ(g.scaleWidth, c.expected.scaleWidth) << c.width << "x" << c.height;
        EXPECT_EQ(g.scaleHeight, c.expected.scaleHeight) << c.width << "x" << c.height;
        EXPECT_EQ(g.cropWidth, c.expected.cropWidth) << c.width << "x" << c.height;
        EXPECT_EQ(g.cropHeight, c.expected.cropHeight) << c.width << "x" << c.height;
    }
}

// The box is 1280x720. For 1440x1080 the height decides: 720*1440/1080 = 960. For 720x1280 the
// width is 720*720/1280 = 405, rounded down to the even 404. For 2560x720 the width decides: 1280
// wide and 360 high. A 0x0 source gets the whole box.
TEST(Mp4FrameTest, FitsWithinTheBoxKeepingTheAspectNeverEnlarged)
{
    struct Case {
        int sourceWidth, sourceHeight;
        Mp4Frame expected;
    };
    const Case cases[] = {
        {320, 240, {320, 240}},    // fits: kept
        {1280, 720, {1280, 720}},
        {1920, 1080, {1280, 720}}, // 16:9 down to the box
        {1440, 1080, {960, 720}},  // 4:3
        {720, 1280, {404, 720}},   // 9:16: 405 made even
        {2560, 720, {1280, 360}},  // wider than 16:9: the width decides
        {321, 241, {320, 240}},    // odd sizes made even
        {0, 0, {1280, 720}},       // unknown: the box
    };
    for (const Case& c : cases) {
        const Mp4Frame frame = FitWithin(c.sourceWidth, c.sourceHeight, 1280, 720);
        EXPECT_EQ(frame.width, c.expected.width) << c.sourceWidth << "x" << c.sourceHeight;
        EXPECT_EQ(frame.height, c.expected.height) << c.sourceWidth << "x" << c.sourceHeight;
    }
}

TEST(Mp4FrameTest, PreviewAndFrameRateArguments)
{
    // With preview off and a frame rate of 0, neither "-t" nor "-r" may appear. Both paths get a
    // "file:" prefix, so a name such as "-a b.flv" reaches ffmpeg as a file and not as an option.
    Mp4Job job{"/v/-a b.flv", "/v/[TVL] a.mp4", {640, 360}, 1500, 128, 0.0, false};
    std::vector<std::string> words = Mp4EncoderArguments(job);
    EXPECT_EQ(std::count(words.begin(), words.end(), "-t"), 0);
    EXPECT_EQ(std::count(words.begin(), words.end(), "-r"), 0);
    EXPECT_EQ(*(std::find(words.begin(), words.end(), "-i") + 1), "file:/v/-a b.flv");
    EXPECT_EQ(words.back(), "file:/v/[TVL] a.mp4");
    job.preview = true;
    job.frameRate = 15.0;
    words = Mp4EncoderArguments(job);
    // Preview limits the output to 30 seconds, and the frame rate is written with three decimals.
    EXPECT_EQ(*(std::find(words.begin(), words.end(), "-t") + 1), "30");
    EXPECT_EQ(*(std::find(words.begin(), words.end(), "-r") + 1), "15.000");
}

TEST(ConvertFailureTextTest, EveryFailureHasItsTextWithTheFactsFilledIn)
{
    // Every code from CE_BUSY to CE_STREAM_UNREADABLE must have its own text. It may contain
    // neither "코드", which the generic fallback uses, nor a '{' left over from an unfilled
    // placeholder.
    for (int code = CE_BUSY; code <= CE_STREAM_UNREADABLE; ++code) {
        if (code == CE_ENDED_EARLY)
            continue;  // a finish, not a failure
        ConvertFailure failure;
        failure.code = code;
        const std::string text = ConvertFailureText(failure);
        EXPECT_EQ(text.find("코드"), std::string::npos) << code << ": " << text;
        EXPECT_EQ(text.find('{'), std::string::npos) << code << ": " << text;
    }
    // A default-constructed failure gives no text at all.
    EXPECT_EQ(ConvertFailureText({}), "");

    ConvertFailure space;
    space.code = CE_NO_SPACE;
    space.folder = "/home/u/Videos";
    // 1536 MiB is shown as 1.50 GB (1536/1024), and 300*1024 bytes as 300 KB.
    space.neededBytes = 1536LL * 1024 * 1024;
    space.freeBytes = 300 * 1024;
    EXPECT_EQ(ConvertFailureText(space),
              "저장 폴더의 남은 공간이 부족하여 변환하지 않았습니다.\n"
              "폴더: /home/u/Videos\n필요한 공간: 약 1.50 GB\n남은 공간: 300 KB");

    // Values are put in as they are, never read as placeholders themselves.
    ConvertFailure invalid;
    invalid.code = CE_OUTPUT_INVALID;
    // The output path holds placeholder-like text on purpose. It must come through unchanged,
    // which shows that values are inserted in a single pass.
    invalid.output = "/v/{source} {problem}.avi";
    invalid.source = "SOURCE";
    invalid.problem = OutputProblem::TooShort;
    // Durations are printed with one decimal: 12.04 becomes 12.0 and 60 becomes 60.0.
    invalid.outputSeconds = 12.04;
    invalid.expectedSeconds = 60;
    EXPECT_EQ(ConvertFailureText(invalid),
              "변환된 파일이 올바르지 않아 지웠습니다(재생 시간 12.0초, 원본 60.0초). "
              "원본 파일은 남겨 두었습니다.\n파일: /v/{source} {problem}.avi");
    ConvertFailure other;
    // An unlisted code falls back to the generic text carrying the number.
    other.code = 212;
    EXPECT_EQ(ConvertFailureText(other), "변환에 실패하였습니다. (코드 212)");
}

// Names that must reach the encoder unchanged, as one word each.
const char* const kAwkwardNames[] = {
    "plain",          "two  spaces",    "100% done",     "%%d %s",       "back\\slash",
    "two\\\\slashes", "three\\\\\\end", "ends\\",        "quote\"inside", "\\\"both",
    "한국어 제목",    "-leading dash",  "$VID_W$ x $PATH_OUT$", "tab\there",
};

// The word list for an ordinary name is the baseline. For each awkward name, the word count must
// match it and the path words must come back unchanged. The loop from 4 up to size-2 checks every
// fixed word in between, and leaves the last word to the info comment check.
TEST_F(EncoderCommandTest, AwkwardNamesSurviveEscapingAndSplitting)
{
    std::string unused;
    const std::vector<std::string> plainWords = SplitArguments(
        EscapeEncoderArguments(AssembleEncoderCommand(PresetParams(4), scratch.Path(), unused)));
    for (const char* name : kAwkwardNames) {
        EncoderCommandParams params = PresetParams(4);
        params.sourcePath = videos + "/" + name + ".flv";
        // The output sits in a subfolder named after the awkward name, so the name appears twice
        // in one path.
        params.outputPath = videos + "/" + name + "/[TVL] " + name + ".avi";
        params.modelName = name;
        // The source is written first, because a missing source would give an empty command.
        WriteFile(params.sourcePath, "flv");
        std::string active;
        std::vector<std::string> words = SplitArguments(
            EscapeEncoderArguments(AssembleEncoderCommand(params, scratch.Path(), active)));
        ASSERT_EQ(words.size(), plainWords.size()) << name;
        EXPECT_EQ(words[0], "-noodml");
        EXPECT_EQ(words[1], params.sourcePath) << name;
        EXPECT_EQ(words[2], "-o");
        EXPECT_EQ(words[3], params.outputPath) << name;
        EXPECT_EQ(words.back(), std::string("comment=brand=ravoze/model=") + name);
        for (size_t i = 4; i + 1 < words.size(); ++i)
            EXPECT_EQ(words[i], plainWords[i]) << name;
    }
}

// A lone backslash is kept, a pair doubles to four, and three become five: the pair is doubled and
// the odd one kept. Percent signs always double. Splitting separates on whitespace and drops the
// quotes, joins quoted parts onto adjacent text (d"e f"g gives "de fg"), and turns "" into an
// empty word.
TEST(EncoderArgumentsTest, EscapingDoublesBackslashPairsAndPercent)
{
    EXPECT_EQ(EscapeEncoderArguments("a\\b"), "a\\b");
    EXPECT_EQ(EscapeEncoderArguments("a\\\\b"), "a\\\\\\\\b");
    EXPECT_EQ(EscapeEncoderArguments("a\\\\\\b"), "a\\\\\\\\\\b");
    EXPECT_EQ(EscapeEncoderArguments("5% %%"), "5%% %%%%");
    EXPECT_EQ(SplitArguments(" -a  \"b c\" d\"e f\"g \"\""),
              (std::vector<std::string>{"-a", "b c", "de fg", ""}));
}

TEST_F(EncoderCommandTest, SamiSubtitleIsCopiedAsUtf8)
{
    // "자막" in CP949, and a file that already is UTF-8.
    const std::string cp949 = "<SAMI><P>\xC0\xDA\xB8\xB7</P></SAMI>";
    const std::string utf8 = "<SAMI><P>자막</P></SAMI>";
    // Both encodings must produce the same UTF-8 copy, temp.smi in the work folder, while the
    // user's file stays untouched.
    for (const std::string& content : {cp949, utf8}) {
        WriteFile(videos + "/clip.smi", content);
        EncoderCommandParams params = PresetParams(4);
        params.subtitlePath = videos + "/clip.smi";
        params.fontPath = "/fonts/pil.ttf";
        std::string active;
        std::string command = AssembleEncoderCommand(params, scratch.Path(), active);
        EXPECT_EQ(active, scratch.Path("temp.smi"));
        EXPECT_EQ(ReadFile(active), utf8);
        // The subtitle options must not sit between the sample rate and the video template. They
        // come directly before "-af volnorm", font first and then the "-sub" path with "-utf8".
        EXPECT_NE(command.find(" -srate 44100 -ovc xvid"), std::string::npos);
        EXPECT_NE(command.find(" -font \"/fonts/pil.ttf\" -sub \"" + active +
                               "\" -utf8 -subpos 95 -subfont-text-scale 4 -subfont-blur 2"
                               " -subfont-outline 2 -af volnorm"),
                  std::string::npos)
            << command;
        EXPECT_EQ(ReadFile(videos + "/clip.smi"), content);
    }
}

TEST_F(EncoderCommandTest, OtherSubtitlesAreHandedOverAndUseSubtitlesMustBeOne)
{
    WriteFile(videos + "/clip.sub", "{1}{25}text");
    EncoderCommandParams params = PresetParams(4);
    params.subtitlePath = videos + "/clip.sub";
    std::string active;
    std::string command = AssembleEncoderCommand(params, scratch.Path(), active);
    // A non-SAMI subtitle is handed over by its own path, with no copy made.
    EXPECT_EQ(active, videos + "/clip.sub");
    EXPECT_NE(command.find("-sub \"" + active + "\" -utf8"), std::string::npos);

    // useSubtitles 2 drops the subtitle entirely, and active is reset even though it still held
    // the previous path.
    params.useSubtitles = 2;
    command = AssembleEncoderCommand(params, scratch.Path(), active);
    EXPECT_EQ(active, "");
    EXPECT_EQ(command.find("-sub"), std::string::npos);

    // The encoder splits "-sub" at commas: such a path is handed over as a copy.
    WriteFile(videos + "/clip, part 1.sub", "{1}{25}text");
    params.useSubtitles = 1;
    params.subtitlePath = videos + "/clip, part 1.sub";
    command = AssembleEncoderCommand(params, scratch.Path(), active);
    // The copy keeps the original extension and its content unchanged.
    EXPECT_EQ(active, scratch.Path("temp.sub"));
    EXPECT_EQ(ReadFile(active), "{1}{25}text");
    EXPECT_NE(command.find("-sub \"" + active + "\" -utf8"), std::string::npos);
}

TEST_F(EncoderCommandTest, ConverterReportsMissingSource)
{
    // BuildEncoderCommand on the converter adds event reporting to the empty result. A missing
    // source must give exactly one event, with the converter left in CONVERT_FAILED.
    CVideoConverter converter;
    converter.SetWorkFolder(scratch.Path());
    EventRecorder recorder;
    recorder.Attach(converter);
    EncoderCommandParams params = PresetParams(4);
    params.sourcePath = videos + "/missing.flv";
    EXPECT_EQ(converter.BuildEncoderCommand(params), "");
    EXPECT_EQ(recorder.Events(), (std::vector<ConvertEvent>{{2, 3, 104, 0}}));
    EXPECT_EQ(converter.GetState(), CONVERT_FAILED);
}
