#pragma once
// The four services' rules as pure functions over text: a location, a page's markup or the
// lines of a metadata document in, a request address, a video address or a title out.
// All text is UTF-8; positions and lengths count bytes; searches are case-sensitive.
// Every rule gives empty text when it finds nothing.
#include <optional>
#include <string>

#include "util/site_hosts.h"

// Substring that clamps to the text: a start beyond the end gives empty text, a length
// beyond the end gives the rest.
std::string SubstrClamped(const std::string& text, std::size_t start,
                          std::size_t length = std::string::npos);

// Removes leading and trailing space, tab, CR, LF, vertical tab and form feed.
std::string TrimBlanks(const std::string& text);

// The value between "<tag>" and the first "</tag>" after it, trimmed; empty when either is
// missing. Meant for single lines of metadata documents.
std::string GetTagValue(const std::string& text, const std::string& tag);

// Percent-encodes a value taken from a page before it goes into a query: every byte that is
// not a letter, digit or one of "-._~!$'()*,;:@/?=+" is encoded, except a "%" that already
// starts a valid escape. So "&", "#", blanks, controls and non-ASCII cannot change the request.
std::string EncodeQueryValue(const std::string& value);

// Percent-encodes the bytes of a whole address that could change the request it is sent as:
// blanks, controls (CR/LF among them), '"', '<', '>' and non-ASCII bytes.
std::string EncodeUnsafeUrlBytes(const std::string& address);

// Home addresses of the four services, in tab order.
std::string MNCastHomeUrl(const SiteHosts& hosts);
std::string DaumHomeUrl(const SiteHosts& hosts);
std::string AnduHomeUrl(const SiteHosts& hosts);
std::string YouTubeHomeUrl(const SiteHosts& hosts);

// MNCast: the movie id from the markup of the "mainCastFrame" frame: the leading decimal
// digits of the 30 bytes after "swf?movieID=".
std::string MNCastMovieIdFromMarkup(const std::string& frameMarkup);
// The movie-information request (no scheme) for an id.
std::string MNCastInfoRequest(const SiteHosts& hosts, const std::string& movieId);

struct MNCastInfo {
    std::string flvUrl;  // last "url" line's value plus ".flv"; empty when none
    std::string title;   // last "title" line's value (from lines without an address)
};
// Reads the movie-information document line by line; the last line of each kind wins.
MNCastInfo ParseMNCastInfo(const std::string& document);

// Daum: the video id from the page's markup: the 30 bytes after the first "flv", cut at the
// first space, double quote or single quote.
std::string DaumVidFromMarkup(const std::string& markup);
// The FLV-location request for an id.
std::string DaumLocationRequest(const SiteHosts& hosts, const std::string& vid);
// The address on the first line holding "<MovieLocation": between the first and the last
// double quote, "&amp;" turned into "&". Empty when there is no such line or no value.
std::string DaumLocationFromDocument(const std::string& document);

// Andu: the content key of a location: after the first "conkey=", up to the first "&".
std::string AnduConKeyFromLocation(const std::string& location);
// The content request for a key.
std::string AnduContentRequest(const SiteHosts& hosts, const std::string& conKey);

struct AnduContent {
    std::optional<std::string> flvUrl;  // "PlayList"/"List"; none when the document lacks it
    std::optional<std::string> title;   // "Info"/"Title"; none when the document lacks it
};
// Reads a content document (its bytes as served) with the settings document reader: a
// declaration naming no encoding means UTF-8, and bytes that do not decode still leave the
// ASCII values readable. Both none when the bytes are no XML document.
AnduContent ParseAnduContent(const std::string& document);

// YouTube: the video-file address and the title from a watch page's full-screen link.
struct YouTubeVideo {
    bool found = false;    // false: no link marker, or no title marker within 300 bytes
    std::string flvUrl;    // the host, "/get_video?video_id=" and the link's parameters
                           // (blanks, controls and non-ASCII bytes percent-encoded)
    std::string title;     // between the next two double quotes after the title marker
};
YouTubeVideo YouTubeVideoFromMarkup(const std::string& markup, const SiteHosts& hosts);
