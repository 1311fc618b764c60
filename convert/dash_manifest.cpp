// DASH manifests (ISO/IEC 23009-1), the little a fetch needs of them, read with libxml2.
#include "convert/dash_manifest.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// More segments than this in one representation is taken for a broken manifest.
constexpr long long kMaxSegments = 200000;

bool Named(const xmlNode* node, const char* name)
{
    return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

std::vector<xmlNode*> Children(xmlNode* parent, const char* name)
{
    std::vector<xmlNode*> found;
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next) {
        if (Named(child, name))
            found.push_back(child);
    }
    return found;
}

xmlNode* Child(xmlNode* parent, const char* name)
{
    const std::vector<xmlNode*> found = Children(parent, name);
    return found.empty() ? nullptr : found.front();
}

std::string Attr(xmlNode* node, const char* name)
{
    if (!node)
        return {};
    xmlChar* value = xmlGetProp(node, BAD_CAST name);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

std::string Text(xmlNode* node)
{
    xmlChar* value = xmlNodeGetContent(node);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    const size_t begin = text.find_first_not_of(" \t\r\n");
    const size_t end = text.find_last_not_of(" \t\r\n");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

// A whole non-negative number, or `otherwise` when absent; -1 when malformed.
long long Number(const std::string& text, long long otherwise)
{
    if (text.empty())
        return otherwise;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    return *end == '\0' && value >= 0 ? value : -1;
}

// "video" or "audio" (or another type) of a representation: its mimeType or contentType,
// else its adaptation set's.
std::string MediaType(xmlNode* set, xmlNode* representation)
{
    for (xmlNode* node : {representation, set}) {
        const std::string mime = Attr(node, "mimeType");
        if (!mime.empty())
            return mime.substr(0, mime.find('/'));
        const std::string content = Attr(node, "contentType");
        if (!content.empty())
            return content;
    }
    return {};
}

// The segment information of a representation: one kind of element (SegmentTemplate,
// SegmentList or SegmentBase) from the Representation, AdaptationSet and Period levels, the
// most specific first. Attributes and children are inherited from the levels above.
struct Levels {
    std::vector<xmlNode*> nodes;

    std::string Attribute(const char* name) const
    {
        for (xmlNode* node : nodes) {
            const std::string value = Attr(node, name);
            if (!value.empty())
                return value;
        }
        return {};
    }
    xmlNode* FirstChild(const char* name) const
    {
        for (xmlNode* node : nodes) {
            if (xmlNode* child = Child(node, name))
                return child;
        }
        return nullptr;
    }
};

Levels LevelsOf(const char* name, std::initializer_list<xmlNode*> scopes)
{
    Levels levels;
    for (xmlNode* scope : scopes) {
        if (xmlNode* node = Child(scope, name))
            levels.nodes.push_back(node);
    }
    return levels;
}

// Lays out one representation's pieces; false when it cannot be.
class TrackBuilder {
public:
    TrackBuilder(std::string base, double periodSeconds) : m_base(std::move(base)), m_periodSeconds(periodSeconds) {}

    bool Build(xmlNode* period, xmlNode* set, xmlNode* representation, DashTrack& track)
    {
        m_id = track.id;
        m_bandwidth = track.bandwidth;
        // The most specific level that says how the segments are addressed decides.
        for (xmlNode* scope : {representation, set, period}) {
            if (Child(scope, "SegmentTemplate"))
                return FromTemplate(LevelsOf("SegmentTemplate", {representation, set, period}), track);
            if (Child(scope, "SegmentList"))
                return FromList(LevelsOf("SegmentList", {representation, set, period}), track);
            if (Child(scope, "SegmentBase"))
                break;
        }
        // A single file: the BaseURL holds the initialization, the index and every segment.
        return Add(m_base, "", track);
    }
    double TimelineSeconds() const { return m_timelineSeconds; }

private:
    bool Add(const std::string& reference, const std::string& range, DashTrack& track)
    {
        std::string address = ResolveStreamAddress(m_base, reference);
        if (address.empty() || static_cast<long long>(track.pieces.size()) > kMaxSegments)
            return false;
        track.pieces.push_back({std::move(address), range});
        return true;
    }
    bool AddExpanded(const std::string& pattern, long long number, long long time, DashTrack& track)
    {
        const std::optional<std::string> reference = ExpandSegmentTemplate(pattern, m_id, m_bandwidth, number, time);
        return reference && Add(*reference, "", track);
    }

    bool FromTemplate(const Levels& levels, DashTrack& track)
    {
        const long long timescale = Number(levels.Attribute("timescale"), 1);
        const long long startNumber = Number(levels.Attribute("startNumber"), 1);
        const long long offset = Number(levels.Attribute("presentationTimeOffset"), 0);
        const std::string media = levels.Attribute("media");
        if (timescale <= 0 || startNumber < 0 || offset < 0 || media.empty())
            return false;
        std::string initialization = levels.Attribute("initialization");
        if (initialization.empty())
            initialization = Attr(levels.FirstChild("Initialization"), "sourceURL");
        if (!initialization.empty() && !AddExpanded(initialization, 0, 0, track))
            return false;

        long long number = startNumber;
        if (xmlNode* timeline = levels.FirstChild("SegmentTimeline")) {
            // Media time where the period ends, for a repeat count of -1 at the end.
            const double end = offset + m_periodSeconds * timescale;
            const std::vector<xmlNode*> entries = Children(timeline, "S");
            long long time = 0;
            for (size_t i = 0; i < entries.size(); ++i) {
                time = Number(Attr(entries[i], "t"), time);
                const long long duration = Number(Attr(entries[i], "d"), -1);
                const std::string repeatText = Attr(entries[i], "r");
                long long repeat = repeatText.empty() ? 0 : std::strtoll(repeatText.c_str(), nullptr, 10);
                if (time < 0 || duration <= 0)
                    return false;
                if (repeat < 0) {
                    // Up to the next entry's start, or the end of the period.
                    const long long next = i + 1 < entries.size() ? Number(Attr(entries[i + 1], "t"), -1) : -1;
                    const double until = next >= 0 ? static_cast<double>(next) : end;
                    if (until <= time)
                        return false;
                    repeat = static_cast<long long>(std::ceil((until - time) / duration)) - 1;
                }
                if (repeat > kMaxSegments)
                    return false;
                for (long long k = 0; k <= repeat; ++k, ++number, time += duration) {
                    if (!AddExpanded(media, number, time, track))
                        return false;
                }
            }
            m_timelineSeconds = static_cast<double>(time - offset) / timescale;
            return number > startNumber;
        }
        const long long duration = Number(levels.Attribute("duration"), -1);
        if (duration <= 0 || m_periodSeconds <= 0)
            return false;
        const long long count = static_cast<long long>(std::ceil(m_periodSeconds * timescale / duration - 1e-6));
        if (count <= 0 || count > kMaxSegments)
            return false;
        for (long long k = 0; k < count; ++k) {
            if (!AddExpanded(media, startNumber + k, offset + k * duration, track))
                return false;
        }
        return true;
    }

    bool FromList(const Levels& levels, DashTrack& track)
    {
        if (xmlNode* initialization = levels.FirstChild("Initialization")) {
            const std::string source = Attr(initialization, "sourceURL");
            if (!Add(source.empty() ? m_base : source, Attr(initialization, "range"), track))
                return false;
        }
        for (xmlNode* list : levels.nodes) {
            const std::vector<xmlNode*> urls = Children(list, "SegmentURL");
            if (urls.empty())
                continue;  // inherited from the level above
            for (xmlNode* url : urls) {
                const std::string media = Attr(url, "media");
                if (!Add(media.empty() ? m_base : media, Attr(url, "mediaRange"), track))
                    return false;
            }
            return true;
        }
        return false;
    }

    std::string m_base;
    double m_periodSeconds;
    std::string m_id;
    long long m_bandwidth = 0;
    double m_timelineSeconds = 0;
};

// The base address in scope of `node`: its BaseURL resolved against `base`, else `base`.
std::string BaseOf(xmlNode* node, const std::string& base)
{
    xmlNode* element = Child(node, "BaseURL");
    return element ? ResolveStreamAddress(base, Text(element)) : base;
}

struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

} // namespace

double ParseIsoDuration(const std::string& text)
{
    // P[nD][T[nH][nM][nS]], numbers with a fraction allowed; years and months are not used
    // for media.
    if (text.size() < 3 || text[0] != 'P')
        return -1;
    double total = 0;
    bool inTime = false;
    bool any = false;
    for (size_t i = 1; i < text.size();) {
        if (text[i] == 'T') {
            if (inTime)
                return -1;
            inTime = true;
            ++i;
            continue;
        }
        char* end = nullptr;
        const double value = std::strtod(text.c_str() + i, &end);
        const size_t used = static_cast<size_t>(end - (text.c_str() + i));
        if (used == 0 || text[i] == '-' || text[i] == '+' || i + used >= text.size())
            return -1;
        i += used;
        const char unit = text[i++];
        if (!inTime && unit == 'D')
            total += value * 86400;
        else if (inTime && unit == 'H')
            total += value * 3600;
        else if (inTime && unit == 'M')
            total += value * 60;
        else if (inTime && unit == 'S')
            total += value;
        else
            return -1;
        any = true;
    }
    return any ? total : -1;
}

std::optional<std::string> ExpandSegmentTemplate(const std::string& pattern, const std::string& representationId,
                                                 long long bandwidth, long long number, long long time)
{
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '$') {
            out += pattern[i++];
            continue;
        }
        const size_t close = pattern.find('$', i + 1);
        if (close == std::string::npos)
            return std::nullopt;
        const std::string tag = pattern.substr(i + 1, close - i - 1);
        i = close + 1;
        if (tag.empty()) {
            out += '$';
            continue;
        }
        const size_t percent = tag.find('%');
        const std::string name = tag.substr(0, percent);
        if (name == "RepresentationID" && percent == std::string::npos) {
            out += representationId;
            continue;
        }
        long long value = 0;
        if (name == "Number")
            value = number;
        else if (name == "Bandwidth")
            value = bandwidth;
        else if (name == "Time")
            value = time;
        else
            return std::nullopt;
        size_t width = 0;
        if (percent != std::string::npos) {
            // %0<width>d (the leading 0 may be left out).
            const std::string format = tag.substr(percent + 1);
            if (format.size() < 2 || format.back() != 'd' ||
                format.find_first_not_of("0123456789") != format.size() - 1)
                return std::nullopt;
            width = std::min<size_t>(std::strtoul(format.c_str(), nullptr, 10), 32);
        }
        const std::string digits = std::to_string(value);
        if (digits.size() < width)
            out.append(width - digits.size(), '0');
        out += digits;
    }
    return out;
}

DashManifest ParseDashManifest(const std::string& text, const std::string& manifestUrl)
{
    DashManifest manifest;
    std::unique_ptr<xmlDoc, XmlDocFree> doc(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    xmlNode* mpd = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!Named(mpd, "MPD"))
        return manifest;
    manifest.live = Attr(mpd, "type") == "dynamic";
    const std::vector<xmlNode*> periods = Children(mpd, "Period");
    if (periods.size() != 1)
        return manifest;
    xmlNode* period = periods.front();

    // The period's playing time: its duration, else what is left of the presentation's.
    double seconds = ParseIsoDuration(Attr(period, "duration"));
    if (seconds < 0) {
        const double whole = ParseIsoDuration(Attr(mpd, "mediaPresentationDuration"));
        const double start = ParseIsoDuration(Attr(period, "start"));
        seconds = whole < 0 ? 0 : whole - (start > 0 ? start : 0);
    }

    // The highest bandwidth of each kind, the first of equals.
    struct Choice {
        xmlNode* set = nullptr;
        xmlNode* representation = nullptr;
        long long bandwidth = -1;
    } video, audio;
    for (xmlNode* set : Children(period, "AdaptationSet")) {
        for (xmlNode* representation : Children(set, "Representation")) {
            const std::string type = MediaType(set, representation);
            Choice* choice = type == "video" ? &video : type == "audio" ? &audio : nullptr;
            const long long bandwidth = Number(Attr(representation, "bandwidth"), 0);
            if (choice && bandwidth > choice->bandwidth)
                *choice = {set, representation, bandwidth};
        }
    }
    if (!video.representation && !audio.representation)
        return manifest;

    const std::string periodBase = BaseOf(period, BaseOf(mpd, manifestUrl));
    double timeline = 0;
    for (auto [choice, track] : {std::pair{&video, &manifest.video}, std::pair{&audio, &manifest.audio}}) {
        if (!choice->representation)
            continue;
        // Protected content cannot be joined into a file that plays.
        if (Child(choice->set, "ContentProtection") || Child(choice->representation, "ContentProtection"))
            return manifest;
        DashTrack built;
        built.id = Attr(choice->representation, "id");
        built.bandwidth = choice->bandwidth;
        const std::string base = BaseOf(choice->representation, BaseOf(choice->set, periodBase));
        TrackBuilder builder(base, seconds);
        if (base.empty() || periodBase.empty() || !builder.Build(period, choice->set, choice->representation, built))
            return manifest;
        timeline = std::max(timeline, builder.TimelineSeconds());
        *track = std::move(built);
    }
    manifest.totalSeconds = seconds > 0 ? seconds : timeline;
    manifest.valid = true;
    return manifest;
}
