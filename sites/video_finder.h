#pragma once
// The general video finder: pure rules over a page's markup and address that name the video
// a page shows, on any web site. The service tabs ask it only when their own rule finds
// nothing; the "web" tab and `tovalin --resolve` ask it for every page.
//
// The rules read one document (the page, or one of its frames) and the media that document
// requested while it loaded or played. The first rule that gives an http or https address
// wins; "the first player" is the first <video> in page order.
//
//  | # | the document shows                                     | its video                    |
//  |---|--------------------------------------------------------|------------------------------|
//  | 1 | the first player plays from blob: (a script feeds it)   | the first HLS playlist or    |
//  |   | and the document requested a manifest                   | DASH manifest it requested   |
//  | 2 | the first player plays from blob: and the page declares | the declared file: <meta>    |
//  |   | a file (later <video> elements are adverts and the like)| as in 4, else JSON-LD as in 5|
//  | 3 | <video src>, else the video's <source src type>         | MP4 first, then WebM, then   |
//  |   | children; the first <video> that yields one decides     | the rest in page order       |
//  | 4 | <meta> og:video, og:video:url, og:video:secure_url,     | the first in page order; an  |
//  |   | twitter:player:stream (property or name)                | og:video typed as an HTML or |
//  |   |                                                         | Flash player page is skipped |
//  | 5 | JSON-LD VideoObject (at any depth: @graph, arrays)      | its contentUrl               |
//  | 6 | <a href> to .mp4 .m4v .webm .mov .flv .mkv .avi .ogv,   | the first such link          |
//  |   | an HLS playlist (.m3u8) or a DASH manifest (.mpd)       |                              |
//  | 7 | media the document requested: a media element's request| the first requested          |
//  |   | (any name, no extension needed), or a manifest a script |                              |
//  |   | fetched                                                 |                              |
//
// Every address is resolved against the document's base (its <base href>, else its address).
// Kind: a path ending in ".m3u8" or a type naming an MPEG-URL playlist is HLS; a path ending
// in ".mpd" or the type "application/dash+xml" is DASH; the rest are files.
//
// With no video, the document may still tell why: a blob: player (its stream cannot be
// saved), a player that has no source yet (a <video> without src or <source>, or a known
// player container without a <video> inside: it plays after a click), and the player pages
// it names: twitter:player, an og:video typed text/html, an <iframe src>, in that order.
//
// Title: og:title, then the VideoObject's name, then <title>, then the video's file name;
// runs of blanks and controls become one space. The job makes it a file name with the same
// rules as every other title.
#include <string>
#include <vector>

// What a found address is: a file fetched as it is, or a stream (an HLS playlist or a DASH
// manifest) whose parts are fetched and joined into one MP4 file.
enum VideoKind : int { VIDEO_FILE = 0, VIDEO_HLS = 1, VIDEO_DASH = 2 };
// "file", "hls" or "dash".
const char* VideoKindName(int kind);

// A request for media that a page or one of its frames made.
struct MediaRequest {
    std::string address;
    int kind = VIDEO_FILE;  // VIDEO_FILE: a media element's request; else the manifest's kind
    std::string origin;     // AddressOrigin() of the document that asked; empty: not known

    bool operator==(const MediaRequest&) const = default;
};

// A frame's document, as the frame last reported it.
struct FrameSnapshot {
    std::string address;  // the frame's own address (its base for a srcdoc or blank frame)
    std::string markup;

    bool operator==(const FrameSnapshot&) const = default;
};

struct VideoFinding {
    std::string address;    // empty: no rule found a video
    int kind = VIDEO_FILE;  // VideoKind
    std::string pageTitle;  // og:title, JSON-LD name or <title>; empty when the page has none
    bool blobPlayer = false;  // a <video> or <source> plays a "blob:" address (a script-fed player)
    bool playerWithoutSource = false;  // a player with nothing to play yet (it may start on a click)
    std::vector<std::string> playerPages;  // the player pages the document names, in rule order

    bool Found() const { return !address.empty(); }
};

// Runs the rules over `markup` (UTF-8) of the document at `pageAddress`, with the media that
// document requested (in the order asked).
VideoFinding FindVideo(const std::string& markup, const std::string& pageAddress,
                       const std::vector<MediaRequest>& requests = {});

// The kind of a manifest address by its path: VIDEO_HLS (".m3u8"), VIDEO_DASH (".mpd"), else
// VIDEO_FILE.
int ManifestKindOf(const std::string& address);

// The title for a video: the page's title, else the address's file name without its
// extension (percent-escapes decoded).
std::string VideoTitle(const std::string& pageTitle, const std::string& address);

// The extension (with its dot, lower case) of the file a job saves for a video:
//   - HLS and DASH: ".mp4" (the parts are joined into MP4);
//   - the extension of the address's file name when it names a video container: ".flv",
//     ".mp4", ".m4v", ".webm", ".mov", ".mkv", ".avi", ".ogv", ".3gp", ".ts", ".wmv",
//     ".mpg", ".mpeg";
//   - ".flv" for the YouTube video-file request (path "/get_video", no extension), which
//     always answers FLV, so every address of the four services gives ".flv";
//   - ".mp4" otherwise (an address that names no container: most web video is MP4).
std::string VideoFileExtension(const std::string& url, int kind);
