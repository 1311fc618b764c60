#include "convert/stream_pieces.h"

#include <algorithm>

#include "download/http_file.h"

std::optional<int> RetryPauseMs(int tries, const PieceTry& last)
{
    if (tries >= kMaxPieceTries)
        return std::nullopt;
    const int s = last.status;
    const bool transient = s == 408 || s == 429 || s == 500 || s == 502 || s == 503 || s == 504;
    if (!last.networkError && !transient)
        return std::nullopt;
    if ((s == 429 || s == 503) && last.retryAfterSeconds >= 0)
        return static_cast<int>(std::min<long long>(last.retryAfterSeconds, kMaxRetryAfterMs / 1000) * 1000);
    return 500 << std::clamp(tries - 1, 0, 6);
}

std::string ResolveStreamAddress(const std::string& base, const std::string& reference)
{
    std::string address = reference;
    if (base.empty() || ResolveRedirectTarget(base, address, nullptr) != 0)
        return {};
    return EncodeRequestTarget(address);
}
