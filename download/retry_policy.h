#pragma once
// When a failed request is made again: the rules every transfer keeps, a whole download, a
// piece of a file and a stream's segment alike. A reason is what the downloads report
// (http_client.h): an HTTP status, INTERNET_ERROR_BASE + a libcurl code, DOWNLOAD_INCOMPLETE...
#include <chrono>
#include <optional>

// A libcurl result as a reason.
int NetworkError(int curlCode);

// True when trying again may help: network errors (but not a refused scheme, a malformed
// address, a redirect loop, a certificate the server cannot prove or a local write that
// failed), a cut body, a reply that was no HTTP, 5xx, 408 and 429. False for 0, other
// statuses, the local file's errors and addresses that cannot make a request.
bool IsRetryableDownloadFailure(int reason);

// Tries of one piece at most, the first included.
inline constexpr int kMaxPieceTries = 4;
// The longest pause a server's Retry-After may ask for; a longer one is cut to it.
inline constexpr std::chrono::seconds kMaxRetryAfter{30};

// The pause before the next try of a piece that has failed `tries` times, the last time
// with `reason`; nothing when the piece is given up: it has had kMaxPieceTries, or trying
// again will not help. 0.5 s, 1 s, 2 s; instead the Retry-After of a 429 or 503
// (`retryAfterSeconds` as libcurl reads it, an HTTP date included: 0 or less when there
// was none), up to kMaxRetryAfter.
std::optional<std::chrono::milliseconds> RetryPause(int tries, int reason, long long retryAfterSeconds);
