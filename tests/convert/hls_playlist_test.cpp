// HLS playlists: variants, segments, playing time and whether the whole video is listed.
#include <gtest/gtest.h>

#include "convert/hls_playlist.h"

TEST(HlsPlaylistTest, Cases)
{
    struct Case {
        const char* name;
        const char* text;
        bool valid, master, complete;
        int segments;
        double seconds;
        int variants;
        int chosen;  // ChooseHlsVariant
    };
    const Case cases[] = {
        {"media playlist",
         "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.000,\na0.ts\n#EXTINF:2.5,title\na1.ts\n"
         "#EXTINF:1.25,\nhttp://cdn/a2.ts\n#EXT-X-ENDLIST\n",
         true, false, true, 3, 5.75, 0, -1},
        {"CR LF, a byte-order mark, blank lines, comments",
         "\xEF\xBB\xBF#EXTM3U\r\n\r\n# a comment\r\n#EXTINF:4,\r\nb.ts\r\n#EXT-X-PLAYLIST-TYPE:VOD\r\n",
         true, false, true, 1, 4.0, 0, -1},
        {"live: not complete", "#EXTM3U\n#EXTINF:6,\nlive1.ts\n#EXTINF:6,\nlive2.ts\n",
         true, false, false, 2, 12.0, 0, -1},
        {"master: the highest BANDWIDTH, quoted commas in other attributes",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=320x240\nlow.m3u8\n"
         "#EXT-X-STREAM-INF:CODECS=\"avc1.4d401f,mp4a.40.2\",BANDWIDTH=1500000\nhigh/index.m3u8\n"
         "#EXT-X-STREAM-INF:BANDWIDTH=900000\nmid.m3u8\n",
         true, true, false, 0, 0.0, 3, 1},
        {"master: equal bandwidths take the first",
         "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=5\na.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=5\nb.m3u8\n",
         true, true, false, 0, 0.0, 2, 0},
        {"not a playlist", "<html>not here</html>", false, false, false, 0, 0.0, 0, -1},
        {"empty", "", false, false, false, 0, 0.0, 0, -1},
        {"blank lines before the tag", "\r\n  \n#EXTM3U\n#EXTINF:3,\nc.ts\n#EXT-X-ENDLIST\n",
         true, false, true, 1, 3.0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HlsPlaylist p = ParseHlsPlaylist(c.text);
        EXPECT_EQ(p.valid, c.valid);
        EXPECT_EQ(p.master, c.master);
        EXPECT_EQ(p.complete, c.complete);
        EXPECT_EQ(static_cast<int>(p.segments.size()), c.segments);
        EXPECT_DOUBLE_EQ(p.totalSeconds, c.seconds);
        EXPECT_EQ(static_cast<int>(p.variants.size()), c.variants);
        EXPECT_EQ(ChooseHlsVariant(p), c.chosen);
    }
    const HlsPlaylist master = ParseHlsPlaylist(cases[3].text);
    EXPECT_EQ(master.variants[1].uri, "high/index.m3u8");
    EXPECT_EQ(master.variants[1].bandwidth, 1500000);
}
