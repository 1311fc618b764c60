#include "tools/sample-sites/sample_web_pages.h"

#include <httplib.h>

#include <fstream>
#include <iterator>

#include "tools/sample-sites/sample_documents.h"

namespace {

const char* const kHtml = "text/html; charset=utf-8";

std::string Page(const std::string& title, const std::string& head, const std::string& body)
{
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + EscapeMarkup(title) +
           "</title>\n" + head + "</head>\n<body>\n" + body + "</body>\n</html>\n";
}

// A player fed by a script: its <video> plays a blob: address (a MediaSource when there is
// one, an empty blob otherwise), as script players do.
const char* const kBlobPlayer =
    "<video id=\"player\" controls width=\"320\" height=\"240\"></video>\n"
    "<script>\n"
    "function attach() {\n"
    "  var v = document.getElementById('player');\n"
    "  v.src = URL.createObjectURL(window.MediaSource ? new MediaSource() : new Blob([], {type: 'video/mp4'}));\n"
    "}\n";

// The player page of /web/frame and /web/player-card, on the other host name.
std::string FramePlayerPage()
{
    return Page("프레임 플레이어", "",
                "<video src=\"/web/media/clip.mp4\" controls preload=\"auto\" width=\"320\" height=\"240\"></video>\n");
}

// A player whose <video> has no address until `start` (script text) runs its load().
std::string LatePlayer(const std::string& title, const std::string& start)
{
    return Page(title, "",
                "<video id=\"player\" controls width=\"320\" height=\"240\"></video>\n"
                "<button id=\"play\">재생</button>\n"
                "<script>\n"
                "function load() { var v = document.getElementById('player'); v.src = '/web/media/clip.mp4'; }\n" +
                    start + "\n</script>\n");
}

// A <video> with one <source> of the given type.
std::string SourcePlayer(const std::string& title, const std::string& src, const std::string& type)
{
    return Page(title, "",
                "<video controls width=\"320\" height=\"240\">\n<source src=\"" + src + "\" type=\"" + type +
                    "\">\n</video>\n");
}

// A script player that fetches its stream's manifest itself and plays a blob: address.
std::string ManifestPlayer(const std::string& title, const std::string& manifest)
{
    return Page(title, "",
                std::string(kBlobPlayer) + "fetch('" + manifest +
                    "').then(function (r) { return r.text(); }).then(attach);\n</script>\n");
}

std::string SamplePage(const WebSample& sample, const std::string& host)
{
    const std::string path = sample.path;
    const std::string other = "http://" + OtherSampleHost(host);
    if (path == "/web/frame")
        return Page(sample.title, "",
                    "<h1>프레임 속 플레이어</h1>\n<iframe src=\"" + other +
                        "/web/frame-player\" width=\"340\" height=\"260\"></iframe>\n");
    if (path == "/web/player-card")
        return Page(sample.title,
                    "<meta name=\"twitter:card\" content=\"player\">\n"
                    "<meta name=\"twitter:player\" content=\"" + other + "/web/frame-player\">\n",
                    "<p>플레이어는 카드에만 있습니다.</p>\n");
    if (path == "/web/late")
        return LatePlayer(sample.title, "setTimeout(load, 1500);");
    if (path == "/web/click")
        return LatePlayer(sample.title,
                          "document.getElementById('play').addEventListener('click', function () {"
                          " load(); document.getElementById('player').play().catch(function () {}); });");
    if (path == "/web/extensionless")
        return Page(sample.title, "",
                    "<tovalin-player></tovalin-player>\n"
                    "<script>\n"
                    "customElements.define('tovalin-player', class extends HTMLElement {\n"
                    "  connectedCallback() {\n"
                    "    var video = document.createElement('video');\n"
                    "    video.controls = true; video.preload = 'auto'; video.width = 320; video.height = 240;\n"
                    "    video.src = '/web/media/play?v=7';\n"
                    "    this.attachShadow({mode: 'closed'}).appendChild(video);\n"
                    "  }\n"
                    "});\n"
                    "</script>\n");
    if (path == "/web/dash")
        return SourcePlayer(sample.title, "/web/dash/manifest.mpd", "application/dash+xml");
    if (path == "/web/dash-player")
        return ManifestPlayer(sample.title, "/web/dash/manifest.mpd");
    if (path == "/web/blob-og")
        return Page("본 영상 페이지",
                    "<meta property=\"og:title\" content=\"" + EscapeMarkup(sample.title) + "\">\n"
                    "<meta property=\"og:video\" content=\"/web/media/clip.mp4\">\n"
                    "<meta property=\"og:video:type\" content=\"video/mp4\">\n",
                    std::string(kBlobPlayer) + "attach();\n</script>\n"
                    "<p>앱을 받으세요!</p>\n"
                    "<video src=\"/web/media/clip.webm?ad=1\" autoplay muted width=\"160\" height=\"120\"></video>\n");
    if (path == "/web/video")
        return Page(sample.title, "",
                    "<h1>HTML5 동영상</h1>\n<video src=\"media/clip.mp4\" controls width=\"320\" height=\"240\"></video>\n");
    if (path == "/web/sources")
        return Page("소스 목록", "<base href=\"/web/media/\">\n<meta property=\"og:title\" content=\"" +
                                    EscapeMarkup(sample.title) + "\">\n",
                    "<video controls width=\"320\" height=\"240\">\n"
                    "<source src=\"clip.webm\" type=\"video/webm\">\n"
                    "<source src=\"clip.mp4\" type=\"video/mp4\">\n</video>\n");
    if (path == "/web/og")
        return Page("오픈 그래프", "<meta property=\"og:title\" content=\"" + EscapeMarkup(sample.title) + "\">\n"
                    "<meta property=\"og:video\" content=\"http://" + host + "/web/media/clip.webm\">\n"
                    "<meta property=\"og:video:type\" content=\"video/webm\">\n",
                    "<p>동영상은 메타 태그에만 있습니다.</p>\n");
    if (path == "/web/json-ld")
        return Page("구조화 데이터",
                    "<script type=\"application/ld+json\">\n"
                    "{\"@context\": \"https://schema.org\", \"@graph\": [\n"
                    "  {\"@type\": \"WebPage\", \"name\": \"구조화 데이터 페이지\"},\n"
                    "  {\"@type\": \"VideoObject\", \"name\": \"" + std::string(sample.title) + "\",\n"
                    "   \"contentUrl\": \"/web/media/clip.mp4?from=ld\", \"duration\": \"PT3S\"}]}\n"
                    "</script>\n",
                    "<p>동영상은 JSON-LD에만 있습니다.</p>\n");
    if (path == "/web/link")
        return Page(sample.title, "",
                    "<p><a href=\"/web/\">목록</a></p>\n"
                    "<p><a href=\"media/clip.webm?download=1\">WebM 파일 받기</a></p>\n"
                    "<p><a href=\"media/clip.mp4\">MP4 파일 받기</a></p>\n");
    if (path == "/web/hls")
        return SourcePlayer(sample.title, "/web/hls/index.m3u8", "application/vnd.apple.mpegurl");
    if (path == "/web/hls-player")
        return ManifestPlayer(sample.title, "/web/hls/index.m3u8");
    if (path == "/web/blob")
        return Page("Blob 플레이어", "", std::string(kBlobPlayer) + "attach();\n</script>\n");
    if (path == "/web/drm")
        return Page("DRM 플레이어", "",
                    "<video id=\"player\" controls width=\"320\" height=\"240\"></video>\n"
                    "<script>\n"
                    "if (navigator.requestMediaKeySystemAccess)\n"
                    "  navigator.requestMediaKeySystemAccess('org.w3.clearkey', [{initDataTypes: ['cenc'],\n"
                    "    videoCapabilities: [{contentType: 'video/mp4; codecs=\"avc1.42E01E\"'}]}])\n"
                    "    .then(function () {}, function () {});\n"
                    "</script>\n");
    return Page("동영상 없는 페이지", "", "<p>이 페이지에는 동영상이 없습니다. clip.mp4라는 글자뿐입니다.</p>\n");
}

std::string IndexPage()
{
    std::string body = "<h1>웹 샘플 페이지</h1>\n<ul>\n";
    for (const WebSample& sample : kWebSamples)
        body += "<li><a href=\"" + std::string(sample.path) + "\">" + EscapeMarkup(sample.rule) + "</a></li>\n";
    body += "</ul>\n";
    return Page("웹 샘플 페이지", "", body);
}

bool SendFile(httplib::Response& res, const std::filesystem::path& file, const char* type)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    res.set_content(std::move(bytes), type);
    return true;
}

// Sends a file of a stream's folder (made on first use) with its type, or 404.
void SendStreamFile(httplib::Response& res, const std::filesystem::path& folder, const std::string& name,
                    const char* type)
{
    if (!SendFile(res, folder / name, type)) {
        res.status = 404;
        res.set_content("Not Found\n", "text/plain");
    }
}

}  // namespace

std::string HtmlPage(const std::string& title, const std::string& head, const std::string& body)
{
    return Page(title, head, body);
}

std::filesystem::path WebMediaFile(const std::filesystem::path& mediaFolder, std::mutex& makeLock, SampleMedia kind,
                                   std::string& error)
{
    const char* name = kind == SampleMedia::Mp4    ? "clip.mp4"
                       : kind == SampleMedia::WebM ? "clip.webm"
                       : kind == SampleMedia::Dash ? "dash"
                                                   : "hls";
    std::lock_guard<std::mutex> lock(makeLock);
    const std::filesystem::path made = mediaFolder / "web" / name;
    std::error_code ec;
    if (std::filesystem::exists(made, ec))
        return made;
    std::filesystem::create_directories(made.parent_path(), ec);
    return MakeSampleMedia(made, kind, error) ? made : std::filesystem::path();
}

std::string OtherSampleHost(const std::string& host)
{
    const std::string loopback = "127.0.0.1";
    const std::string name = "localhost";
    if (host.rfind(loopback, 0) == 0)
        return name + host.substr(loopback.size());
    if (host.rfind(name, 0) == 0)
        return loopback + host.substr(name.size());
    return host;
}

void RegisterWebSampleRoutes(httplib::Server& server, const std::filesystem::path& mediaFolder,
                             std::mutex& makeLock,
                             std::function<std::string(const httplib::Request&)> requestHost)
{
    server.Get(kWebIndexPath, [](const httplib::Request&, httplib::Response& res) {
        res.set_content(IndexPage(), kHtml);
    });
    for (const WebSample& sample : kWebSamples) {
        server.Get(sample.path, [&sample, requestHost](const httplib::Request& req, httplib::Response& res) {
            res.set_content(SamplePage(sample, requestHost(req)), kHtml);
        });
    }

    // The media, made on first request.
    auto media = [&mediaFolder, &makeLock](SampleMedia kind, std::filesystem::path& made, std::string& error) {
        made = WebMediaFile(mediaFolder, makeLock, kind, error);
        return !made.empty();
    };
    auto fail = [](httplib::Response& res, const std::string& error) {
        res.status = 500;
        res.set_content("cannot make the media: " + error + "\n", "text/plain");
    };
    server.Get("/web/frame-player", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(FramePlayerPage(), kHtml);
    });
    // The MP4 clip under an address that names no file type: only its Content-Type says it.
    server.Get(R"(/web/media/(clip\.mp4|clip\.webm|play))", [media, fail](const httplib::Request& req,
                                                                        httplib::Response& res) {
        const bool mp4 = req.matches[1].str() != "clip.webm";
        std::filesystem::path file;
        std::string error;
        if (!media(mp4 ? SampleMedia::Mp4 : SampleMedia::WebM, file, error))
            return fail(res, error);
        if (!SendFile(res, file, mp4 ? "video/mp4" : "video/webm"))
            fail(res, "cannot read " + file.string());
    });
    server.Get(R"(/web/hls/(index\.m3u8|seg[0-9]{3}\.ts))", [media, fail](const httplib::Request& req,
                                                                          httplib::Response& res) {
        std::filesystem::path folder;
        std::string error;
        if (!media(SampleMedia::Hls, folder, error))
            return fail(res, error);
        const std::string name = req.matches[1].str();
        SendStreamFile(res, folder, name, name == "index.m3u8" ? "application/vnd.apple.mpegurl" : "video/mp2t");
    });
    server.Get(R"(/web/dash/(manifest\.mpd|(init|chunk)-stream[0-9]+(-[0-9]{5})?\.m4s))",
               [media, fail](const httplib::Request& req, httplib::Response& res) {
                   std::filesystem::path folder;
                   std::string error;
                   if (!media(SampleMedia::Dash, folder, error))
                       return fail(res, error);
                   const std::string name = req.matches[1].str();
                   SendStreamFile(res, folder, name, name == "manifest.mpd" ? "application/dash+xml" : "video/iso.segment");
               });
}
