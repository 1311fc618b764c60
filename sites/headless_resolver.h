#pragma once
// Loads one page without a window, with the same engine and rules as the tabs (the services
// whose host the address names, then the general video finder), and waits for its video.
// Used by `tovalin --resolve`, `tovalin --get` and the download list when a job's stored
// address has expired. Needs a running QApplication; runs a nested event loop.
#include <string>

struct HeadlessAnswer {
    enum Outcome { Found, Nothing, LoadFailed, TimedOut, EngineFailed };
    Outcome outcome = TimedOut;
    std::string site;     // a service's name or "web"
    std::string title;
    std::string address;  // the video's address
    int kind = 0;         // VideoKind
    std::string pageUrl;  // the page's location when it answered
    std::string referer;  // the page or frame the video was found in
    std::string reason;   // why nothing was found (the status line's text) or the load failed
};

// Waits at most waitSeconds for a video once the page has loaded (a player may start late),
// and stops as soon as one is found.
HeadlessAnswer ResolveHeadless(const std::string& address, int waitSeconds);
