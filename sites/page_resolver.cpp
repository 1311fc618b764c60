#include "sites/page_resolver.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "download/http_client.h"
#include "sites/site_rules.h"
#include "sites/web_address.h"
#include "util/path_helpers.h"
#include "util/text_helpers.h"

namespace {

// A metadata file name must stay a plain name inside the temporary-download folder.
bool IsBareFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Pages resolve on worker threads at the same time, and two services share "Temp.txt":
// one lock per file name keeps a fetch and the reading of its file together.
std::mutex& FileNameLock(const std::string& fileName)
{
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> lock(guard);
    std::unique_ptr<std::mutex>& entry = locks[fileName];
    if (!entry)
        entry = std::make_unique<std::mutex>();
    return *entry;
}

bool ReadTextFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

// Fetches `address` into the named file and reads it back before any other fetch of the
// same name may replace it. false when the fetch failed (with the diagnostic line when
// `traceFailedFetch`: Andu and Daum) or the file could not be read.
bool FetchMetadataText(const std::string& address, const std::string& fileName, std::string& text,
                       bool traceFailedFetch)
{
    std::lock_guard<std::mutex> lock(FileNameLock(fileName));
    const std::string path = FetchMetadataFile(address, fileName);
    if (path.empty()) {
        if (traceFailedFetch)
            std::fprintf(stderr, "httpClient.DownloadFile Error!! URL = %s\n", address.c_str());
        return false;
    }
    return ReadTextFile(path, text);
}

ServiceAnswer ResolveMNCast(const PageSnapshot& page, const SiteHosts& hosts)
{
    ServiceAnswer answer;
    const std::string id = MNCastMovieIdFromMarkup(page.frameMarkup);
    if (id.empty())
        return answer;
    // The id is digits only, so it is a safe file name and query value as it stands.
    std::string document;
    if (!FetchMetadataText(MNCastInfoRequest(hosts, id), id, document, false))
        return answer;
    const MNCastInfo info = ParseMNCastInfo(document);
    answer.flvUrl = info.flvUrl;
    if (!info.title.empty())
        answer.title = info.title;
    return answer;
}

ServiceAnswer ResolveDaum(const PageSnapshot& page, const SiteHosts& hosts)
{
    const std::string vid = DaumVidFromMarkup(page.markup);
    if (vid.empty())
        return {};
    // The location service names a second location document, which names the video.
    std::string address = DaumLocationRequest(hosts, vid);
    for (const char* fileName : {"Temp.txt", "Temp2.txt"}) {
        std::string document;
        if (!FetchMetadataText(address, fileName, document, true))
            return {};
        address = DaumLocationFromDocument(document);
        if (address.empty())
            return {};
    }
    return {address, std::nullopt};
}

ServiceAnswer ResolveAndu(const PageSnapshot& page, const SiteHosts& hosts)
{
    ServiceAnswer answer;
    const std::string key = AnduConKeyFromLocation(page.location);
    if (key.empty())
        return answer;
    const std::string request = AnduContentRequest(hosts, key);
    std::string document;
    if (!FetchMetadataText(request, "Temp.txt", document, true))
        return answer;
    const AnduContent content = ParseAnduContent(document);
    answer.flvUrl = content.flvUrl.value_or(std::string());
    answer.title = content.title;
    return answer;
}

ServiceAnswer ResolveYouTube(const PageSnapshot& page, const SiteHosts& hosts)
{
    if (page.markup.empty())
        return {};
    const YouTubeVideo video = YouTubeVideoFromMarkup(page.markup, hosts);
    if (!video.found)
        return {};
    return {video.flvUrl, video.title};
}

// "host:port" of an address, without the scheme's default port.
std::string WithoutDefaultPort(const std::string& address)
{
    const std::string origin = AddressOrigin(address);
    const std::size_t start = origin.find("://");
    return start == std::string::npos ? std::string() : origin.substr(start + 3);
}

}  // namespace

const char* SiteName(SiteService service)
{
    switch (service) {
    case SiteService::MNCast: return "mncast";
    case SiteService::Daum: return "daum";
    case SiteService::Andu: return "andu";
    case SiteService::YouTube: return "youtube";
    }
    return "";
}

ServiceAnswer ResolveService(SiteService service, const PageSnapshot& page, const SiteHosts& hosts)
{
    try {
        switch (service) {
        case SiteService::MNCast: return ResolveMNCast(page, hosts);
        case SiteService::Daum: return ResolveDaum(page, hosts);
        case SiteService::Andu: return ResolveAndu(page, hosts);
        case SiteService::YouTube: return ResolveYouTube(page, hosts);
        }
    } catch (...) {
    }
    return {};
}

PageAnswer ResolvePage(const std::vector<SiteService>& services, const PageSnapshot& page,
                       const SiteHosts& hosts)
{
    PageAnswer answer;
    for (SiteService service : services) {
        ServiceAnswer found = ResolveService(service, page, hosts);
        if (found.title)
            answer.title = found.title;
        if (!found.flvUrl.empty()) {
            answer.address = found.flvUrl;
            answer.site = SiteName(service);
            return answer;
        }
    }
    // The documents in order, each with the requests of its origin.
    std::vector<FrameSnapshot> documents{{page.location, page.markup}};
    documents.insert(documents.end(), page.frames.begin(), page.frames.end());
    std::vector<std::vector<MediaRequest>> requested(documents.size() + 1);  // the last: of no document
    if (!page.drm) {
        for (const MediaRequest& request : page.requests) {
            std::size_t owner = 0;
            while (!request.origin.empty() && owner < documents.size() &&
                   AddressOrigin(documents[owner].address) != request.origin)
                ++owner;
            requested[owner].push_back(request);
        }
    }
    std::string pageTitle;
    bool blob = false;
    bool click = false;
    for (std::size_t i = 0; i <= documents.size(); ++i) {
        VideoFinding finding;
        if (i < documents.size())
            finding = FindVideo(documents[i].markup, documents[i].address, requested[i]);
        else if (!requested[i].empty() && !page.loading)
            finding = FindVideo(std::string(), requested[i].front().origin + "/", requested[i]);
        if (i == 0) {
            pageTitle = finding.pageTitle;
            answer.pageTitle = pageTitle;
            for (const std::string& player : finding.playerPages) {
                const bool read = std::any_of(page.frames.begin(), page.frames.end(),
                                              [&](const FrameSnapshot& frame) { return frame.address == player; });
                if (!read && answer.playerPage.empty() && player != page.location)
                    answer.playerPage = player;
            }
        }
        blob = blob || finding.blobPlayer;
        click = click || finding.playerWithoutSource;
        if (!finding.Found())
            continue;
        answer.address = finding.address;
        answer.kind = finding.kind;
        answer.title = VideoTitle(pageTitle.empty() ? finding.pageTitle : pageTitle, finding.address);
        answer.site = kWebSite;
        if (i > 0)
            answer.referer = i < documents.size() ? documents[i].address : requested[i].front().origin + "/";
        answer.playerPage.clear();
        return answer;
    }
    answer.unsavable = page.drm || blob;
    answer.clickToPlay = !answer.unsavable && click;
    if (page.drm)
        answer.playerPage.clear();
    return answer;
}

std::vector<SiteService> ServicesForAddress(const std::string& address, const SiteHosts& hosts)
{
    const std::pair<SiteService, const std::string*> webHosts[] = {
        {SiteService::MNCast, &hosts.mncastHost},
        {SiteService::Daum, &hosts.daumHost},
        {SiteService::Andu, &hosts.anduHost},
        {SiteService::YouTube, &hosts.youtubeHost},
    };
    const std::string authority = WithoutDefaultPort(address);
    std::vector<SiteService> services;
    for (const auto& [service, host] : webHosts)
        if (!authority.empty() && authority == LowerAscii(*host))
            services.push_back(service);
    return services;
}

std::string FetchMetadataFile(const std::string& address, const std::string& fileName)
{
    if (!IsBareFileName(fileName))
        return std::string();
    std::string path = GetInternetCacheFolder();
    if (path.empty() || path.back() != '/')
        path += '/';
    path += fileName;
    std::remove(path.c_str());

    CHttpClient client(nullptr, 1, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    std::string errorText;
    const int result = client.DownloadFile(EncodeUnsafeUrlBytes(address), std::string(), nullptr,
                                           path, &errorText, "GET", 80, std::string(), std::string());
    if (result != DOWNLOAD_OK)
        return std::string();
    return path;
}
