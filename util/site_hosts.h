#pragma once
// The hosts of the four services. They are settings: the optional "Sites" section of
// "data.xml" overrides them (a host may carry a port, "127.0.0.1:8080").
#include <string>

struct SiteHosts {
    std::string mncastHost = "www.mncast.com";
    std::string daumHost = "tvpot.daum.net";
    std::string daumLocationHost = "flvs.daum.net";
    std::string anduHost = "www.andu.com";
    std::string youtubeHost = "www.youtube.com";
};

// The process-wide host settings, read with the configuration at program load.
SiteHosts& CurrentSiteHosts();

// The domain shown in a tab caption: the host without its port ("127.0.0.1:8080" gives
// "127.0.0.1", "[::1]:80" gives "[::1]").
std::string HostDomain(const std::string& host);
