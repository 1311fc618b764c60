#pragma once
// What an HLS playlist says: a master playlist's variants and renditions, or a media
// playlist's segments, keys and playing time; and the playlist of local files that ffmpeg
// joins once the segments are fetched.
#include <string>
#include <vector>

struct HlsVariant {
    long long bandwidth = 0;  // BANDWIDTH of #EXT-X-STREAM-INF, bits/s
    std::string uri;          // as written (may be relative to the playlist)
    std::string audioGroup;   // its AUDIO attribute: the GROUP-ID of its sound given apart
};

// An #EXT-X-MEDIA rendition.
struct HlsRendition {
    std::string type;   // AUDIO, VIDEO, SUBTITLES...
    std::string group;  // GROUP-ID
    std::string uri;    // empty: its media are in the variant's own segments
    bool isDefault = false;
};

// An #EXT-X-KEY other than METHOD=NONE.
struct HlsKey {
    std::string method;  // AES-128 or SAMPLE-AES
    std::string uri;
    std::string iv;      // "0x..." hexadecimal, or empty: the media sequence number is the IV

    bool operator==(const HlsKey&) const = default;
};

// An #EXT-X-MAP (the initialization section of fragmented MP4 segments).
struct HlsMap {
    std::string uri;
    std::string range;  // "first-last", or empty: the whole resource
    int key = -1;       // the key in effect where it is named (it is encrypted with it)

    bool operator==(const HlsMap&) const = default;
};

struct HlsSegment {
    std::string uri;
    double seconds = 0;          // its #EXTINF
    std::string range;           // "first-last" of #EXT-X-BYTERANGE, or empty
    int key = -1;                // index into keys; -1: not encrypted
    int map = -1;                // index into maps; -1: none
    bool discontinuity = false;  // #EXT-X-DISCONTINUITY before it
};

struct HlsPlaylist {
    bool valid = false;                // the text begins with #EXTM3U
    bool master = false;               // it lists variants, not segments
    std::vector<HlsVariant> variants;  // in the playlist's order
    std::vector<HlsRendition> renditions;
    std::vector<HlsSegment> segments;
    std::vector<HlsKey> keys;
    std::vector<HlsMap> maps;
    long long mediaSequence = 0;       // #EXT-X-MEDIA-SEQUENCE: the number of the first segment
    double totalSeconds = 0;           // the sum of the segments' #EXTINF
    bool complete = false;             // #EXT-X-ENDLIST or #EXT-X-PLAYLIST-TYPE:VOD: the whole
                                       // video is listed (not a live stream)
    bool unsupported = false;          // a key that cannot be used here: a DRM key format, an
                                       // unknown method, a malformed IV, no URI
};

HlsPlaylist ParseHlsPlaylist(const std::string& text);

// The variant fetched from a master playlist: the highest BANDWIDTH, the first of equals;
// -1 when there is none.
int ChooseHlsVariant(const HlsPlaylist& master);

// The address (as written) of the sound given apart for a variant: the AUDIO rendition of
// its group with a URI, the DEFAULT=YES one first; empty when its sound (if any) is in its
// own segments.
std::string HlsAudioUri(const HlsPlaylist& master, int variant);

// A media playlist naming local files in place of the segments, keys and maps of `media`
// (the same order and count), for ffmpeg to join: the same playing times, media sequence,
// discontinuities, methods and IVs; complete.
std::string LocalHlsPlaylist(const HlsPlaylist& media, const std::vector<std::string>& segmentFiles,
                             const std::vector<std::string>& keyFiles, const std::vector<std::string>& mapFiles);
