#include "sites/video_finder.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <climits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "sites/web_address.h"
#include "util/path_helpers.h"
#include "util/text_helpers.h"

namespace {

using Json = nlohmann::json;

const char* const kMediaLinkExtensions[] = {".mp4", ".m4v", ".webm", ".mov", ".flv",
                                            ".mkv", ".avi", ".ogv", ".m3u8", ".mpd"};
const char* const kContainerExtensions[] = {".flv", ".mp4",  ".m4v", ".webm", ".mov", ".mkv", ".avi",
                                            ".ogv", ".3gp", ".ts",  ".wmv",  ".mpg", ".mpeg"};
const char* const kVideoMetaNames[] = {"og:video", "og:video:url", "og:video:secure_url", "twitter:player:stream"};
// Class names (or ids) of the containers that common player libraries put on a page before
// they have a <video> to show.
const char* const kPlayerContainers[] = {"video-js", "jwplayer", "plyr", "flowplayer", "mejs__container",
                                         "html5-video-player"};

bool EndsWithNoCase(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           EqualNoCaseAscii(std::string_view(text).substr(text.size() - suffix.size()), suffix);
}

// One space for every run of blanks and controls; none at either end.
std::string CollapseBlanks(const std::string& text)
{
    std::string out;
    bool blank = false;
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) {
            blank = true;
            continue;
        }
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        out += ch;
    }
    return out;
}

// The extension of the address's file name (with its dot, lower case), or empty text.
std::string FileExtension(const std::string& address)
{
    return LowerAscii(GetFileExtension(AddressFileName(address)));
}

bool IsOneOf(const std::string& extension, const char* const* list, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (extension == list[i])
            return true;
    return false;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// ---- the parsed page ----

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// A string the library allocated, copied and freed.
std::string TakeXmlString(xmlChar* value)
{
    if (!value)
        return std::string();
    std::string out(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return out;
}

std::string Attribute(xmlNode* node, const char* name)
{
    return TakeXmlString(xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
}

bool HasAttribute(xmlNode* node, const char* name)
{
    return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

std::string TextContent(xmlNode* node)
{
    return TakeXmlString(xmlNodeGetContent(node));
}

bool IsElement(xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && node->name &&
           EqualNoCaseAscii(reinterpret_cast<const char*>(node->name), name);
}

// Calls visit(node) for every element below `root`, in page order.
template <typename Visit>
void ForEachElement(xmlNode* root, Visit visit)
{
    for (xmlNode* node = root; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            visit(node);
            ForEachElement(node->children, visit);
        }
    }
}

struct VideoElement {
    std::string src;  // the src attribute, as written
    bool hasSrc = false;
    struct Source {
        std::string src;
        std::string type;
    };
    std::vector<Source> sources;
};

bool IsBlank(const std::string& text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) > 0x20)
            return false;
    return true;
}

// A player with nothing to play: no src and no <source> with an address.
bool HasNoSource(const VideoElement& video)
{
    if (video.hasSrc && !IsBlank(video.src))
        return false;
    for (const VideoElement::Source& source : video.sources)
        if (!IsBlank(source.src))
            return false;
    return true;
}

// True when the element is one of the known player containers, by a class name or its id.
bool IsPlayerContainer(const std::string& classes, const std::string& id)
{
    std::string names = LowerAscii(classes) + " " + LowerAscii(id);
    for (char& c : names)
        if (static_cast<unsigned char>(c) <= 0x20)
            c = ' ';
    std::size_t pos = 0;
    while (pos < names.size()) {
        const std::size_t end = std::min(names.find(' ', pos), names.size());
        const std::string name = names.substr(pos, end - pos);
        for (const char* container : kPlayerContainers)
            if (name == container)
                return true;
        pos = end + 1;
    }
    return false;
}

bool ContainsVideo(xmlNode* node);

struct MetaTag {
    std::string key;  // property, else name, lower case
    std::string content;
};

// What the rules read from a page, in page order.
struct PageParts {
    std::string base;  // first <base href>
    std::string title; // first <title>
    std::vector<VideoElement> videos;
    std::vector<MetaTag> metas;
    std::vector<std::string> jsonLd;
    std::vector<std::string> links;
    std::vector<std::string> iframes;  // src of every <iframe>
    bool emptyContainer = false;       // a known player container without a <video>
};

PageParts ReadPage(const std::string& markup, const std::string& pageAddress)
{
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    PageParts page;
    if (markup.empty() || markup.size() > static_cast<std::size_t>(INT_MAX))
        return page;
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                        HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC;
    std::unique_ptr<xmlDoc, XmlDocFree> doc(htmlReadMemory(markup.data(), static_cast<int>(markup.size()),
                                                           pageAddress.c_str(), "UTF-8", options));
    if (!doc)
        return page;
    bool haveBase = false;
    bool haveTitle = false;
    ForEachElement(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
        if (IsElement(node, "base") && !haveBase && HasAttribute(node, "href")) {
            page.base = Attribute(node, "href");
            haveBase = true;
        } else if (IsElement(node, "title") && !haveTitle) {
            page.title = TextContent(node);
            haveTitle = true;
        } else if (IsElement(node, "video")) {
            VideoElement video;
            video.hasSrc = HasAttribute(node, "src");
            video.src = Attribute(node, "src");
            ForEachElement(node->children, [&](xmlNode* child) {
                if (IsElement(child, "source"))
                    video.sources.push_back({Attribute(child, "src"), Attribute(child, "type")});
            });
            page.videos.push_back(std::move(video));
        } else if (IsElement(node, "meta")) {
            std::string key = HasAttribute(node, "property") ? Attribute(node, "property") : Attribute(node, "name");
            page.metas.push_back({LowerAscii(CollapseBlanks(key)), Attribute(node, "content")});
        } else if (IsElement(node, "script")) {
            const std::string type = LowerAscii(CollapseBlanks(Attribute(node, "type")));
            if (type.rfind("application/ld+json", 0) == 0)
                page.jsonLd.push_back(TextContent(node));
        } else if (IsElement(node, "a") && HasAttribute(node, "href")) {
            page.links.push_back(Attribute(node, "href"));
        } else if (IsElement(node, "iframe") && HasAttribute(node, "src")) {
            page.iframes.push_back(Attribute(node, "src"));
        }
        if (!page.emptyContainer && IsPlayerContainer(Attribute(node, "class"), Attribute(node, "id")) &&
            !ContainsVideo(node->children))
            page.emptyContainer = true;
    });
    return page;
}

bool ContainsVideo(xmlNode* node)
{
    bool found = false;
    ForEachElement(node, [&](xmlNode* element) { found = found || IsElement(element, "video"); });
    return found;
}

// ---- the rules ----

struct Candidate {
    std::string address;
    int kind = VIDEO_FILE;
};

bool IsBlob(const std::string& reference)
{
    std::size_t i = 0;
    while (i < reference.size() && static_cast<unsigned char>(reference[i]) <= 0x20)
        ++i;
    return EqualNoCaseAscii(std::string_view(reference).substr(i, 5), "blob:");
}

// The reference resolved, when it gives an http or https address.
bool Usable(const std::string& base, const std::string& reference, std::string& address)
{
    address = ResolveAddress(base, reference);
    return IsHttpAddress(address);
}

int KindOf(const std::string& address, const std::string& type = std::string())
{
    const std::string t = LowerAscii(type);
    if (t.find("mpegurl") != std::string::npos)
        return VIDEO_HLS;
    if (t.find("dash+xml") != std::string::npos)
        return VIDEO_DASH;
    return ManifestKindOf(address);
}

// The first player plays from a blob: address: its src, else its first <source>.
bool FirstPlayerIsBlob(const PageParts& page)
{
    if (page.videos.empty())
        return false;
    const VideoElement& first = page.videos.front();
    if (first.hasSrc && !IsBlank(first.src))
        return IsBlob(first.src);
    return !first.sources.empty() && IsBlob(first.sources.front().src);
}

// 0 for MP4, 1 for WebM, 2 for the rest: the order in which a video's sources are taken.
int SourceRank(const VideoElement::Source& source, const std::string& address)
{
    const std::string type = LowerAscii(source.type);
    const std::string extension = FileExtension(address);
    if (type.rfind("video/mp4", 0) == 0 || (type.empty() && (extension == ".mp4" || extension == ".m4v")))
        return 0;
    if (type.rfind("video/webm", 0) == 0 || (type.empty() && extension == ".webm"))
        return 1;
    return 2;
}

bool FromVideoElements(const PageParts& page, const std::string& base, Candidate& found, bool& blob)
{
    for (const VideoElement& video : page.videos) {
        std::string address;
        if (video.hasSrc && IsBlob(video.src))
            blob = true;
        if (video.hasSrc && Usable(base, video.src, address)) {
            found = {address, KindOf(address)};
            return true;
        }
        int bestRank = 3;
        for (const VideoElement::Source& source : video.sources) {
            if (IsBlob(source.src))
                blob = true;
            if (!Usable(base, source.src, address))
                continue;
            const int rank = SourceRank(source, address);
            if (rank < bestRank) {
                bestRank = rank;
                found = {address, KindOf(address, source.type)};
            }
        }
        if (bestRank < 3)
            return true;
    }
    return false;
}

bool IsPlayerPageType(const std::string& type)
{
    const std::string t = LowerAscii(CollapseBlanks(type));
    return t.rfind("text/html", 0) == 0 || t.rfind("application/x-shockwave-flash", 0) == 0;
}

// The meta rule; also gathers the player pages the tags name (twitter:player, then the
// og:video addresses typed as an HTML page) into `playerPages`.
bool FromMetaTags(const PageParts& page, const std::string& base, Candidate& found,
                  std::vector<std::string>& playerPages)
{
    // Each og:video address is followed by its own og:video:type, when the page gives one.
    std::vector<std::pair<Candidate, bool>> candidates;  // address, is an og: address
    std::vector<std::string> htmlPlayers;
    for (const MetaTag& meta : page.metas) {
        std::string address;
        if (meta.key == "og:video:type") {
            if (!candidates.empty() && candidates.back().second && IsPlayerPageType(meta.content)) {
                if (LowerAscii(CollapseBlanks(meta.content)).rfind("text/html", 0) == 0)
                    htmlPlayers.push_back(candidates.back().first.address);
                candidates.pop_back();
            }
            continue;
        }
        if (meta.key == "twitter:player" && Usable(base, meta.content, address)) {
            playerPages.push_back(address);
            continue;
        }
        bool wanted = false;
        for (const char* name : kVideoMetaNames)
            wanted = wanted || meta.key == name;
        if (wanted && Usable(base, meta.content, address))
            candidates.push_back({{address, KindOf(address)}, meta.key.rfind("og:", 0) == 0});
    }
    playerPages.insert(playerPages.end(), htmlPlayers.begin(), htmlPlayers.end());
    if (candidates.empty())
        return false;
    found = candidates.front().first;
    return true;
}

bool IsVideoObjectType(const Json& type)
{
    if (type.is_array()) {
        for (const Json& item : type)
            if (IsVideoObjectType(item))
                return true;
        return false;
    }
    if (!type.is_string())
        return false;
    const std::string name = type.get<std::string>();
    return name == "VideoObject" || EndsWithNoCase(name, "/VideoObject") || EndsWithNoCase(name, ":VideoObject");
}

std::string JsonText(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_array())
        for (const Json& item : value)
            if (item.is_string())
                return item.get<std::string>();
    return std::string();
}

// Walks every value below `node`: the first VideoObject name, and the first usable contentUrl.
void WalkJsonLd(const Json& node, const std::string& base, std::string& name, Candidate& found, int depth = 0)
{
    if (depth > 64 || !found.address.empty())
        return;
    if (node.is_object()) {
        const auto type = node.find("@type");
        if (type != node.end() && IsVideoObjectType(*type)) {
            const auto title = node.find("name");
            if (name.empty() && title != node.end())
                name = JsonText(*title);
            const auto content = node.find("contentUrl");
            std::string address;
            if (content != node.end() && Usable(base, JsonText(*content), address)) {
                found = {address, KindOf(address)};
                return;
            }
        }
    }
    if (node.is_object() || node.is_array())
        for (const Json& child : node)
            WalkJsonLd(child, base, name, found, depth + 1);
}

bool FromMediaLinks(const PageParts& page, const std::string& base, Candidate& found)
{
    for (const std::string& link : page.links) {
        std::string address;
        if (Usable(base, link, address) &&
            IsOneOf(FileExtension(address), kMediaLinkExtensions, std::size(kMediaLinkExtensions))) {
            found = {address, KindOf(address)};
            return true;
        }
    }
    return false;
}

}  // namespace

VideoFinding FindVideo(const std::string& markup, const std::string& pageAddress,
                       const std::vector<MediaRequest>& requests)
{
    const PageParts page = ReadPage(markup, pageAddress);
    std::string base = pageAddress;
    if (!page.base.empty()) {
        const std::string resolved = ResolveAddress(pageAddress, page.base);
        if (!resolved.empty())
            base = resolved;
    }

    VideoFinding finding;
    // What each rule gives; the table in the header says which wins.
    Candidate fromVideo;
    bool blob = false;
    const bool hasVideo = FromVideoElements(page, base, fromVideo, blob);
    Candidate fromMeta;
    const bool hasMeta = FromMetaTags(page, base, fromMeta, finding.playerPages);
    Candidate fromJson;
    std::string jsonLdName;  // a title source even when another rule finds the video
    for (const std::string& script : page.jsonLd) {
        const Json json = Json::parse(script, nullptr, false);
        Candidate inScript;  // each script is walked whole, for the name
        if (!json.is_discarded())
            WalkJsonLd(json, base, jsonLdName, inScript);
        if (fromJson.address.empty())
            fromJson = inScript;
    }
    const bool hasJson = !fromJson.address.empty();
    const MediaRequest* manifest = nullptr;
    for (const MediaRequest& request : requests)
        if (!manifest && request.kind != VIDEO_FILE && IsHttpAddress(request.address))
            manifest = &request;
    const MediaRequest* requested = nullptr;
    for (const MediaRequest& request : requests)
        if (!requested && IsHttpAddress(request.address))
            requested = &request;

    Candidate found;
    bool hit = true;
    const bool blobFirst = FirstPlayerIsBlob(page);
    if (blobFirst && manifest)
        found = {manifest->address, manifest->kind};
    else if (blobFirst && hasMeta)
        found = fromMeta;
    else if (blobFirst && hasJson)
        found = fromJson;
    else if (hasVideo)
        found = fromVideo;
    else if (hasMeta)
        found = fromMeta;
    else if (hasJson)
        found = fromJson;
    else if (!FromMediaLinks(page, base, found)) {
        hit = requested != nullptr;
        if (hit)
            found = {requested->address, requested->kind};
    }

    if (hit) {
        finding.address = found.address;
        finding.kind = found.kind;
    }
    finding.blobPlayer = blob;
    for (const VideoElement& video : page.videos)
        finding.playerWithoutSource = finding.playerWithoutSource || HasNoSource(video);
    finding.playerWithoutSource = finding.playerWithoutSource || page.emptyContainer;
    for (const std::string& frame : page.iframes) {
        std::string address;
        if (Usable(base, frame, address))
            finding.playerPages.push_back(address);
    }
    for (const MetaTag& meta : page.metas) {
        if (meta.key == "og:title" && !CollapseBlanks(meta.content).empty()) {
            finding.pageTitle = CollapseBlanks(meta.content);
            break;
        }
    }
    if (finding.pageTitle.empty())
        finding.pageTitle = CollapseBlanks(jsonLdName);
    if (finding.pageTitle.empty())
        finding.pageTitle = CollapseBlanks(page.title);
    return finding;
}

int ManifestKindOf(const std::string& address)
{
    const std::string extension = FileExtension(address);
    return extension == ".m3u8" ? VIDEO_HLS : extension == ".mpd" ? VIDEO_DASH : VIDEO_FILE;
}

std::string VideoTitle(const std::string& pageTitle, const std::string& address)
{
    if (!pageTitle.empty())
        return pageTitle;
    std::string name = PercentDecode(AddressFileName(address));
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return CollapseBlanks(name);
}

const char* VideoKindName(int kind)
{
    return kind == VIDEO_HLS ? "hls" : kind == VIDEO_DASH ? "dash" : "file";
}

std::string VideoFileExtension(const std::string& url, int kind)
{
    if (kind == VIDEO_HLS || kind == VIDEO_DASH)
        return ".mp4";
    const std::string extension = FileExtension(url);
    if (IsOneOf(extension, kContainerExtensions, std::size(kContainerExtensions)))
        return extension;
    if (AddressFileName(url) == "get_video")
        return ".flv";
    return ".mp4";
}
