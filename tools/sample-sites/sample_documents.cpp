#include "tools/sample-sites/sample_documents.h"

#include <iconv.h>

#include <cerrno>

namespace {

const char* const kEucKrHtml = "text/html; charset=euc-kr";
const char* const kUtf8Html = "text/html; charset=utf-8";

// A page of one of the Korean services, declared and sent as EUC-KR.
SampleDocument KoreanPage(std::string_view title, std::string_view body)
{
    std::string page = "<!DOCTYPE html>\n<html>\n<head>\n"
                       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">\n"
                       "<title>";
    page += EscapeMarkup(title);
    page += "</title>\n</head>\n<body>\n";
    page += body;
    page += "</body>\n</html>\n";
    return {Utf8ToEucKr(page), kEucKrHtml};
}

std::string VideoHeading(const SampleVideo& video)
{
    return "<h1 class=\"video-title\">" + EscapeMarkup(video.title) + "</h1>\n";
}

// The query of the YouTube video-file address, which is also the query of the page's
// full-screen link: "video_id=<id>&...".
std::string YouTubeLinkQuery(const SampleVideo& video)
{
    if (video.sampleCase == SampleCase::TitleBeyondWindow) {
        std::string related;
        for (int i = 0; i < 30; ++i)
            related += "rL" + std::to_string(100000000 + i) + ",";
        return std::string("video_id=") + video.id + "&l=60&t=OEgsToPDskKw1Lw9bXqvHm1cP0cbZ6vC" +
               "&rel=" + related + "&fs=1";
    }
    std::string_view path = video.flvPath;
    std::size_t query = path.find('?');
    return std::string(query == std::string_view::npos ? std::string_view() : path.substr(query + 1));
}

std::string MNCastPlayerMarkup(const SampleVideo& video)
{
    const std::string ref = std::string("/mncast/MNCastPlayer.swf?movieID=") + video.id +
                            "&amp;autoPlay=true&amp;skin=basic";
    return "<object id=\"MNCastPlayer\" width=\"400\" height=\"330\">\n"
           "<param name=\"movie\" value=\"" + ref + "\">\n"
           "<param name=\"allowFullScreen\" value=\"true\">\n"
           "<embed src=\"" + ref + "\" width=\"400\" height=\"330\" "
           "type=\"application/x-shockwave-flash\" allowfullscreen=\"true\">\n"
           "</object>\n";
}

std::string MNCastFrame(const SampleVideo& video, const char* frameName)
{
    return std::string("<iframe name=\"") + frameName + "\" src=\"/mncast/player/" + video.id +
           "\" width=\"420\" height=\"350\" frameborder=\"0\" scrolling=\"no\"></iframe>\n";
}

std::string XmlDeclaration(const char* encoding)
{
    return std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>\n";
}

// An address of the sample server for a path, with "&" written as "&amp;" as in XML.
std::string XmlAddress(std::string_view hostPort, std::string_view path)
{
    return EscapeMarkup(std::string("http://").append(hostPort).append(path));
}

}  // namespace

const SampleVideo* FindSampleVideo(SampleService service, std::string_view id)
{
    for (const SampleVideo& video : kSampleVideos)
        if (video.service == service && id == video.id)
            return &video;
    return nullptr;
}

std::string Utf8ToEucKr(std::string_view utf8)
{
    iconv_t cd = iconv_open("CP949", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(utf8);
    std::string out;
    char buffer[1024];
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // Skip the one character that has no EUC-KR form (or a broken byte).
            out += '?';
            std::size_t skip = 1;
            while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
                ++skip;
            in += skip;
            inLeft -= skip;
        }
    }
    iconv_close(cd);
    return out;
}

std::string EscapeMarkup(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

SampleDocument SampleIndexPage()
{
    // The top markup holds no "flv" and no full-screen link, so the Daum and YouTube homes
    // resolve nothing; the frame makes the MNCast home resolve its first sample.
    std::string body = "<h1>샘플 동영상 서비스</h1>\n"
                       "<p>MNCast 오늘의 캐스트</p>\n" +
                       MNCastFrame(MNCastHomeVideo(), "mainCastFrame");
    SampleService current = SampleService::MNCast;
    bool open = false;
    for (const SampleVideo& video : kSampleVideos) {
        if (!open || video.service != current) {
            if (open)
                body += "</ul>\n";
            current = video.service;
            body += std::string("<h2>") + SampleServiceName(current) + "</h2>\n<ul>\n";
            open = true;
        }
        body += "<li><a href=\"" + EscapeMarkup(video.pagePath) + "\">" +
                EscapeMarkup(video.title) + "</a></li>\n";
    }
    if (open)
        body += "</ul>\n";
    return KoreanPage("샘플 동영상 서비스", body);
}

SampleDocument MNCastCastPage(const SampleVideo& video)
{
    std::string body = VideoHeading(video);
    switch (video.sampleCase) {
    case SampleCase::FrameNameCapitals:
        body += MNCastFrame(video, "MAINCASTFRAME");
        break;
    case SampleCase::IdOutsideFrame:
        // The player stands in the top page; the only frame is an advertisement.
        body += MNCastPlayerMarkup(video);
        body += "<iframe name=\"adFrame\" src=\"/mncast/ad\" width=\"200\" height=\"60\"></iframe>\n";
        break;
    default:
        body += MNCastFrame(video, "mainCastFrame");
    }
    body += "<p class=\"desc\">MNCast 캐스트 " + std::string(video.id) + "</p>\n";
    return KoreanPage(std::string("MNCast - ") + video.title, body);
}

SampleDocument MNCastPlayerPage(const SampleVideo& video)
{
    return KoreanPage("MNCast Player", MNCastPlayerMarkup(video));
}

SampleDocument MNCastInfoDocument(const SampleVideo& video, std::string_view hostPort)
{
    // Each element on a line of its own; the title is written as the service wrote it,
    // without entities (the program reads the lines as they are).
    std::string doc = XmlDeclaration("utf-8");
    doc += "<movieInfo>\n";
    doc += std::string("\t<movieID>") + video.id + "</movieID>\n";
    doc += std::string("\t<title>") + video.title + "</title>\n";
    std::string_view flv = video.flvPath;
    if (!flv.empty()) {
        // The service gives the address without its ".flv", which the program appends.
        if (flv.ends_with(".flv"))
            flv.remove_suffix(4);
        doc += "\t<url>" + XmlAddress(hostPort, flv) + "</url>\n";
    }
    doc += std::string("\t<thumb>") + XmlAddress(hostPort, "/mncast/thumb/") + video.id +
           ".jpg</thumb>\n";
    doc += "\t<playTime>3</playTime>\n";
    doc += "</movieInfo>\n";
    return {doc, "text/xml; charset=utf-8"};
}

SampleDocument DaumVideoPage(const SampleVideo& video)
{
    // The first "flv" of the markup is followed directly by the video id and a double quote.
    std::string body = VideoHeading(video);
    body += "<div id=\"playerWrap\">\n"
            "<embed id=\"DaumVodPlayer\" src=\"/daum/player/flv" + std::string(video.id) +
            "\" width=\"502\" height=\"399\" type=\"application/x-shockwave-flash\" "
            "allowfullscreen=\"true\">\n</div>\n"
            "<p class=\"desc\">Daum tv팟</p>\n";
    return KoreanPage(std::string("Daum tv팟 - ") + video.title, body);
}

SampleDocument DaumLocationDocument(const SampleVideo& video, std::string_view hostPort)
{
    std::string doc = XmlDeclaration("utf-8");
    doc += "<Result>\n";
    if (video.sampleCase == SampleCase::NoLocation) {
        doc += "<Error code=\"404\" message=\"movie not found\" />\n";
    } else {
        const std::string second =
            std::string("/daum/location/MovieLocation.do?vid=") + video.id + "&profile=MAIN";
        doc += "<MovieLocation url=\"" + XmlAddress(hostPort, second) + "\" />\n";
    }
    doc += "</Result>\n";
    return {doc, "text/xml; charset=utf-8"};
}

SampleDocument DaumFileLocationDocument(const SampleVideo& video, std::string_view hostPort)
{
    std::string doc = XmlDeclaration("utf-8");
    doc += "<Result>\n";
    doc += "<MovieLocation url=\"" + XmlAddress(hostPort, video.flvPath) + "\" />\n";
    doc += "</Result>\n";
    return {doc, "text/xml; charset=utf-8"};
}

SampleDocument AnduVideoPage(const SampleVideo& video)
{
    std::string body = VideoHeading(video);
    body += "<div id=\"anduPlayer\">\n"
            "<embed src=\"/andu/AnduPlayer.swf?conkey=" + std::string(video.id) +
            "\" width=\"480\" height=\"380\" type=\"application/x-shockwave-flash\">\n</div>\n"
            "<p class=\"desc\">안두 콘텐츠</p>\n";
    return KoreanPage(std::string("Andu - ") + video.title, body);
}

SampleDocument AnduContentDocument(const SampleVideo& video, std::string_view hostPort)
{
    // "Info" comes first and "PlayList" second, as the service wrote them.
    std::string doc = XmlDeclaration("euc-kr");
    doc += "<Content>\n";
    doc += "    <Info>\n";
    doc += std::string("        <ConKey>") + video.id + "</ConKey>\n";
    doc += "        <Title>" + EscapeMarkup(video.title) + "</Title>\n";
    doc += "        <Singer>안두</Singer>\n";
    doc += "    </Info>\n";
    if (*video.flvPath != '\0') {
        doc += "    <PlayList>\n";
        doc += "        <List>" + XmlAddress(hostPort, video.flvPath) + "</List>\n";
        doc += "    </PlayList>\n";
    }
    doc += "</Content>\n";
    return {Utf8ToEucKr(doc), "text/xml; charset=euc-kr"};
}

SampleDocument YouTubeWatchPage(const SampleVideo& video)
{
    // The script holds the full-screen link; its string ends in "&title=" and the title
    // follows as a quoted string of its own.
    const std::string id = video.id;
    std::string page = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>YouTube - ";
    page += EscapeMarkup(video.title);
    page += "</title>\n</head>\n<body>\n";
    page += VideoHeading(video);
    page += "<div id=\"watch-player-div\">\n"
            "<embed src=\"/player2.swf?video_id=" + id + "\" width=\"425\" height=\"355\" "
            "type=\"application/x-shockwave-flash\">\n</div>\n";
    page += "<script type=\"text/javascript\">\n"
            "var fullscreenUrl = \"/watch_fullscreen?" + YouTubeLinkQuery(video) +
            "&title=\" + \"" + video.title + "\";\n"
            "function goFullscreen() { window.open(fullscreenUrl, \"FullscreenPlayer\", "
            "\"width=640,height=480\"); }\n"
            "</script>\n";
    page += "<p><a href=\"#\" onclick=\"goFullscreen(); return false;\">전체 화면으로 보기</a></p>\n";
    page += "</body>\n</html>\n";
    return {page, kUtf8Html};
}

SampleDocument YouTubeFullScreenPage(const SampleVideo& video)
{
    std::string page = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>YouTube - ";
    page += EscapeMarkup(video.title);
    page += "</title>\n</head>\n<body style=\"margin:0;background:#000\">\n"
            "<embed src=\"/player2.swf?video_id=" + std::string(video.id) + "&amp;fs=1\" "
            "width=\"100%\" height=\"100%\" type=\"application/x-shockwave-flash\">\n"
            "</body>\n</html>\n";
    return {page, kUtf8Html};
}
