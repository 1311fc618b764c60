// Saving HLS and DASH streams made by ffmpeg and served over loopback, then converting one to
// AVI.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "convert/encode_profiles.h"
#include "convert/stream_fetch.h"
#include "convert/stream_transfer.h"
#include "convert/media_probe.h"
#include "convert/source_inspection.h"
#include "convert/video_converter.h"
#include "convert_test_support.h"
#include "download/connection_budget.h"
#include "download/retry_policy.h"
#include "fault_routes.h"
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
        // Segments that fail before they come: /flaky/ twice with a 503, /busy/ once with a
        // 429 and Retry-After, /down/ always.
        auto segments = [&](const std::vector<std::string>& names) {
            std::string text = vod;
            for (const std::string& name : names)
                text += "#EXTINF:2,\n" + name + "\n";
            return text + "#EXT-X-ENDLIST\n";
        };
        WriteFile(streams->Path("retry.m3u8"),
                  segments({"high0.ts", "high1.ts", "flaky/high2.ts", "busy/high3.ts", "high4.ts"}));
        WriteFile(streams->Path("down.m3u8"), segments({"high0.ts", "down/high1.ts", "high2.ts"}));
        // Segments behind redirects: a path, a relative path; and one to a local file.
        WriteFile(streams->Path("redirected.m3u8"),
                  segments({"/fault/redirect?to=/high0.ts", "/fault/redirect?to=../high1.ts", "high2.ts",
                            "/fault/redirect?to=%2Fhigh3.ts&code=307", "high4.ts"}));
        WriteFile(streams->Path("to-file.m3u8"),
                  segments({"high0.ts", "/fault/redirect?to=file://" + streams->Path("high1.ts")}));
        // The same stream encrypted with AES-128, its key served beside it.
        WriteFile(streams->Path("enc.key"), "0123456789abcdef");
        WriteFile(streams->Path("enc.keyinfo"), "enc.key\n" + streams->Path("enc.key") + "\n");
        RunProgram({"ffmpeg", "-v", "error", "-y", "-i", streams->Path("high.m3u8"), "-c", "copy", "-f", "hls",
                    "-hls_time", "2", "-hls_playlist_type", "vod", "-hls_key_info_file",
                    streams->Path("enc.keyinfo"), "-hls_segment_filename", streams->Path("enc%d.ts"),
                    streams->Path("enc.m3u8")});
        // Video and sound in playlists of their own, named by a master playlist.
        RunProgram({"ffmpeg", "-v", "error", "-y", "-i", streams->Path("high.m3u8"), "-map", "0:v", "-map", "0:a",
                    "-c", "copy", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod", "-var_stream_map",
                    "v:0 a:0", "-hls_segment_filename", streams->Path("apart_%v_%d.ts"),
                    streams->Path("apart_%v.m3u8")});
        WriteFile(streams->Path("apart.m3u8"),
                  "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main\",DEFAULT=YES,URI=\"apart_1.m3u8\"\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=900000,AUDIO=\"aud\"\napart_0.m3u8\n");
        // Fragmented MP4 segments after an initialization section; one file in byte ranges.
        const std::vector<std::string> clip = {
            "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=rate=15:size=640x480", "-f", "lavfi", "-i",
            "sine=sample_rate=44100", "-t", "6", "-c:v", "libx264", "-preset", "veryfast", "-g", "15", "-pix_fmt",
            "yuv420p", "-c:a", "aac", "-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod"};
        std::vector<std::string> fmp4 = clip;
        fmp4.insert(fmp4.end(), {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "fmp4_init.mp4",
                                 "-hls_segment_filename", streams->Path("fmp4_%d.m4s"), streams->Path("fmp4.m3u8")});
        RunProgram(fmp4);
        std::vector<std::string> single = clip;
        single.insert(single.end(), {"-hls_flags", "single_file", streams->Path("single.m3u8")});
        RunProgram(single);
        // DASH: two video representations (640 x 480 and 320 x 240) and one audio, as a
        // template with a timeline, a template with $Number$ alone, and one file each.
        for (const auto& [folder, options] :
             {std::pair{"dash-tl", std::vector<std::string>{"-use_template", "1", "-use_timeline", "1"}},
              std::pair{"dash-nt", std::vector<std::string>{"-use_template", "1", "-use_timeline", "0"}},
              std::pair{"dash-sf", std::vector<std::string>{"-single_file", "1"}}}) {
            fs::create_directories(streams->Path(folder));
            std::vector<std::string> words = {
                "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=rate=15:size=640x480", "-f", "lavfi",
                "-i", "sine=sample_rate=44100", "-t", "4", "-map", "0:v", "-map", "0:v", "-map", "1:a",
                "-c:v", "libx264", "-preset", "veryfast", "-g", "15", "-pix_fmt", "yuv420p", "-s:v:1", "320x240",
                "-b:v:0", "600k", "-b:v:1", "150k", "-c:a", "aac", "-f", "dash", "-seg_duration", "1",
                "-adaptation_sets", "id=0,streams=v id=1,streams=a"};
            words.insert(words.end(), options.begin(), options.end());
            words.push_back(streams->Path(std::string(folder) + "/a.mpd"));
            RunProgram(words);
        }
        std::string live = ReadFile(streams->Path("dash-tl/a.mpd"));
        const size_t type = live.find("type=\"static\"");
        if (type != std::string::npos)
            live.replace(type, 15, "type=\"dynamic\"");
        WriteFile(streams->Path("dash-tl/live.mpd"), live);
        // One file of 400 KB that takes a second to come (its bytes are no video).
        WriteFile(streams->Path("dash-slow.mpd"),
                  "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" mediaPresentationDuration=\"PT3S\">"
                  "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"0\" bandwidth=\"1\">"
                  "<BaseURL>/fault/slow/400000?chunk=20000&amp;delay=50</BaseURL>"
                  "</Representation></AdaptationSet></Period></MPD>");
        // The second media segment never comes.
        WriteFile(streams->Path("dash-stall.mpd"),
                  "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" mediaPresentationDuration=\"PT3S\">"
                  "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"0\" bandwidth=\"1\">"
                  "<SegmentList><Initialization sourceURL=\"dash-tl/init-stream0.m4s\"/>"
                  "<SegmentURL media=\"dash-tl/chunk-stream0-00001.m4s\"/><SegmentURL media=\"" +
                      std::string("/fault/stall-headers?ms=30000&amp;as=.ts") +
                      "\"/><SegmentURL media=\"dash-tl/chunk-stream0-00003.m4s\"/></SegmentList>"
                      "</Representation></AdaptationSet></Period></MPD>");

        server = new sample_sites::FaultServer;
        server->server().set_mount_point("/", streams->Path());
        server->server().Get("/(flaky|busy|down)/(.+)", [](const httplib::Request& req, httplib::Response& res) {
            const std::string mode = req.matches[1];
            size_t count = 0;
            {
                std::lock_guard lock(failuresLock);
                failures[req.path].push_back(Clock::now());
                count = failures[req.path].size();
            }
            if (mode == "down" || (mode == "flaky" && count <= 2)) {
                res.status = 503;
                res.set_content("try later", "text/plain");
            } else if (mode == "busy" && count == 1) {
                res.status = 429;
                res.set_header("Retry-After", "1");
                res.set_content("slow down", "text/plain");
            } else {
                res.set_content(ReadFile(streams->Path(req.matches[2])), "video/mp2t");
            }
        });
        ASSERT_TRUE(server->Start());
        // Segments on another host name of the same server: no cookie of 127.0.0.1 goes there.
        std::vector<std::string> elsewhere;
        for (int i = 0; i < 5; ++i)
            elsewhere.push_back("http://localhost:" + std::to_string(server->port()) + "/high" + std::to_string(i) + ".ts");
        WriteFile(streams->Path("elsewhere.m3u8"), segments(elsewhere));
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete streams;
    }

    static inline std::mutex failuresLock;
    // When each path of the failing routes was asked for, in this test.
    static inline std::map<std::string, std::vector<Clock::time_point>> failures;
    static std::vector<Clock::time_point> Requests(const std::string& path)
    {
        std::lock_guard lock(failuresLock);
        return failures[path];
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
        std::lock_guard lock(failuresLock);
        failures.clear();
    }

    // Requests the stalling route has had.
    static size_t Stalls() { return server->Log().Matching(kStall).size(); }
    // Until a request beyond the first `stalls` is held by the stalling route (dead-man limit).
    static void WaitForStallAfter(size_t stalls)
    {
        for (int i = 0; i < 1000 && Stalls() <= stalls; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // What the save folder holds: the saved files, and neither partial files nor segments.
    std::vector<std::string> SavedFiles() const
    {
        std::vector<std::string> names;
        if (!fs::exists(scratch.Path("Videos")))
            return names;
        for (const auto& entry : fs::directory_iterator(scratch.Path("Videos")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A run that saved its stream: started, progress rising, finished at 100 %, idle.
    static void ExpectFinishedRun(const std::vector<ConvertEvent>& events)
    {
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
    }

    // The saved file holds the best video (640 x 480 H.264) and the AAC sound, copied as they
    // are, for the whole playing time.
    void ExpectSavedStream(double seconds) const
    {
        const MediaProbe probe = ProbeMedia(saved);
        EXPECT_EQ(probe.videoCodec, "h264");
        EXPECT_EQ(probe.audioCodec, "aac");
        EXPECT_EQ(probe.width, 640);
        EXPECT_NEAR(probe.durationSeconds, seconds, 0.5);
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
    ExpectFinishedRun(EventsToEnd(before));
    // The 640 x 480 variant, copied as it is, with its sound. The other variant is not
    // fetched at all.
    ExpectSavedStream(10.0);
    auto segments = [&](const char* variant) {
        const auto requests = server->Log().Matching(variant);
        return std::count_if(requests.begin(), requests.end(), [](const auto& request) {
            return request.target.find(".ts") != std::string::npos;
        });
    };
    EXPECT_EQ(segments("/high"), 5);
    EXPECT_EQ(segments("/low"), 0);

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
        EXPECT_EQ(SavedFiles(), std::vector<std::string>{});  // no segments left either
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
        {"/to-file.m3u8", 117},  // ... nor one redirected to a local file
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
        EXPECT_EQ(SavedFiles(), std::vector<std::string>{});  // no segments left either
        EXPECT_NE(fetch.FailureText().find(server->Url(c.path)), std::string::npos);
    }
}

TEST_F(StreamFetchTest, AbortEndsAStalledPlaylistAndAStalledSegmentAtOnce)
{
    fetch.SetConnections(2);
    for (const auto& [path, kind] : {std::pair{kStall, StreamKind::Hls}, std::pair{std::string("/stalling.m3u8"), StreamKind::Hls},
                                     std::pair{std::string("/dash-stall.mpd"), StreamKind::Dash}}) {
        SCOPED_TRACE(path);
        const size_t stalls = Stalls();
        ASSERT_EQ(fetch.Start(server->Url(path), saved, kind), saved);
        // The segments are being fetched (one of them blocked), or the playlist is awaited.
        if (path != kStall) {
            ASSERT_TRUE(recorder.WaitFor([](const ConvertEvent& e) { return e == kStarted; }));
        }
        WaitForStallAfter(stalls);
        EXPECT_GT(Stalls(), stalls);  // the blocked request is under way
        const auto t0 = Clock::now();
        fetch.Abort();
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 5.0);  // dead-man limit
        const auto all = recorder.Events();
        EXPECT_EQ(all.back(), (ConvertEvent{2, 3, 113, -1}));
        EXPECT_EQ(fetch.GetState(), CONVERT_IDLE);
        EXPECT_FALSE(fs::exists(saved));
        EXPECT_EQ(SavedFiles(), std::vector<std::string>{});  // no segments left either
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
    EXPECT_EQ(SavedFiles(), std::vector<std::string>{});  // no segments left either
}

TEST_F(StreamFetchTest, SegmentsFailingForAWhileAreTriedAgainAndRetryAfterIsHonoured)
{
    fetch.SetConnections(4);
    size_t before = recorder.Count();
    ASSERT_EQ(fetch.Start(server->Url("/retry.m3u8"), saved), saved);
    auto events = EventsToEnd(before);
    EXPECT_EQ(events.back(), kIdle);
    EXPECT_NEAR(ProbeMedia(saved).durationSeconds, 10.0, 0.5);
    EXPECT_EQ(Requests("/flaky/high2.ts").size(), 3u);  // two 503s, then the segment
    const auto busy = Requests("/busy/high3.ts");      // a 429, then the segment
    ASSERT_EQ(busy.size(), 2u);
    // The second request waited for the second the server asked for.
    EXPECT_GE(std::chrono::duration<double>(busy[1] - busy[0]).count(), 0.95);
    EXPECT_EQ(SavedFiles(), std::vector<std::string>{"stream.mp4"});

    // Segments behind redirects are followed.
    before = recorder.Count();
    ASSERT_EQ(fetch.Start(server->Url("/redirected.m3u8"), saved), scratch.Path("Videos") + "/stream (2).mp4");
    EXPECT_EQ(EventsToEnd(before).back(), kIdle);
    fs::remove(scratch.Path("Videos") + "/stream (2).mp4");

    // A segment that never comes is given up after its tries, and the stream with it.
    before = recorder.Count();
    ASSERT_EQ(fetch.Start(server->Url("/down.m3u8"), saved), scratch.Path("Videos") + "/stream (2).mp4");
    events = EventsToEnd(before);
    EXPECT_EQ(events.back(), (ConvertEvent{2, 3, 117, 0}));
    EXPECT_EQ(Requests("/down/high1.ts").size(), static_cast<size_t>(kMaxPieceTries));
    EXPECT_EQ(SavedFiles(), std::vector<std::string>{"stream.mp4"});
}

TEST_F(StreamFetchTest, TwoStreamsOfOneHostKeepToItsConnections)
{
    // Two streams at once, each fetching four segments at a time, from a host that gets
    // four connections across the process, as the downloads do.
    fetch.SetConnections(4);
    server->Log().Clear();
    constexpr size_t kSize = 100000;
    std::vector<StreamPiece> pieces;
    std::vector<std::string> paths[2];
    for (int i = 0; i < 8; ++i) {
        pieces.push_back({server->Url("/fault/file/" + std::to_string(kSize) + "?slow=2&key=s" + std::to_string(i)), {}});
        for (int s : {0, 1})
            paths[s].push_back(scratch.Path("s" + std::to_string(s) + "-" + std::to_string(i)));
    }
    std::atomic<int> cancel{0};
    bool fetched[2] = {};
    std::vector<std::thread> streams;
    for (int s : {0, 1})
        streams.emplace_back([&, s] {
            CStreamTransfer transfer(RequestSession{}, 4, cancel);
            fetched[s] = transfer.FetchFiles(pieces, paths[s], {});
        });
    for (std::thread& stream : streams)
        stream.join();
    EXPECT_TRUE(fetched[0] && fetched[1]);
    EXPECT_EQ(ReadFile(paths[1][7]), sample_sites::FaultBody(kSize));
    EXPECT_EQ(server->Log().MostAnsweredAtOnce(), 4);
    EXPECT_EQ(CConnectionBudget::Process().InUse(server->HostPort()), 0);
}

TEST_F(StreamFetchTest, SegmentsShareTheSpeedLimit)
{
    // Four segments at once under a limit: each its part of it while they run. A segment
    // is twice what libcurl lets through in its first burst at that part (100 reads of 1 KB),
    // so that all four are still running a second later.
    fetch.SetConnections(4);  // the host takes all four
    constexpr uint64_t kLimit = 400 * 1024;
    constexpr size_t kSize = 200000;
    std::vector<StreamPiece> pieces;
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        pieces.push_back({server->Url("/fault/file/" + std::to_string(kSize) + "?key=limited" + std::to_string(i)), {}});
        paths.push_back(scratch.Path("limited-" + std::to_string(i)));
    }
    std::atomic<int> cancel{0};
    std::atomic<bool> done{false};
    bool fetched = false;
    std::thread stream([&] {
        CStreamTransfer transfer(RequestSession{}, 4, cancel, kLimit);
        fetched = transfer.FetchFiles(pieces, paths, {});
        done = true;
    });
    uint64_t smallest = kLimit;
    while (!done) {
        smallest = std::min(smallest, CConnectionBudget::Process().RateShare(kLimit));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stream.join();
    EXPECT_TRUE(fetched);
    EXPECT_EQ(ReadFile(paths[3]), sample_sites::FaultBody(kSize));
    EXPECT_EQ(smallest, kLimit / 4);
    EXPECT_EQ(CConnectionBudget::Process().RateShare(kLimit), kLimit);  // every request has left the share
}

TEST_F(StreamFetchTest, EncryptedStreamIsSavedWithItsKey)
{
    const size_t before = recorder.Count();
    fetch.SetConnections(3);
    ASSERT_EQ(fetch.Start(server->Url("/enc.m3u8"), saved), saved);
    EXPECT_EQ(EventsToEnd(before).back(), kIdle);
    ExpectSavedStream(10.0);
    EXPECT_EQ(server->Log().Matching("/enc.key").size(), 1u);  // named before every segment, fetched once
}

TEST_F(StreamFetchTest, SoundGivenApartIsSavedWithTheVideo)
{
    const size_t before = recorder.Count();
    fetch.SetConnections(4);
    ASSERT_EQ(fetch.Start(server->Url("/apart.m3u8"), saved), saved);
    ExpectFinishedRun(EventsToEnd(before));
    ExpectSavedStream(10.0);
    EXPECT_EQ(server->Log().Matching("/apart_0_").size(), 5u);  // the video's segments
    EXPECT_GE(server->Log().Matching("/apart_1_").size(), 5u);  // the sound's
}

TEST_F(StreamFetchTest, FragmentedMp4AndByteRangeSegments)
{
    fetch.SetConnections(4);
    for (const char* path : {"/fmp4.m3u8", "/single.m3u8"}) {
        SCOPED_TRACE(path);
        const size_t before = recorder.Count();
        ASSERT_EQ(fetch.Start(server->Url(path), saved), saved);
        ExpectFinishedRun(EventsToEnd(before));
        ExpectSavedStream(6.0);
        fs::remove(saved);
    }
    // The one file was asked for in its three ranges.
    const auto ranges = server->Log().Matching("/single.ts");
    ASSERT_EQ(ranges.size(), 3u);
    for (const auto& request : ranges) {
        EXPECT_TRUE(request.Header("Range").starts_with("bytes=")) << request.Header("Range");
    }
}

TEST_F(StreamFetchTest, DashSavesTheBestVideoWithTheAudio)
{
    fetch.SetConnections(4);
    for (const char* folder : {"/dash-tl", "/dash-nt", "/dash-sf"}) {
        SCOPED_TRACE(folder);
        const std::string url = server->Url(std::string(folder) + "/a.mpd");
        const size_t before = recorder.Count();
        ASSERT_EQ(fetch.Start(url, saved, StreamKind::Dash), saved);
        ExpectFinishedRun(EventsToEnd(before));
        ExpectSavedStream(4.0);
        // ffprobe plays it through to its end.
        const std::string duration = RunProgramOutput(
            {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", saved});
        EXPECT_NEAR(std::strtod(duration.c_str(), nullptr), 4.0, 0.5) << duration;
        // The smaller representation is never fetched.
        for (const auto& request : server->Log().Matching(folder)) {
            EXPECT_EQ(request.target.find("stream1"), std::string::npos) << request.target;
        }
        EXPECT_EQ(SavedFiles(), std::vector<std::string>{"stream.mp4"});
        fs::remove(saved);
    }

    // A manifest behind a redirect: its segments are found beside the address it came from.
    const size_t before = recorder.Count();
    ASSERT_EQ(fetch.Start(server->Url("/fault/redirect?to=/dash-nt/a.mpd"), saved, StreamKind::Dash), saved);
    EXPECT_EQ(EventsToEnd(before).back(), kIdle);
    ExpectSavedStream(4.0);
    fs::remove(saved);

    // Refused: a live manifest, a missing one, a page.
    for (const char* path : {"/dash-tl/live.mpd", "/dash-tl/missing.mpd", "/high.m3u8"}) {
        SCOPED_TRACE(path);
        const size_t before = recorder.Count();
        ASSERT_EQ(fetch.Start(server->Url(path), saved, StreamKind::Dash), saved);
        EXPECT_EQ(EventsToEnd(before).back(), (ConvertEvent{2, 3, 117, 0}));
        EXPECT_EQ(SavedFiles(), std::vector<std::string>{});
    }
}

TEST_F(StreamFetchTest, FoldersOfSegmentsLeftByAKilledProgramGoLater)
{
    const std::string videos = scratch.Path("Videos");
    fs::create_directories(videos + "/.tovalin-stream-old123/x");
    fs::create_directories(videos + "/.tovalin-stream-new456");
    fs::create_directories(videos + "/old folder of the user");
    for (const char* name : {"/.tovalin-stream-old123", "/old folder of the user"})
        fs::last_write_time(videos + name, fs::file_time_type::clock::now() - std::chrono::hours(48));
    const size_t before = recorder.Count();
    ASSERT_EQ(fetch.Start(server->Url("/high.m3u8"), saved), saved);
    EXPECT_EQ(EventsToEnd(before).back(), kIdle);
    // The one a run may still be using stays, and so does what is not a folder of segments.
    EXPECT_EQ(SavedFiles(), (std::vector<std::string>{".tovalin-stream-new456", "old folder of the user", "stream.mp4"}));
}

TEST_F(StreamFetchTest, ProgressMovesWhileALongPieceComes)
{
    const size_t before = recorder.Count();
    ASSERT_EQ(fetch.Start(server->Url("/dash-slow.mpd"), saved, StreamKind::Dash), saved);
    const auto events = EventsToEnd(before);
    const auto during = std::count_if(events.begin(), events.end(), [](const ConvertEvent& e) {
        return e.state == CONVERT_PROGRESS && e.value > 0 && e.value < 90;
    });
    EXPECT_GE(during, 2);
    EXPECT_EQ(events.back().state, CONVERT_FAILED);  // the bytes were no video
    EXPECT_EQ(SavedFiles(), std::vector<std::string>{});
}

TEST_F(StreamFetchTest, ThePagesSessionGoesWithEveryRequestAndCookiesOnlyToTheirHost)
{
    RequestSession session;
    session.userAgent = "Mozilla/5.0 (X11; Linux x86_64) TestEngine/1.0";
    session.referer = server->Url("/page.html");
    session.cookies.push_back({"sid", "abc123", "127.0.0.1"});
    session.cookies.push_back({"elsewhere", "1", "example.test"});
    session.cookies.push_back({"bad", "line\nbreak", "127.0.0.1"});  // never sent
    fetch.SetSession(session);
    fetch.SetConnections(4);
    struct Case {
        const char* path;
        StreamKind kind;
    };
    for (const Case& c : {Case{"/dash-tl/a.mpd", StreamKind::Dash}, Case{"/enc.m3u8", StreamKind::Hls},
                          Case{"/elsewhere.m3u8", StreamKind::Hls}}) {
        SCOPED_TRACE(c.path);
        const size_t logged = server->Log().Entries().size();
        const size_t before = recorder.Count();
        ASSERT_EQ(fetch.Start(server->Url(c.path), saved, c.kind), saved);
        EXPECT_EQ(EventsToEnd(before).back(), kIdle);
        const auto entries = server->Log().Entries();
        ASSERT_GT(entries.size(), logged + 2);
        size_t otherHost = 0;
        for (size_t i = logged; i < entries.size(); ++i) {
            const auto& request = entries[i];
            SCOPED_TRACE(request.target);
            EXPECT_EQ(request.Header("User-Agent"), session.userAgent);
            EXPECT_EQ(request.Header("Referer"), session.referer);
            if (request.Header("Host").starts_with("localhost")) {
                ++otherHost;
                EXPECT_EQ(request.Header("Cookie"), "");
            } else {
                EXPECT_EQ(request.Header("Cookie"), "sid=abc123");
            }
        }
        EXPECT_EQ(otherHost, std::string(c.path) == "/elsewhere.m3u8" ? 5u : 0u);
        fs::remove(saved);
    }
}
