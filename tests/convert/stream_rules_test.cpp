// The rules of a stream fetch that need no network: telling manifests from videos, the
// addresses of pieces, HLS playlists with keys and ranges, and DASH manifests.
#include <gtest/gtest.h>

#include "convert/dash_manifest.h"
#include "convert/hls_playlist.h"
#include "convert/stream_kind.h"
#include "convert/stream_pieces.h"

namespace {

const char* KindName(std::optional<StreamKind> kind)
{
    return !kind ? "none" : *kind == StreamKind::Hls ? "hls" : "dash";
}

} // namespace

TEST(DetectManifestTest, FirstBytesAndContentTypes)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* type;
        const char* kind;
    };
    const std::string mpd = "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\"><Period>";
    const Case cases[] = {
        {"playlist", "#EXTM3U\n#EXT-X-VERSION:3\n", "", "hls"},
        {"playlist with CR LF after a BOM and blank lines", "\xEF\xBB\xBF\r\n  #EXTM3U\r\n#EXTINF:2,\n", "text/plain", "hls"},
        {"playlist type, any case, with parameters", "whatever", "Application/VND.Apple.MpegURL; charset=utf-8", "hls"},
        {"x-mpegurl", "", "application/x-mpegURL", "hls"},
        {"audio/mpegurl", "", "audio/mpegurl", "hls"},
        {"not the tag: #EXTM3UX", "#EXTM3UX\n", "", "none"},
        {"MPD, cut off", mpd, "application/octet-stream", "dash"},
        {"MPD after a declaration, a comment and a BOM",
         "\xEF\xBB\xBF \n<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- made by a packager -->\n" + mpd, "", "dash"},
        {"MPD with a prefix", "<d:MPD xmlns:d=\"urn:mpeg:dash:schema:mpd:2011\"></d:MPD>", "", "dash"},
        {"dash type", "", "application/dash+xml", "dash"},
        {"another XML document", "<?xml version=\"1.0\"?><rss><MPD/></rss>", "text/xml", "none"},
        {"a page naming a manifest", "<html><body>#EXTM3U <MPD></body></html>", "text/html", "none"},
        {"an MP4", std::string("\0\0\0\x18" "ftypisom", 12), "video/mp4", "none"},
        {"a transport stream", "\x47\x40\x11\x10", "video/mp2t", "none"},
        {"nothing", "", "", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(KindName(DetectManifest(c.bytes, c.type)), c.kind);
    }
}

TEST(StreamPiecesTest, AddressesResolvedAndChecked)
{
    struct Case {
        const char* base;
        const char* reference;
        const char* expected;
    };
    const Case cases[] = {
        {"http://cdn.test/v/master.m3u8", "low/index.m3u8", "http://cdn.test/v/low/index.m3u8"},
        {"http://cdn.test/v/a.mpd", "../seg/1.m4s", "http://cdn.test/seg/1.m4s"},
        {"http://cdn.test/v/a.mpd", "/root.m4s?sig=1", "http://cdn.test/root.m4s?sig=1"},
        {"https://cdn.test/v/a.mpd", "//other.test/x.m4s", "https://other.test/x.m4s"},
        {"http://cdn.test/v/a.mpd?old=1", "?new=2", "http://cdn.test/v/a.mpd?new=2"},
        {"http://cdn.test/v/a.m3u8", "seg 1.ts", "http://cdn.test/v/seg%201.ts"},
        {"http://cdn.test/a.m3u8", "file:///etc/passwd", ""},
        {"http://cdn.test/a.m3u8", "ftp://cdn.test/a.ts", ""},
        {"http://cdn.test/a.m3u8", "http://cdn.test/a.m3u8", "http://cdn.test/a.m3u8"},
        {"", "http://cdn.test/a.m3u8", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(ResolveStreamAddress(c.base, c.reference), c.expected);
    }
}

TEST(HlsPlaylistTest, KeysRangesMapsAndTheLocalPlaylist)
{
    const HlsPlaylist p = ParseHlsPlaylist(
        "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:7\n"
        "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.test/k1\",IV=0x00000000000000000000000000000001\n"
        "#EXTINF:4,\n#EXT-X-BYTERANGE:1000@720\nmedia.mp4\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.test/k1\",IV=0x00000000000000000000000000000001\n"
        "#EXTINF:4,\n#EXT-X-BYTERANGE:500\nmedia.mp4\n"
        "#EXT-X-KEY:METHOD=NONE\n#EXT-X-DISCONTINUITY\n#EXTINF:2.5,\nplain.mp4\n#EXT-X-ENDLIST\n");
    ASSERT_TRUE(p.valid);
    EXPECT_FALSE(p.unsupported);
    EXPECT_EQ(p.mediaSequence, 7);
    ASSERT_EQ(p.segments.size(), 3u);
    ASSERT_EQ(p.keys.size(), 1u);  // named twice, fetched once
    EXPECT_EQ(p.keys[0], (HlsKey{"AES-128", "https://keys.test/k1", "0x00000000000000000000000000000001"}));
    ASSERT_EQ(p.maps.size(), 1u);
    EXPECT_EQ(p.maps[0], (HlsMap{"init.mp4", "0-719", -1}));  // named before the key: not encrypted
    EXPECT_EQ(p.segments[0].range, "720-1719");
    EXPECT_EQ(p.segments[1].range, "1720-2219");  // goes on where the last range ended
    EXPECT_EQ(p.segments[1].key, 0);
    EXPECT_EQ(p.segments[2].key, -1);
    EXPECT_TRUE(p.segments[2].discontinuity);
    EXPECT_EQ(p.segments[2].map, 0);

    EXPECT_EQ(LocalHlsPlaylist(p, {"v-00000.seg", "v-00001.seg", "v-00002.seg"}, {"v-key-00000.key"},
                               {"v-map-00000.mp4"}),
              "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:7\n"
              "#EXT-X-PLAYLIST-TYPE:VOD\n"
              "#EXT-X-MAP:URI=\"v-map-00000.mp4\"\n"
              "#EXT-X-KEY:METHOD=AES-128,URI=\"v-key-00000.key\",IV=0x00000000000000000000000000000001\n"
              "#EXTINF:4.000000,\nv-00000.seg\n#EXTINF:4.000000,\nv-00001.seg\n"
              "#EXT-X-DISCONTINUITY\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:2.500000,\nv-00002.seg\n#EXT-X-ENDLIST\n");

    // A map named under a key is encrypted with it: the key comes first in the local playlist too.
    const HlsPlaylist keyed = ParseHlsPlaylist(
        "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXT-X-MAP:URI=\"i.mp4\"\n#EXTINF:2,\na.m4s\n#EXT-X-ENDLIST\n");
    ASSERT_EQ(keyed.maps.size(), 1u);
    EXPECT_EQ(keyed.maps[0].key, 0);
    const std::string local = LocalHlsPlaylist(keyed, {"s.seg"}, {"k.key"}, {"m.mp4"});
    EXPECT_LT(local.find("#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\""), local.find("#EXT-X-MAP:URI=\"m.mp4\""));

    // Keys that cannot be used here.
    for (const char* key : {"#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\",KEYFORMAT=\"com.apple.streamingkeydelivery\"",
                            "#EXT-X-KEY:METHOD=AES-256,URI=\"k\"", "#EXT-X-KEY:METHOD=AES-128",
                            "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x12\",\"xyz"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(ParseHlsPlaylist(std::string("#EXTM3U\n") + key + "\n#EXTINF:2,\na.ts\n#EXT-X-ENDLIST\n").unsupported);
    }

    // Sound given apart: the DEFAULT rendition of the variant's group.
    const HlsPlaylist master = ParseHlsPlaylist(
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"en\",URI=\"audio/en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"ko\",DEFAULT=YES,URI=\"audio/ko.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"muxed\",NAME=\"main\",DEFAULT=YES\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=900000,AUDIO=\"aac\"\nhigh.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=300000,AUDIO=\"muxed\"\nlow.m3u8\n");
    EXPECT_EQ(HlsAudioUri(master, 0), "audio/ko.m3u8");
    EXPECT_EQ(HlsAudioUri(master, 1), "");  // its sound is in its own segments
    EXPECT_EQ(HlsAudioUri(master, 5), "");
}

TEST(DashManifestTest, DurationsAndTemplates)
{
    const std::pair<const char*, double> durations[] = {
        {"PT4.0S", 4}, {"PT1H2M3.5S", 3723.5}, {"P0Y", -1}, {"P1DT1S", 86401}, {"PT", -1},
        {"PT-5S", -1}, {"4S", -1}, {"PT10", -1}, {"", -1}};
    for (const auto& [text, seconds] : durations) {
        SCOPED_TRACE(text);
        EXPECT_DOUBLE_EQ(ParseIsoDuration(text), seconds);
    }
    struct Case {
        const char* pattern;
        const char* expected;  // nullptr: malformed
    };
    const Case cases[] = {
        {"chunk-$RepresentationID$-$Number%05d$.m4s", "chunk-v1-00042.m4s"},
        {"$Bandwidth$/$Time$.m4s", "800000/90000.m4s"},
        {"n$Number$-t$Time%012d$", "n42-t000000090000"},
        {"cost$$$Number$", "cost$42"},
        {"$Number%3d$", "042"},
        {"$Number%1d$", "42"},
        {"$Unknown$", nullptr},
        {"$RepresentationID%05d$", nullptr},
        {"$Number%05x$", nullptr},
        {"unpaired $Number", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::optional<std::string> out = ExpandSegmentTemplate(c.pattern, "v1", 800000, 42, 90000);
        EXPECT_EQ(out.has_value(), c.expected != nullptr);
        if (out && c.expected) {
            EXPECT_EQ(*out, c.expected);
        }
    }
}

TEST(DashManifestTest, MarkupCases)
{
    const std::string head =
        "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
        "mediaPresentationDuration=\"PT4S\">";
    struct Case {
        const char* name;
        std::string body;  // after the MPD's start tag
        bool valid;
        bool live;
        double seconds;
        std::vector<std::string> video;  // the pieces: address, or address + " " + range
        std::vector<std::string> audio;
    };
    const Case cases[] = {
        {"$Number$ with a duration; the best of each kind; levels of BaseURL",
         "<BaseURL>http://cdn.test/media/</BaseURL><Period>"
         "<AdaptationSet mimeType=\"video/mp4\"><BaseURL>video/</BaseURL>"
         "<SegmentTemplate timescale=\"1000\" duration=\"2000\" startNumber=\"1\" "
         "initialization=\"$RepresentationID$/init.mp4\" media=\"$RepresentationID$/$Number%03d$.m4s\"/>"
         "<Representation id=\"low\" bandwidth=\"100000\"/>"
         "<Representation id=\"high\" bandwidth=\"900000\"><BaseURL>/other/</BaseURL></Representation>"
         "<Representation id=\"mid\" bandwidth=\"500000\"/></AdaptationSet>"
         "<AdaptationSet contentType=\"audio\"><Representation id=\"a\" bandwidth=\"64000\">"
         "<SegmentTemplate timescale=\"1\" duration=\"3\" media=\"a-$Number$.m4s\"/></Representation></AdaptationSet>"
         "<AdaptationSet contentType=\"text\"><Representation id=\"t\" bandwidth=\"9999999\"/></AdaptationSet>"
         "</Period></MPD>",
         true, false, 4,
         {"http://cdn.test/other/high/init.mp4", "http://cdn.test/other/high/001.m4s",
          "http://cdn.test/other/high/002.m4s"},
         {"http://cdn.test/media/a-1.m4s", "http://cdn.test/media/a-2.m4s"}},
        {"SegmentTimeline with $Time$, repeats, a repeat to the end, an offset",
         "<Period><AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"1\" bandwidth=\"1\">"
         "<SegmentTemplate timescale=\"10\" presentationTimeOffset=\"5\" startNumber=\"3\" media=\"$Time$-$Number$.m4s\">"
         "<SegmentTimeline><S t=\"5\" d=\"10\" r=\"1\"/><S d=\"5\"/><S d=\"10\" r=\"-1\"/></SegmentTimeline>"
         "</SegmentTemplate></Representation></AdaptationSet></Period></MPD>",
         true, false, 4, {},
         {"http://cdn.test/v/5-3.m4s", "http://cdn.test/v/15-4.m4s", "http://cdn.test/v/25-5.m4s",
          "http://cdn.test/v/30-6.m4s", "http://cdn.test/v/40-7.m4s"}},
        {"SegmentList with ranges of one file, and with its own addresses",
         "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"1\">"
         "<BaseURL>one.mp4</BaseURL><SegmentList><Initialization range=\"0-99\"/>"
         "<SegmentURL mediaRange=\"100-199\"/><SegmentURL mediaRange=\"200-299\"/></SegmentList>"
         "</Representation></AdaptationSet><AdaptationSet mimeType=\"audio/mp4\">"
         "<Representation id=\"a\" bandwidth=\"1\"><SegmentList><Initialization sourceURL=\"a/init.mp4\"/>"
         "<SegmentURL media=\"a/1.m4s\"/></SegmentList></Representation></AdaptationSet></Period></MPD>",
         true, false, 4,
         {"http://cdn.test/v/one.mp4 0-99", "http://cdn.test/v/one.mp4 100-199", "http://cdn.test/v/one.mp4 200-299"},
         {"http://cdn.test/v/a/init.mp4", "http://cdn.test/v/a/1.m4s"}},
        {"a single file (SegmentBase) and the period's duration",
         "<Period duration=\"PT2.5S\"><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"1\">"
         "<BaseURL>//files.test/whole.mp4</BaseURL><SegmentBase indexRange=\"800-900\"/>"
         "</Representation></AdaptationSet></Period></MPD>",
         true, false, 2.5, {"http://files.test/whole.mp4"}, {}},
        {"live", "<Period/></MPD>", false, false, 0, {}, {}},
        {"two periods",
         "<Period/><Period/></MPD>", false, false, 0, {}, {}},
        {"protected",
         "<Period><AdaptationSet mimeType=\"video/mp4\"><ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\"/>"
         "<Representation id=\"v\" bandwidth=\"1\"><BaseURL>v.mp4</BaseURL></Representation></AdaptationSet></Period></MPD>",
         false, false, 0, {}, {}},
        {"a segment address that is not http",
         "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"1\">"
         "<BaseURL>file:///etc/</BaseURL><SegmentTemplate duration=\"1\" media=\"$Number$\"/>"
         "</Representation></AdaptationSet></Period></MPD>",
         false, false, 0, {}, {}},
        {"a malformed template",
         "<Period><AdaptationSet mimeType=\"video/mp4\"><Representation id=\"v\" bandwidth=\"1\">"
         "<SegmentTemplate duration=\"1\" media=\"$Nmber$\"/></Representation></AdaptationSet></Period></MPD>",
         false, false, 0, {}, {}},
        {"no video or audio", "<Period><AdaptationSet contentType=\"text\"><Representation id=\"t\"/>"
                              "</AdaptationSet></Period></MPD>", false, false, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = head + c.body;
        if (std::string(c.name) == "live")
            text = "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\">" + c.body;
        const DashManifest m = ParseDashManifest(text, "http://cdn.test/v/stream.mpd");
        EXPECT_EQ(m.valid, c.valid);
        EXPECT_EQ(m.live, std::string(c.name) == "live");
        if (!c.valid)
            continue;
        EXPECT_DOUBLE_EQ(m.totalSeconds, c.seconds);
        for (const auto& [track, expected] : {std::pair{&m.video, &c.video}, std::pair{&m.audio, &c.audio}}) {
            std::vector<std::string> pieces;
            if (*track) {
                for (const StreamPiece& piece : (*track)->pieces)
                    pieces.push_back(piece.range.empty() ? piece.url : piece.url + " " + piece.range);
            }
            EXPECT_EQ(pieces, *expected);
        }
    }
    EXPECT_FALSE(ParseDashManifest("<html/>", "http://cdn.test/a.mpd").valid);
    EXPECT_FALSE(ParseDashManifest("", "http://cdn.test/a.mpd").valid);
}
