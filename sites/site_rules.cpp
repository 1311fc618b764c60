#include "sites/site_rules.h"

#include "settings/xml_settings.h"

#include <cstring>
#include <vector>

namespace {

const char* const kBlanks = " \t\r\n\v\f";

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void AppendEscape(std::string& out, unsigned char c)
{
    static const char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

// Lines as a text-mode read gives them: split at LF, a CR before the LF dropped.
std::vector<std::string> SplitLines(const std::string& document)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < document.size()) {
        std::size_t end = document.find('\n', start);
        if (end == std::string::npos)
            end = document.size();
        std::string line = document.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// The bytes that follow the first occurrence of marker, at most window of them. The result
// says whether the marker was found, since an empty window is a valid outcome.
bool WindowAfter(const std::string& text, const std::string& marker, std::size_t window,
                 std::string& out)
{
    std::size_t pos = text.find(marker);
    if (pos == std::string::npos)
        return false;
    out = SubstrClamped(text, pos + marker.size(), window);
    return true;
}

}  // namespace

std::string SubstrClamped(const std::string& text, std::size_t start, std::size_t length)
{
    if (start >= text.size())
        return std::string();
    return text.substr(start, length);
}

std::string TrimBlanks(const std::string& text)
{
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return std::string();
    std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::string GetTagValue(const std::string& text, const std::string& tag)
{
    const std::string name = TrimBlanks(tag);
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    std::size_t pos = text.find(open);
    if (pos == std::string::npos)
        return std::string();
    const std::string rest = text.substr(pos + open.size());
    std::size_t end = rest.find(close);
    if (end == std::string::npos)
        return std::string();
    return TrimBlanks(rest.substr(0, end));
}

std::string EncodeQueryValue(const std::string& value)
{
    static const char kKept[] = "-._~!$'()*,;:@/?=+";
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        const bool validEscape = c == '%' && i + 2 < value.size() && IsHexDigit(value[i + 1]) &&
                                 IsHexDigit(value[i + 2]);
        if (alnum || (c != 0 && std::strchr(kKept, c)) || validEscape)
            out += static_cast<char>(c);
        else
            AppendEscape(out, c);
    }
    return out;
}

std::string EncodeUnsafeUrlBytes(const std::string& address)
{
    std::string out;
    for (char ch : address) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>')
            AppendEscape(out, c);
        else
            out += ch;
    }
    return out;
}

std::string MNCastHomeUrl(const SiteHosts& hosts) { return "http://" + hosts.mncastHost; }
std::string DaumHomeUrl(const SiteHosts& hosts) { return "http://" + hosts.daumHost + "/"; }
std::string AnduHomeUrl(const SiteHosts& hosts) { return "http://" + hosts.anduHost + "/"; }
std::string YouTubeHomeUrl(const SiteHosts& hosts) { return "http://" + hosts.youtubeHost + "/"; }

std::string MNCastMovieIdFromMarkup(const std::string& frameMarkup)
{
    std::string window;
    if (!WindowAfter(frameMarkup, "swf?movieID=", 30, window))
        return std::string();
    std::size_t digits = 0;
    while (digits < window.size() && window[digits] >= '0' && window[digits] <= '9')
        ++digits;
    return window.substr(0, digits);
}

std::string MNCastInfoRequest(const SiteHosts& hosts, const std::string& movieId)
{
    return hosts.mncastHost + "/_MovieInfo_/_MovieInfoXML_Tag_.asp?movieID=" +
           EncodeQueryValue(movieId);
}

MNCastInfo ParseMNCastInfo(const std::string& document)
{
    MNCastInfo info;
    for (const std::string& line : SplitLines(document)) {
        std::string value = GetTagValue(line, "url");
        if (!value.empty()) {
            info.flvUrl = value + ".flv";
            continue;
        }
        value = GetTagValue(line, "title");
        if (!value.empty())
            info.title = value;
    }
    return info;
}

std::string DaumVidFromMarkup(const std::string& markup)
{
    std::string window;
    if (!WindowAfter(markup, "flv", 30, window))
        return std::string();
    return window.substr(0, window.find_first_of(" \"'"));
}

std::string DaumLocationRequest(const SiteHosts& hosts, const std::string& vid)
{
    return "http://" + hosts.daumLocationHost + "/viewer/MovieLocation.do?vid=" +
           EncodeQueryValue(vid);
}

std::string DaumLocationFromDocument(const std::string& document)
{
    for (const std::string& line : SplitLines(document)) {
        if (line.find("<MovieLocation") == std::string::npos)
            continue;
        std::size_t first = line.find('"');
        std::size_t last = line.rfind('"');
        if (first == std::string::npos || last == first)
            return std::string();
        std::string value = line.substr(first + 1, last - first - 1);
        ReplaceAll(value, "&amp;", "&");
        return value;
    }
    return std::string();
}

std::string AnduConKeyFromLocation(const std::string& location)
{
    std::string key;
    if (!WindowAfter(location, "conkey=", std::string::npos, key))
        return std::string();
    return key.substr(0, key.find('&'));
}

std::string AnduContentRequest(const SiteHosts& hosts, const std::string& conKey)
{
    return "http://" + hosts.anduHost + "/pub/getconxml.asp?conkey=" + EncodeQueryValue(conKey);
}

AnduContent ParseAnduContent(const std::string& document)
{
    AnduContent content;
    CXmlSettings xml;
    if (xml.LoadFromText(document) == 0)
        return content;
    std::string value;
    if (xml.GetString("PlayList", "List", value) == 1)
        content.flvUrl = value;
    if (xml.GetString("Info", "Title", value) == 1)
        content.title = value;
    return content;
}

YouTubeVideo YouTubeVideoFromMarkup(const std::string& markup, const SiteHosts& hosts)
{
    YouTubeVideo video;
    std::string window;
    if (!WindowAfter(markup, "/watch_fullscreen?video_id=", 300, window))
        return video;
    const std::string titleMarker = "&title=\"";
    std::size_t marker = window.find(titleMarker);
    if (marker == std::string::npos)
        return video;
    const std::string afterMarker = window.substr(marker + titleMarker.size());
    std::size_t open = afterMarker.find('"');
    if (open != std::string::npos) {
        const std::string rest = afterMarker.substr(open + 1);
        std::size_t close = rest.find('"');
        if (close != std::string::npos)
            video.title = rest.substr(0, close);
    }
    // The parameters come from the page: a blank, control or non-ASCII byte among them is
    // percent-encoded so the address stays one request.
    video.flvUrl = hosts.youtubeHost + "/get_video?video_id=" + EncodeUnsafeUrlBytes(window.substr(0, marker));
    video.found = true;
    return video;
}
