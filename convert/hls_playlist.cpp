// HLS playlists (RFC 8216), the little a fetch needs of them.
#include "convert/hls_playlist.h"

#include <cstdlib>
#include <sstream>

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

} // namespace

HlsPlaylist ParseHlsPlaylist(const std::string& text)
{
    HlsPlaylist playlist;
    std::istringstream in(text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text);
    bool first = true;
    bool variantNext = false;  // the next URI line belongs to a #EXT-X-STREAM-INF
    bool segmentNext = false;  // ... to a #EXTINF
    long long bandwidth = 0;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (first) {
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
            bandwidth = std::atoll(Attribute(line.substr(18), "BANDWIDTH").c_str());
        } else if (line.starts_with("#EXTINF:")) {
            segmentNext = true;
            playlist.totalSeconds += std::strtod(line.c_str() + 8, nullptr);
        } else if (line == "#EXT-X-ENDLIST" || line == "#EXT-X-PLAYLIST-TYPE:VOD") {
            playlist.complete = true;
        } else if (line[0] != '#') {
            if (variantNext) {
                playlist.master = true;
                playlist.variants.push_back({bandwidth, line});
            } else if (segmentNext) {
                ++playlist.segments;
            }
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
