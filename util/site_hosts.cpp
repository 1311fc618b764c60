#include "util/site_hosts.h"

SiteHosts& CurrentSiteHosts()
{
    static SiteHosts hosts;
    return hosts;
}

std::string HostDomain(const std::string& host)
{
    size_t colon = host.rfind(':');
    if (colon == std::string::npos) return host;
    // A bare IPv6 address has colons of its own; only a bracketed one carries a port.
    size_t bracket = host.rfind(']');
    if (host.find(':') != colon && (bracket == std::string::npos || bracket > colon)) return host;
    if (colon + 1 == host.size()) return host.substr(0, colon);
    for (size_t i = colon + 1; i < host.size(); ++i) {
        if (host[i] < '0' || host[i] > '9') return host;
    }
    return host.substr(0, colon);
}
