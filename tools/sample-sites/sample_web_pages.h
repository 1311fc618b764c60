#pragma once
// The general web pages of the sample server: one page for each rule of the general video
// finder, and the media they name (an MP4 and a WebM clip, an HLS stream in one-second
// segments), all made by ffmpeg on first use. One table: the server builds its pages from
// it, and tests, benchmarks and demos read what each page should give.
//
//   /web/            the list of the pages below
//   /web/<page>      the pages of kWebSamples
//   /web/media/clip.mp4, /web/media/clip.webm, /web/hls/index.m3u8, /web/hls/segNNN.ts
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "tools/sample-sites/sample_clip.h"

namespace httplib {
class Server;
struct Request;
}  // namespace httplib

// What the program should make of a page.
enum class WebOutcome {
    Found,      // a video: videoPath on the server, with the title
    Nothing,    // no video on the page
    Unsavable,  // a player whose video cannot be saved (blob: or DRM)
};

struct WebSample {
    const char* path;       // the page
    const char* rule;       // what it shows the finder
    WebOutcome outcome;
    const char* videoPath;  // the address after "http://<host>" (Found only)
    bool hls;               // the address is an HLS playlist
    const char* title;      // the title the program reports (Found only)
};

inline constexpr const char* kWebIndexPath = "/web/";

inline constexpr WebSample kWebSamples[] = {
    {"/web/video", "<video src>", WebOutcome::Found, "/web/media/clip.mp4", false, "HTML5 동영상 샘플"},
    {"/web/sources", "<source> list and <base href>: MP4 before WebM", WebOutcome::Found,
     "/web/media/clip.mp4", false, "소스 목록: MP4가 먼저"},
    {"/web/og", "og:video meta", WebOutcome::Found, "/web/media/clip.webm", false, "오픈 그래프 동영상"},
    {"/web/json-ld", "JSON-LD VideoObject in @graph", WebOutcome::Found, "/web/media/clip.mp4?from=ld", false,
     "제이슨 LD 동영상"},
    {"/web/link", "link to a media file", WebOutcome::Found, "/web/media/clip.webm?download=1", false,
     "미디어 링크 샘플"},
    {"/web/hls", "<source> HLS playlist", WebOutcome::Found, "/web/hls/index.m3u8", true, "HLS 스트림 샘플"},
    {"/web/hls-player", "script player that requests its HLS playlist", WebOutcome::Found,
     "/web/hls/index.m3u8", true, "스크립트 HLS 플레이어"},
    {"/web/blob", "blob: player only", WebOutcome::Unsavable, "", false, ""},
    {"/web/drm", "DRM key system player", WebOutcome::Unsavable, "", false, ""},
    {"/web/none", "no video", WebOutcome::Nothing, "", false, ""},
};

// Adds the routes above to `server`. Media are made in `mediaFolder` under `makeLock`;
// `requestHost` gives the host a request came to (for absolute addresses in pages).
void RegisterWebSampleRoutes(httplib::Server& server, const std::filesystem::path& mediaFolder,
                             std::mutex& makeLock,
                             std::function<std::string(const httplib::Request&)> requestHost);

// A UTF-8 HTML page with the title and the given head and body markup.
std::string HtmlPage(const std::string& title, const std::string& head, const std::string& body);

// The web media of `kind` in `mediaFolder` ("web/clip.mp4", "web/clip.webm", "web/hls"),
// made under `makeLock` on first use; empty path and `error` when it cannot be made.
std::filesystem::path WebMediaFile(const std::filesystem::path& mediaFolder, std::mutex& makeLock, SampleMedia kind,
                                   std::string& error);
