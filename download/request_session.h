#pragma once
// What a job's requests carry so that the server sees the browser that found the video: the
// browser's User-Agent, the page (or frame) as Referer and the browser's cookies. The cookies
// go to libcurl's and ffmpeg's own cookie engines, which decide what a host is sent.
#include <cstdint>
#include <string>
#include <vector>

struct SessionCookie {
    std::string name;
    std::string value;
    std::string domain;    // without a leading dot
    std::string path = "/";
    bool hostOnly = true;  // false: sent to the domain's subdomains as well
    bool secure = false;
    bool httpOnly = false;
    int64_t expires = 0;   // Unix time; 0: a session cookie
};

struct RequestSession {
    std::string userAgent;  // empty: the program's own name
    std::string referer;    // empty: none
    std::vector<SessionCookie> cookies;

    bool Empty() const { return userAgent.empty() && referer.empty() && cookies.empty(); }
};

// A line of the Netscape cookie file, as CURLOPT_COOKIELIST takes it.
std::string NetscapeCookieLine(const SessionCookie& cookie);
// The cookie as a Set-Cookie value with its domain and path (ffmpeg's "cookies" option).
std::string SetCookieValue(const SessionCookie& cookie);
// True when a cookie's name and value can go into a header line unchanged.
bool IsSendableCookie(const SessionCookie& cookie);
