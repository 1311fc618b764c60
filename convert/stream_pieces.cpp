#include "convert/stream_pieces.h"

#include "download/http_file.h"

std::string ResolveStreamAddress(const std::string& base, const std::string& reference)
{
    std::string address = reference;
    if (base.empty() || ResolveRedirectTarget(base, address, nullptr) != 0)
        return {};
    return EncodeRequestTarget(address);
}
