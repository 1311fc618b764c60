#include "download/retry_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <iterator>

#include "download/http_client.h"

namespace {

// Network errors that come back the same however often the request is made.
constexpr int LASTING_NETWORK_ERRORS[] = {CURLE_UNSUPPORTED_PROTOCOL, CURLE_URL_MALFORMAT, CURLE_TOO_MANY_REDIRECTS,
                                          CURLE_PEER_FAILED_VERIFICATION, CURLE_WRITE_ERROR};

constexpr std::chrono::milliseconds FIRST_PAUSE{500};

}  // namespace

int NetworkError(int curlCode) { return INTERNET_ERROR_BASE + curlCode; }

bool IsRetryableDownloadFailure(int reason) {
    if (reason >= INTERNET_ERROR_BASE)
        return std::find(std::begin(LASTING_NETWORK_ERRORS), std::end(LASTING_NETWORK_ERRORS),
                         reason - INTERNET_ERROR_BASE) == std::end(LASTING_NETWORK_ERRORS);
    if ((reason >= 500 && reason <= 599) || reason == 408 || reason == 429) return true;
    return reason == DOWNLOAD_INCOMPLETE || reason == DOWNLOAD_STATUS_FAILED;
}

std::optional<std::chrono::milliseconds> RetryPause(int tries, int reason, long long retryAfterSeconds) {
    if (tries >= kMaxPieceTries || !IsRetryableDownloadFailure(reason)) return std::nullopt;
    if ((reason == 429 || reason == 503) && retryAfterSeconds > 0)
        return std::chrono::seconds(std::min<long long>(retryAfterSeconds, kMaxRetryAfter.count()));
    return FIRST_PAUSE * (1 << std::clamp(tries - 1, 0, 6));
}
