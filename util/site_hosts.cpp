#include "util/site_hosts.h"

SiteHosts& CurrentSiteHosts()
{
    static SiteHosts hosts;
    return hosts;
}
