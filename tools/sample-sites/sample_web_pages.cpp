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

std::string SamplePage(const WebSample& sample, const std::string& host)
{
    const std::string path = sample.path;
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
        return Page(sample.title, "",
                    "<video controls width=\"320\" height=\"240\">\n"
                    "<source src=\"/web/hls/index.m3u8\" type=\"application/vnd.apple.mpegurl\">\n</video>\n");
    if (path == "/web/hls-player")
        return Page(sample.title, "",
                    std::string(kBlobPlayer) +
                        "fetch('/web/hls/index.m3u8').then(function (r) { return r.text(); }).then(attach);\n"
                        "</script>\n");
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

}  // namespace

std::string HtmlPage(const std::string& title, const std::string& head, const std::string& body)
{
    return Page(title, head, body);
}

std::filesystem::path WebMediaFile(const std::filesystem::path& mediaFolder, std::mutex& makeLock, SampleMedia kind,
                                   std::string& error)
{
    const char* name = kind == SampleMedia::Mp4 ? "clip.mp4" : kind == SampleMedia::WebM ? "clip.webm" : "hls";
    std::lock_guard<std::mutex> lock(makeLock);
    const std::filesystem::path made = mediaFolder / "web" / name;
    std::error_code ec;
    if (std::filesystem::exists(made, ec))
        return made;
    std::filesystem::create_directories(made.parent_path(), ec);
    return MakeSampleMedia(made, kind, error) ? made : std::filesystem::path();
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
    server.Get(R"(/web/media/clip\.(mp4|webm))", [media, fail](const httplib::Request& req, httplib::Response& res) {
        const bool mp4 = req.matches[1].str() == "mp4";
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
        const bool playlist = name == "index.m3u8";
        if (!SendFile(res, folder / name, playlist ? "application/vnd.apple.mpegurl" : "video/mp2t")) {
            res.status = 404;
            res.set_content("Not Found\n", "text/plain");
        }
    });
}
