#include "download/request_session.h"

#include <algorithm>

namespace {

bool HasNoLineBreaksOrTabs(const std::string& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t' || c == '\0'; });
}

}  // namespace

bool IsSendableCookie(const SessionCookie& cookie)
{
    // A tab or line break would add a field to the cookie file, or a line to ffmpeg's list.
    return !cookie.name.empty() && !cookie.domain.empty() && HasNoLineBreaksOrTabs(cookie.name) &&
           HasNoLineBreaksOrTabs(cookie.value) && HasNoLineBreaksOrTabs(cookie.domain) &&
           HasNoLineBreaksOrTabs(cookie.path) && cookie.name.find_first_of(";=") == std::string::npos &&
           cookie.value.find(';') == std::string::npos;
}

std::string NetscapeCookieLine(const SessionCookie& cookie)
{
    // libcurl reads "#HttpOnly_" before the domain as the HttpOnly flag.
    std::string line = cookie.httpOnly ? "#HttpOnly_" : "";
    line += cookie.hostOnly ? cookie.domain : "." + cookie.domain;
    line += cookie.hostOnly ? "\tFALSE\t" : "\tTRUE\t";
    line += cookie.path.empty() ? "/" : cookie.path;
    line += cookie.secure ? "\tTRUE\t" : "\tFALSE\t";
    line += std::to_string(cookie.expires) + "\t" + cookie.name + "\t" + cookie.value;
    return line;
}

std::string SetCookieValue(const SessionCookie& cookie)
{
    std::string text = cookie.name + "=" + cookie.value + "; path=" + (cookie.path.empty() ? "/" : cookie.path);
    text += "; domain=" + (cookie.hostOnly ? cookie.domain : "." + cookie.domain);
    if (cookie.secure)
        text += "; secure";
    return text;
}
