#pragma once
// What an HLS playlist says: a master playlist's variants, or a media playlist's segments and
// playing time.
#include <string>
#include <vector>

struct HlsVariant {
    long long bandwidth = 0;  // BANDWIDTH of #EXT-X-STREAM-INF, bits/s
    std::string uri;          // as written (may be relative to the playlist)
};

struct HlsPlaylist {
    bool valid = false;                // the text begins with #EXTM3U
    bool master = false;               // it lists variants, not segments
    std::vector<HlsVariant> variants;  // in the playlist's order
    int segments = 0;
    double totalSeconds = 0;           // the sum of the segments' #EXTINF
    bool complete = false;             // #EXT-X-ENDLIST or #EXT-X-PLAYLIST-TYPE:VOD: the whole
                                       // video is listed (not a live stream)
};

HlsPlaylist ParseHlsPlaylist(const std::string& text);

// The variant fetched from a master playlist: the highest BANDWIDTH, the first of equals;
// -1 when there is none.
int ChooseHlsVariant(const HlsPlaylist& master);
