// HLS playlists (RFC 8216), the little a fetch needs of them.
#include "convert/hls_playlist.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "download/http_file.h"

namespace {

// The value of NAME in an attribute list (NAME=VALUE,NAME="VALUE, with commas",...).
std::string Attribute(const std::string& list, const std::string& name)
{
    size_t i = 0;
    while (i < list.size()) {
        const size_t eq = list.find('=', i);
        if (eq == std::string::npos)
            break;
        const std::string key = list.substr(i, eq - i);
        size_t end = eq + 1;
        if (end < list.size() && list[end] == '"') {
            end = list.find('"', end + 1);
            end = end == std::string::npos ? list.size() : end + 1;
        } else {
            end = list.find(',', end);
            end = end == std::string::npos ? list.size() : end;
        }
        if (key == name) {
            std::string value = list.substr(eq + 1, end - eq - 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
        i = end + 1;
    }
    return {};
}

// A byte range "<length>[@<offset>]" as "first-last"; without an offset it follows `next`
// (the end of the previous range). Empty when it is malformed.
std::string ByteRange(const std::string& text, long long& next)
{
    char* end = nullptr;
    const long long length = std::strtoll(text.c_str(), &end, 10);
    long long offset = next;
    if (*end == '@')
        offset = std::strtoll(end + 1, &end, 10);
    if (*end != '\0' || length <= 0 || offset < 0)
        return {};
    next = offset + length;
    return RangeText(static_cast<uint64_t>(offset), static_cast<uint64_t>(offset + length - 1));
}

bool IsHexIv(const std::string& iv)
{
    if (iv.size() < 3 || iv.size() > 34 || (iv.compare(0, 2, "0x") != 0 && iv.compare(0, 2, "0X") != 0))
        return false;
    return iv.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
}

} // namespace

HlsPlaylist ParseHlsPlaylist(const std::string& text)
{
    HlsPlaylist playlist;
    std::istringstream in(text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text);
    bool first = true;
    bool variantNext = false;  // the next URI line belongs to a #EXT-X-STREAM-INF
    bool segmentNext = false;  // ... to a #EXTINF
    HlsVariant variant;
    HlsSegment segment;
    int key = -1;
    int map = -1;
    long long rangeEnd = 0;  // where a byte range without an offset begins
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (first) {
            // Blank lines before the tag are let pass, as the manifest detection does.
            line.erase(0, line.find_first_not_of(" \t"));
            if (line.empty())
                continue;
            playlist.valid = line == "#EXTM3U";
            if (!playlist.valid)
                return playlist;
            first = false;
            continue;
        }
        if (line.empty())
            continue;
        if (line.starts_with("#EXT-X-STREAM-INF:")) {
            variantNext = true;
            const std::string list = line.substr(18);
            variant = {std::atoll(Attribute(list, "BANDWIDTH").c_str()), {}, Attribute(list, "AUDIO")};
        } else if (line.starts_with("#EXT-X-MEDIA:")) {
            const std::string list = line.substr(13);
            playlist.renditions.push_back({Attribute(list, "TYPE"), Attribute(list, "GROUP-ID"),
                                           Attribute(list, "URI"), Attribute(list, "DEFAULT") == "YES"});
        } else if (line.starts_with("#EXTINF:")) {
            segmentNext = true;
            segment.seconds = std::strtod(line.c_str() + 8, nullptr);
            playlist.totalSeconds += segment.seconds;
        } else if (line.starts_with("#EXT-X-BYTERANGE:")) {
            segment.range = ByteRange(line.substr(17), rangeEnd);
            playlist.unsupported |= segment.range.empty();
        } else if (line == "#EXT-X-DISCONTINUITY") {
            segment.discontinuity = true;
        } else if (line.starts_with("#EXT-X-MEDIA-SEQUENCE:")) {
            playlist.mediaSequence = std::atoll(line.c_str() + 22);
        } else if (line.starts_with("#EXT-X-KEY:")) {
            const std::string list = line.substr(11);
            const std::string method = Attribute(list, "METHOD");
            const std::string format = Attribute(list, "KEYFORMAT");
            HlsKey k{method, Attribute(list, "URI"), Attribute(list, "IV")};
            if (method == "NONE") {
                key = -1;
            } else if ((method == "AES-128" || method == "SAMPLE-AES") && !k.uri.empty() &&
                       (format.empty() || format == "identity") && (k.iv.empty() || IsHexIv(k.iv))) {
                // A key named again (often before every segment) is fetched once.
                const auto same = std::find(playlist.keys.begin(), playlist.keys.end(), k);
                key = static_cast<int>(same - playlist.keys.begin());
                if (same == playlist.keys.end())
                    playlist.keys.push_back(k);
            } else {
                playlist.unsupported = true;
            }
        } else if (line.starts_with("#EXT-X-MAP:")) {
            const std::string list = line.substr(11);
            HlsMap m{Attribute(list, "URI"), {}, key};
            const std::string range = Attribute(list, "BYTERANGE");
            long long start = 0;
            if (!range.empty())
                m.range = ByteRange(range, start);
            playlist.unsupported |= m.uri.empty() || (!range.empty() && m.range.empty());
            const auto same = std::find(playlist.maps.begin(), playlist.maps.end(), m);
            map = static_cast<int>(same - playlist.maps.begin());
            if (same == playlist.maps.end())
                playlist.maps.push_back(m);
        } else if (line == "#EXT-X-ENDLIST" || line == "#EXT-X-PLAYLIST-TYPE:VOD") {
            playlist.complete = true;
        } else if (line[0] != '#') {
            if (variantNext) {
                playlist.master = true;
                variant.uri = line;
                playlist.variants.push_back(variant);
            } else if (segmentNext) {
                segment.uri = line;
                segment.key = key;
                segment.map = map;
                playlist.segments.push_back(segment);
            }
            segment = HlsSegment();
            variantNext = segmentNext = false;
        }
    }
    return playlist;
}

int ChooseHlsVariant(const HlsPlaylist& master)
{
    int best = -1;
    for (size_t i = 0; i < master.variants.size(); ++i) {
        if (best < 0 || master.variants[i].bandwidth > master.variants[best].bandwidth)
            best = static_cast<int>(i);
    }
    return best;
}

std::string HlsAudioUri(const HlsPlaylist& master, int variant)
{
    if (variant < 0 || variant >= static_cast<int>(master.variants.size()))
        return {};
    const std::string& group = master.variants[variant].audioGroup;
    const HlsRendition* chosen = nullptr;
    for (const HlsRendition& r : master.renditions) {
        if (r.type == "AUDIO" && !group.empty() && r.group == group && !r.uri.empty() &&
            (!chosen || (r.isDefault && !chosen->isDefault)))
            chosen = &r;
    }
    return chosen ? chosen->uri : std::string();
}

std::string LocalHlsPlaylist(const HlsPlaylist& media, const std::vector<std::string>& segmentFiles,
                             const std::vector<std::string>& keyFiles, const std::vector<std::string>& mapFiles)
{
    double longest = 1;
    for (const HlsSegment& s : media.segments)
        longest = std::max(longest, s.seconds);
    std::string text = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:" +
                       std::to_string(static_cast<long long>(std::ceil(longest))) +
                       "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(media.mediaSequence) +
                       "\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    int key = -1;
    int map = -1;
    // The key in effect from here on.
    auto setKey = [&](int next) {
        if (next == key)
            return;
        if (next < 0 || next >= static_cast<int>(keyFiles.size())) {
            text += "#EXT-X-KEY:METHOD=NONE\n";
        } else {
            const HlsKey& k = media.keys[next];
            text += "#EXT-X-KEY:METHOD=" + k.method + ",URI=\"" + keyFiles[next] + "\"";
            text += k.iv.empty() ? "\n" : ",IV=" + k.iv + "\n";
        }
        key = next;
    };
    for (size_t i = 0; i < media.segments.size() && i < segmentFiles.size(); ++i) {
        const HlsSegment& s = media.segments[i];
        if (s.discontinuity)
            text += "#EXT-X-DISCONTINUITY\n";
        if (s.map != map && s.map >= 0 && s.map < static_cast<int>(mapFiles.size())) {
            setKey(media.maps[s.map].key);  // as the map was named
            text += "#EXT-X-MAP:URI=\"" + mapFiles[s.map] + "\"\n";
        }
        map = s.map;
        setKey(s.key);
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%.6f", s.seconds);
        text += std::string("#EXTINF:") + seconds + ",\n" + segmentFiles[i] + "\n";
    }
    return text + "#EXT-X-ENDLIST\n";
}
