// Saving HLS streams made by ffmpeg and served over loopback, then converting one to AVI.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "convert/encode_profiles.h"
#include "convert/stream_fetch.h"
#include "convert/media_probe.h"
#include "convert/source_inspection.h"
#include "convert/video_converter.h"
#include "convert_test_support.h"
#include "fault_server.h"

using namespace convert_test;
using Clock = std::chrono::steady_clock;

namespace {

const ConvertEvent kStarted{2, 1, 100, 0};
const ConvertEvent kIdle{2, 0, 100, -1};
// Answers after 30 s, or at once when the server stops. It ends in ".ts": ffmpeg reads a
// segment only with one of the usual extensions.
const std::string kStall = "/fault/stall-headers?ms=30000&as=.ts";

class StreamFetchTest : public ::testing::Test {
protected:
    // Two variants of one 10 s video (320 x 240 and 640 x 480) in five 2 s segments, and
    // playlists that go wrong.
    static inline ScratchFolder* streams = nullptr;
    static inline sample_sites::FaultServer* server = nullptr;  // serves the folder

    static void SetUpTestSuite()
    {
        streams = new ScratchFolder("hls-streams");
        for (const auto& [name, size] : {std::pair{"low", "320x240"}, std::pair{"high", "640x480"}}) {
            RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        std::string("testsrc=rate=15:size=") + size, "-f", "lavfi", "-i",
                        "sine=sample_rate=44100", "-t", "10", "-c:v", "libx264", "-g", "15",
                        "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "hls",
                        "-hls_time", "2", "-hls_playlist_type", "vod", "-hls_segment_filename",
                        streams->Path(std::string(name) + "%d.ts"),
                        streams->Path(std::string(name) + ".m3u8")});
        }
        WriteFile(streams->Path("master.m3u8"),
                  "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=320x240\nlow.m3u8\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x480\nhigh.m3u8\n");
        WriteFile(streams->Path("live.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nhigh0.ts\n");
        // ffmpeg takes a media playlist for one only with its #EXT-X-TARGETDURATION.
        const std::string vod = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
        // A segment named as a local file: ffmpeg must not read it.
        WriteFile(streams->Path("local.m3u8"), vod + "#EXTINF:2,\nfile://" + streams->Path("high0.ts") +
                                                   "\n#EXT-X-ENDLIST\n");
        // The second segment never comes.
        WriteFile(streams->Path("stalling.m3u8"), vod + "#EXTINF:2,\nhigh0.ts\n#EXTINF:2,\n" +
                                                      kStall + "\n#EXT-X-ENDLIST\n");
        server = new sample_sites::FaultServer;
        server->server().set_mount_point("/", streams->Path());
        ASSERT_TRUE(server->Start());
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete streams;
    }

    ScratchFolder scratch{"hls"};
    std::string saved = scratch.Path("Videos") + "/stream.mp4";
    EventRecorder recorder;  // outlives the fetch's threads
    CStreamFetch fetch;

    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(streams->Path("high4.ts")))
            << "ffmpeg could not make the stream";
        recorder.Attach(fetch);
    }

    // Requests the stalling route has had.
    static size_t Stalls() { return server->Log().Matching(kStall).size(); }
    // Until a request beyond the first `stalls` is held by the stalling route (dead-man limit).
    static void WaitForStallAfter(size_t stalls)
    {
        for (int i = 0; i < 1000 && Stalls() <= stalls; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Events after `before`, once the run has ended (idle or failed).
    std::vector<ConvertEvent> EventsToEnd(size_t before)
    {
        EXPECT_TRUE(recorder.WaitForEndAfter(before));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return recorder.EventsAfter(before);
    }
};

} // namespace

TEST_F(StreamFetchTest, MasterPlaylistSavesTheBestVariantWhichThenConvertsToAvi)
{
    size_t before = recorder.Count();
    ASSERT_EQ(fetch.Start(server->Url("/master.m3u8"), saved), saved);
    auto events = EventsToEnd(before);
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front(), kStarted);
    EXPECT_EQ(events[events.size() - 2], (ConvertEvent{2, 4, 100, 100}));
    EXPECT_EQ(events.back(), kIdle);
    int last = -1;
    for (const ConvertEvent& e : events) {
        if (e.state == CONVERT_PROGRESS) {
            EXPECT_GT(e.value, last);
            last = e.value;
        }
    }
    // The 640 x 480 variant, copied as it is, with its sound. The other variant is not
    // fetched whole: ffmpeg reads only its first seconds to learn its streams.
    const MediaProbe probe = ProbeMedia(saved);
    EXPECT_EQ(probe.videoCodec, "h264");
    EXPECT_EQ(probe.audioCodec, "aac");
    EXPECT_EQ(probe.width, 640);
    EXPECT_NEAR(probe.durationSeconds, 10.0, 0.5);
    auto segments = [&](const char* variant) {
        const auto requests = server->Log().Matching(variant);
        return std::count_if(requests.begin(), requests.end(), [](const auto& request) {
            return request.target.find(".ts") != std::string::npos;
        });
    };
    EXPECT_EQ(segments("/high"), 5);
    EXPECT_LT(segments("/low"), 5);

    // The saved stream converts to AVI like any download.
    EventRecorder converted;
    CVideoConverter converter;
    converted.Attach(converter);
    EncodeOptions options;
    options.preset = 4;
    const std::string avi = converter.Convert(FillConvertRequest(options, scratch.Path("Videos"), saved));
    EXPECT_EQ(avi, scratch.Path("Videos") + "/[TVL] stream.avi");
    ASSERT_TRUE(converted.WaitForIdleAfter(0, std::chrono::seconds(120)));
    EXPECT_EQ(converted.Events()[converted.Count() - 2], (ConvertEvent{2, 4, 100, 100}));
    MediaInfo info;
    ASSERT_TRUE(InspectSource(avi, info));
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.lengthSeconds, 10);

    // The same stream again: a second file beside the first.
    before = recorder.Count();
    EXPECT_EQ(fetch.Start(server->Url("/high.m3u8"), saved), scratch.Path("Videos") + "/stream (2).mp4");
    EXPECT_EQ(EventsToEnd(before).back(), kIdle);
    EXPECT_TRUE(fs::exists(saved));
}

TEST_F(StreamFetchTest, AddressesAndPlaylistsThatCannotBeSaved)
{
    // Refused at once: no file is made.
    for (const std::string& url : {"file://" + streams->Path("high.m3u8"), std::string("ftp://x/a.m3u8"),
                                  std::string("/high.m3u8"), std::string("http://bad host/x.m3u8")}) {
        SCOPED_TRACE(url);
        size_t before = recorder.Count();
        EXPECT_EQ(fetch.Start(url, saved), "");
        EXPECT_EQ(EventsToEnd(before), (std::vector<ConvertEvent>{{2, 3, 117, 0}}));
        EXPECT_FALSE(fs::exists(saved));
    }
    // Found wanting once fetched: the file made for it goes.
    struct Case {
        const char* path;
        int code;
    };
    const Case cases[] = {
        {"/missing.m3u8", 117},  // 404
        {"/live.m3u8", 117},     // a live stream
        {"/high0.ts", 117},      // not a playlist
        {"/local.m3u8", 117},    // a segment named as a local file is never read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        size_t before = recorder.Count();
        EXPECT_EQ(fetch.Start(server->Url(c.path), saved), saved);
        const auto events = EventsToEnd(before);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), (ConvertEvent{2, 3, c.code, 0}));
        EXPECT_EQ(fetch.GetState(), CONVERT_FAILED);
        EXPECT_FALSE(fs::exists(saved));
        EXPECT_NE(fetch.FailureText().find(server->Url(c.path)), std::string::npos);
    }
}

TEST_F(StreamFetchTest, AbortEndsAStalledPlaylistAndAStalledSegmentAtOnce)
{
    for (const std::string& path : {kStall, std::string("/stalling.m3u8")}) {
        SCOPED_TRACE(path);
        const size_t stalls = Stalls();
        ASSERT_EQ(fetch.Start(server->Url(path), saved), saved);
        // ffmpeg runs (its reading blocked on the second segment), or the playlist is awaited.
        if (path == "/stalling.m3u8") {
            ASSERT_TRUE(recorder.WaitFor([](const ConvertEvent& e) { return e == kStarted; }));
        }
        WaitForStallAfter(stalls);
        const auto t0 = Clock::now();
        fetch.Abort();
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 5.0);  // dead-man limit
        const auto all = recorder.Events();
        EXPECT_EQ(all.back(), (ConvertEvent{2, 3, 113, -1}));
        EXPECT_EQ(fetch.GetState(), CONVERT_IDLE);
        EXPECT_FALSE(fs::exists(saved));
    }
}

TEST_F(StreamFetchTest, DestroyingTheFetchEndsItAndRemovesThePartialFile)
{
    EventRecorder events;
    {
        CStreamFetch local;
        events.Attach(local);
        const size_t stalls = Stalls();
        ASSERT_EQ(local.Start(server->Url("/stalling.m3u8"), saved), saved);
        ASSERT_TRUE(events.WaitFor([](const ConvertEvent& e) { return e == kStarted; }));
        WaitForStallAfter(stalls);
    }
    const size_t count = events.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(events.Count(), count);  // nothing after the destructor
    EXPECT_FALSE(fs::exists(saved));
}
