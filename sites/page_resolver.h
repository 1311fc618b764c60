#pragma once
// Turns what a page shows into its video: the four services' rules (with their metadata
// fetches), then the general video finder. No Qt and no page state: a page reads a snapshot
// from its browser on the window's thread and resolves it here on a worker thread; the
// `--resolve` command does the same from its own browser.
#include <optional>
#include <string>
#include <vector>

#include "sites/video_finder.h"
#include "util/site_hosts.h"

enum class SiteService { MNCast, Daum, Andu, YouTube };

// "mncast", "daum", "andu", "youtube"; the finder's answers are kWebSite.
const char* SiteName(SiteService service);
inline constexpr const char* kWebSite = "web";

// The frame whose markup the MNCast rule reads.
inline constexpr const char* kMNCastFrameName = "mainCastFrame";

// What the page shows, read from its browser.
struct PageSnapshot {
    std::string location;      // the top-level address
    std::string markup;        // the top document's markup (empty without a body)
    std::string frameMarkup;   // the markup of the frame kMNCastFrameName (empty when none)
    std::vector<FrameSnapshot> frames;   // every frame at any depth, same-origin or not
    std::vector<MediaRequest> requests;  // media the page and its frames requested, in order
    bool drm = false;          // the page asked for a DRM key system or met encrypted media
    bool loading = false;      // the page still loads: a frame may not have reported yet
};

// One service rule's result. The title is set when the rule stores one, also without an
// address (MNCast and Andu documents may name a title alone).
struct ServiceAnswer {
    std::string flvUrl;
    std::optional<std::string> title;
};

// A service's rule, with its metadata fetches; an exception inside gives an empty answer.
ServiceAnswer ResolveService(SiteService service, const PageSnapshot& page, const SiteHosts& hosts);

struct PageAnswer {
    std::string address;               // empty: nothing found
    std::optional<std::string> title;  // set: the page's title becomes this
    int kind = VIDEO_FILE;             // VideoKind
    std::string site;                  // who found it: a service's name or kWebSite
    bool unsavable = false;            // only a blob: player or a DRM stream is on the page
    std::string referer;               // the frame the video was found in; empty: the page itself
    bool clickToPlay = false;          // nothing found, but a player has no source yet
    std::string playerPage;            // nothing found: a player page the page names, to search
    std::string pageTitle;             // the finder's title of the page itself, found or not
};

// The services' rules in the given order, the first address wins; when none finds one, the
// finder over each document: the page with the media it requested, then every frame with
// its own (a request belongs to the first document of its origin; one of no document's
// origin comes last, with its origin as Referer, once the page has loaded: until then its
// frame may still report). A DRM page's requests are not taken.
// The page's title comes before a frame's. With nothing found, `unsavable` tells that a
// player cannot be saved (DRM, or blob: only); else `clickToPlay` that a player waits for a
// click; `playerPage` names the first player page of the page whose document was not read
// (twitter:player, an og:video typed text/html, an iframe's address).
PageAnswer ResolvePage(const std::vector<SiteService>& services, const PageSnapshot& page,
                       const SiteHosts& hosts);

// The services whose web host is the address's host (in tab order), for an address that
// arrives without a tab: `tovalin --resolve`.
std::vector<SiteService> ServicesForAddress(const std::string& address, const SiteHosts& hosts);

// Downloads `address` into the temporary-download folder as `fileName` (a bare name), on the
// calling thread. Returns the file's path, or empty text when the fetch failed.
std::string FetchMetadataFile(const std::string& address, const std::string& fileName);
