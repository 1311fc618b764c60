#pragma once
// The general video finder: pure rules over a page's markup and address that name the video
// a page shows, on any web site. The service tabs ask it only when their own rule finds
// nothing; the "web" tab and `tovalin --resolve` ask it for every page.
//
// Rules, in this order; the first that finds an http or https address wins:
//   1. <video src>, else the video's <source src type> children: MP4 first, then WebM, then
//      the rest in page order (the first <video> that yields an address decides);
//   2. <meta> og:video, og:video:url, og:video:secure_url or twitter:player:stream, by
//      property or name, in page order (an og:video whose og:video:type is an HTML or Flash
//      player page is skipped);
//   3. JSON-LD (<script type="application/ld+json">): the contentUrl of a VideoObject, found
//      at any depth (@graph, arrays, nested objects);
//   4. the first link (<a href>) to a media file: .mp4 .m4v .webm .mov .flv .mkv .avi .ogv,
//      or an HLS playlist (.m3u8).
// Every address is resolved against the page's base (its <base href>, else its address) and
// reported as the page gives it otherwise. An address whose path ends in ".m3u8", or a
// <source> typed as an MPEG-URL playlist, is an HLS stream.
//
// Title: og:title, then the VideoObject's name, then <title>, then the video's file name;
// runs of blanks and controls become one space. The job makes it a file name with the same
// rules as every other title.
#include <string>

// What a found address is: a file fetched as it is, or an HLS playlist whose segments are
// fetched and joined into one MP4 file.
enum VideoKind : int { VIDEO_FILE = 0, VIDEO_HLS = 1, VIDEO_DASH = 2 };
// "file", "hls" or "dash".
const char* VideoKindName(int kind);

struct VideoFinding {
    std::string address;    // empty: no rule found a video
    int kind = VIDEO_FILE;  // VideoKind
    std::string pageTitle;  // og:title, JSON-LD name or <title>; empty when the page has none
    bool blobPlayer = false;  // a <video> or <source> plays a "blob:" address (a script-fed player)

    bool Found() const { return !address.empty(); }
};

// Runs the rules over `markup` (UTF-8) of the page at `pageAddress`.
VideoFinding FindVideo(const std::string& markup, const std::string& pageAddress);

// The title for a video: the page's title, else the address's file name without its
// extension (percent-escapes decoded).
std::string VideoTitle(const std::string& pageTitle, const std::string& address);

// The extension (with its dot, lower case) of the file a job saves for a video:
//   - HLS: ".mp4" (the segments are joined into MP4);
//   - the extension of the address's file name when it names a video container: ".flv",
//     ".mp4", ".m4v", ".webm", ".mov", ".mkv", ".avi", ".ogv", ".3gp", ".ts", ".wmv",
//     ".mpg", ".mpeg";
//   - ".flv" for the YouTube video-file request (path "/get_video", no extension), which
//     always answers FLV, so every address of the four services gives ".flv";
//   - ".mp4" otherwise (an address that names no container: most web video is MP4).
std::string VideoFileExtension(const std::string& url, int kind);
