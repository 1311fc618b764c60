#pragma once
// The pieces a stream is fetched in (segments, initialization segments, keys) and the
// addresses they name. No transport here.
#include <string>

// One request of a stream: an absolute http(s) address, or a byte range of it.
struct StreamPiece {
    std::string url;
    std::string range;  // "first-last" as a Range header names it; empty: the whole body

    bool operator==(const StreamPiece&) const = default;
};

// `reference` (absolute, scheme-relative, a path, a relative path or a query alone) resolved
// against `base` as a browser does, with the bytes that could change a request
// percent-encoded; empty unless the result is an http or https address. An absolute address
// checks itself when given as its own base.
std::string ResolveStreamAddress(const std::string& base, const std::string& reference);
