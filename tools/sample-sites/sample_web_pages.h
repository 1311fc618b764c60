#pragma once
// The general web pages of the sample server: one page for each rule of the general video
// finder and each way a page plays a video, and the media they name (an MP4 and a WebM
// clip, an HLS stream in one-second segments, a DASH stream with separate video and audio),
// all made by ffmpeg on first use. One table: the server builds its pages from it, and
// tests, benchmarks and demos read what each page should give.
//
// The server answers to two host names, 127.0.0.1 and localhost (both loopback): a page of
// one shows a player from the other, a second origin.
//
//   /web/            the list of the pages below
//   /web/<page>      the pages of kWebSamples
//   /web/frame-player               the player page that /web/frame and /web/player-card name
//   /web/media/clip.mp4, /web/media/clip.webm
//   /web/media/play?v=N             the MP4 clip under an address without an extension
//   /web/hls/index.m3u8, /web/hls/segNNN.ts
//   /web/dash/manifest.mpd, /web/dash/init-streamN.m4s, /web/dash/chunk-streamN-NNNNN.m4s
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
    ClickToPlay,  // a player that gets its video when its play button is pressed (videoPath)
};

struct WebSample {
    const char* path;       // the page
    const char* rule;       // what it shows the finder
    WebOutcome outcome;
    const char* videoPath;  // the address after "http://<host>" (Found and ClickToPlay)
    const char* kind;       // what the address is: "file", "hls" or "dash"
    const char* title;      // the title the program reports (Found and ClickToPlay)
    const char* refererPath = "";  // the frame or player page the video is in; "": the page
    bool otherHost = false;  // the video and its frame are on the other host name
};

inline constexpr const char* kWebIndexPath = "/web/";

inline constexpr WebSample kWebSamples[] = {
    {"/web/video", "<video src>", WebOutcome::Found, "/web/media/clip.mp4", "file", "HTML5 동영상 샘플"},
    {"/web/sources", "<source> list and <base href>: MP4 before WebM", WebOutcome::Found,
     "/web/media/clip.mp4", "file", "소스 목록: MP4가 먼저"},
    {"/web/og", "og:video meta", WebOutcome::Found, "/web/media/clip.webm", "file", "오픈 그래프 동영상"},
    {"/web/json-ld", "JSON-LD VideoObject in @graph", WebOutcome::Found, "/web/media/clip.mp4?from=ld", "file",
     "제이슨 LD 동영상"},
    {"/web/link", "link to a media file", WebOutcome::Found, "/web/media/clip.webm?download=1", "file",
     "미디어 링크 샘플"},
    {"/web/hls", "<source> HLS playlist", WebOutcome::Found, "/web/hls/index.m3u8", "hls", "HLS 스트림 샘플"},
    {"/web/hls-player", "script player that requests its HLS playlist", WebOutcome::Found,
     "/web/hls/index.m3u8", "hls", "스크립트 HLS 플레이어"},
    {"/web/frame", "player in an iframe from a second origin", WebOutcome::Found, "/web/media/clip.mp4", "file",
     "프레임 속 플레이어", "/web/frame-player", true},
    {"/web/player-card", "twitter:player names a player page, no frame shows it", WebOutcome::Found,
     "/web/media/clip.mp4", "file", "플레이어 카드", "/web/frame-player", true},
    {"/web/late", "src set by a timer after the page has loaded", WebOutcome::Found, "/web/media/clip.mp4", "file",
     "늦게 시작하는 플레이어"},
    {"/web/click", "src set when the play button is pressed", WebOutcome::ClickToPlay, "/web/media/clip.mp4", "file",
     "눌러야 나오는 동영상"},
    {"/web/extensionless", "player in a closed shadow root: an address without extension, video/mp4",
     WebOutcome::Found, "/web/media/play?v=7", "file", "확장자 없는 주소"},
    {"/web/dash", "<source> DASH manifest", WebOutcome::Found, "/web/dash/manifest.mpd", "dash", "DASH 스트림 샘플"},
    {"/web/dash-player", "script player that requests its DASH manifest", WebOutcome::Found,
     "/web/dash/manifest.mpd", "dash", "스크립트 DASH 플레이어"},
    {"/web/blob-og", "blob: player with og:video, then an advert's <video>", WebOutcome::Found,
     "/web/media/clip.mp4", "file", "광고 앞의 본 영상"},
    {"/web/blob", "blob: player only", WebOutcome::Unsavable, "", "file", ""},
    {"/web/drm", "DRM key system player", WebOutcome::Unsavable, "", "file", ""},
    {"/web/none", "no video", WebOutcome::Nothing, "", "file", ""},
};

// The host a page of `host` ("127.0.0.1:<port>" or "localhost:<port>") names for a second
// origin: the other name of the same server.
std::string OtherSampleHost(const std::string& host);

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
