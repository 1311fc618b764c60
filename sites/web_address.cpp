#include "sites/web_address.h"

#include <vector>

#include "util/text_helpers.h"

namespace {

// The five parts of an address (RFC 3986, appendix B); an absent part is distinct from an
// empty one where it matters (authority, query, fragment).
struct AddressParts {
    std::string scheme;
    bool hasAuthority = false;
    std::string authority;
    std::string path;
    bool hasQuery = false;
    std::string query;
    bool hasFragment = false;
    std::string fragment;
};

bool IsSchemeChar(char c, bool first)
{
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first)
        return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme's length before its ":", or 0 when the text does not start with a scheme.
std::size_t SchemeLength(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && IsSchemeChar(text[i], i == 0))
        ++i;
    return (i > 0 && i < text.size() && text[i] == ':') ? i : 0;
}

AddressParts Split(const std::string& text)
{
    AddressParts parts;
    std::size_t pos = 0;
    if (const std::size_t scheme = SchemeLength(text)) {
        parts.scheme = text.substr(0, scheme);
        pos = scheme + 1;
    }
    if (text.compare(pos, 2, "//") == 0) {
        parts.hasAuthority = true;
        const std::size_t end = text.find_first_of("/?#", pos + 2);
        parts.authority = text.substr(pos + 2, end == std::string::npos ? std::string::npos : end - pos - 2);
        pos = end == std::string::npos ? text.size() : end;
    }
    std::size_t end = text.find_first_of("?#", pos);
    parts.path = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end;
    if (pos < text.size() && text[pos] == '?') {
        parts.hasQuery = true;
        end = text.find('#', pos);
        parts.query = text.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        pos = end == std::string::npos ? text.size() : end;
    }
    if (pos < text.size() && text[pos] == '#') {
        parts.hasFragment = true;
        parts.fragment = text.substr(pos + 1);
    }
    return parts;
}

std::string Join(const AddressParts& parts)
{
    std::string out;
    if (!parts.scheme.empty())
        out += parts.scheme + ":";
    if (parts.hasAuthority)
        out += "//" + parts.authority;
    out += parts.path;
    if (parts.hasQuery)
        out += "?" + parts.query;
    if (parts.hasFragment)
        out += "#" + parts.fragment;
    return out;
}

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(const std::string& path)
{
    std::vector<std::string> segments;
    std::size_t pos = 0;
    const bool absolute = !path.empty() && path[0] == '/';
    if (absolute)
        pos = 1;
    bool trailingSlash = false;
    while (pos <= path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        const std::string segment = path.substr(pos, end - pos);
        trailingSlash = segment == "." || segment == "..";
        if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (segment != ".") {
            segments.push_back(segment);
        }
        pos = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0)
            out += '/';
        out += segments[i];
    }
    if (trailingSlash && !segments.empty())
        out += '/';
    return out;
}

// Browsers drop blanks and controls around an address and tabs and line ends inside it.
std::string CleanReference(const std::string& reference)
{
    std::size_t first = 0;
    std::size_t last = reference.size();
    while (first < last && static_cast<unsigned char>(reference[first]) <= 0x20)
        ++first;
    while (last > first && static_cast<unsigned char>(reference[last - 1]) <= 0x20)
        --last;
    std::string out;
    for (std::size_t i = first; i < last; ++i)
        if (reference[i] != '\t' && reference[i] != '\n' && reference[i] != '\r')
            out += reference[i];
    return out;
}

}  // namespace

std::string ResolveAddress(const std::string& base, const std::string& reference)
{
    const std::string ref = CleanReference(reference);
    if (ref.empty())
        return std::string();
    if (SchemeLength(ref) > 0)
        return ref;
    const AddressParts b = Split(CleanReference(base));
    if (b.scheme.empty())
        return std::string();
    AddressParts r = Split(ref);
    AddressParts t;
    t.scheme = b.scheme;
    if (r.hasAuthority) {
        t.hasAuthority = true;
        t.authority = r.authority;
        t.path = RemoveDotSegments(r.path);
        t.hasQuery = r.hasQuery;
        t.query = r.query;
    } else {
        t.hasAuthority = b.hasAuthority;
        t.authority = b.authority;
        if (r.path.empty()) {
            t.path = b.path;
            t.hasQuery = r.hasQuery || b.hasQuery;
            t.query = r.hasQuery ? r.query : b.query;
        } else {
            if (r.path[0] == '/') {
                t.path = RemoveDotSegments(r.path);
            } else if (b.hasAuthority && b.path.empty()) {
                t.path = RemoveDotSegments("/" + r.path);
            } else {
                const std::size_t slash = b.path.rfind('/');
                const std::string folder = slash == std::string::npos ? "" : b.path.substr(0, slash + 1);
                t.path = RemoveDotSegments(folder + r.path);
            }
            t.hasQuery = r.hasQuery;
            t.query = r.query;
        }
    }
    t.hasFragment = r.hasFragment;
    t.fragment = r.fragment;
    return Join(t);
}

bool IsHttpAddress(const std::string& address)
{
    const AddressParts parts = Split(address);
    return (EqualNoCaseAscii(parts.scheme, "http") || EqualNoCaseAscii(parts.scheme, "https")) &&
           parts.hasAuthority && !parts.authority.empty();
}

std::string AddressAuthority(const std::string& address)
{
    const AddressParts parts = Split(address);
    std::string authority = parts.authority;
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    return LowerAscii(authority);
}

std::string AddressOrigin(const std::string& address)
{
    if (!IsHttpAddress(address))
        return std::string();
    const std::string scheme = LowerAscii(Split(address).scheme);
    std::string authority = AddressAuthority(address);
    const std::string defaultPort = scheme == "https" ? ":443" : ":80";
    if (authority.size() > defaultPort.size() && authority.ends_with(defaultPort))
        authority.resize(authority.size() - defaultPort.size());
    return scheme + "://" + authority;
}

std::string AddressFileName(const std::string& address)
{
    const std::string path = Split(address).path;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string NormalizeTypedAddress(const std::string& typed)
{
    std::string text = CleanReference(typed);
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20)
            return std::string();
    if (text.empty())
        return std::string();
    // "host:8080/path" starts like a scheme; a port number after the colon tells them apart.
    const std::size_t scheme = SchemeLength(text);
    if (scheme > 0 && text.compare(scheme + 1, 2, "//") != 0) {
        const char next = scheme + 1 < text.size() ? text[scheme + 1] : '\0';
        if (next < '0' || next > '9')
            return std::string();  // "mailto:", "javascript:", "about:"...
    }
    if (scheme == 0 || text.compare(scheme + 1, 2, "//") != 0)
        text = "https://" + text;
    return IsHttpAddress(text) ? text : std::string();
}
