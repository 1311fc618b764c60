#pragma once
// The pieces a stream is fetched in (segments, initialization segments, keys) and how a
// failed try of a piece goes on. No transport here.
#include <optional>
#include <string>

// One request of a stream: an absolute http(s) address, or a byte range of it.
struct StreamPiece {
    std::string url;
    std::string range;  // "first-last" as a Range header names it; empty: the whole body

    bool operator==(const StreamPiece&) const = default;
};

// Tries of one piece at most, the first included.
inline constexpr int kMaxPieceTries = 4;
// The longest pause a server's Retry-After may ask for; a longer one is cut to it.
inline constexpr int kMaxRetryAfterMs = 30000;

// How a try of a piece ended, as far as trying again is concerned.
struct PieceTry {
    int status = 0;                 // HTTP status of the final response; 0: none came
    bool networkError = false;      // the connection failed, broke or timed out
    long long retryAfterSeconds = -1; // the response's Retry-After; -1: none
};

// The pause before trying again after `tries` tries that ended like `last`, in milliseconds;
// nothing when the piece is given up: it has had kMaxPieceTries, or the server's answer
// will not change (404, 403...). Network errors and 408, 429, 500, 502, 503, 504 are tried
// again after 0.5 s, 1 s, 2 s; Retry-After of a 429 or 503 is honoured up to
// kMaxRetryAfterMs.
std::optional<int> RetryPauseMs(int tries, const PieceTry& last);

// `reference` (absolute, scheme-relative, a path, a relative path or a query alone) resolved
// against `base` as a browser does, with the bytes that could change a request
// percent-encoded; empty unless the result is an http or https address. An absolute address
// checks itself when given as its own base.
std::string ResolveStreamAddress(const std::string& base, const std::string& reference);
