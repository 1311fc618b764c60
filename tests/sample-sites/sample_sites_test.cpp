// The sample services over loopback: each service's pages and documents carry the markers,
// lines and elements its page object reads, and lead to the video address and title the
// sample table promises; clips come with Content-Length; the program serves and stops.
#include <gtest/gtest.h>
#include <httplib.h>
#include <iconv.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/sample-sites/sample_server_suite.h"
#include "tools/sample-sites/sample_documents.h"
#include "tools/sample-sites/sample_site_server.h"

extern char** environ;

namespace {

std::string Convert(const std::string& text, const char* from, const char* to)
{
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    EXPECT_NE(rc, static_cast<std::size_t>(-1)) << "not convertible: " << text;
    out.resize(out.size() - outLeft);
    return out;
}

bool IsAscii(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The first line holding `marker`, or empty text.
std::string LineWith(const std::string& doc, std::string_view marker)
{
    std::istringstream in(doc);
    std::string line;
    while (std::getline(in, line))
        if (line.find(marker) != std::string::npos)
            return line;
    return {};
}

// The text between "<tag>" and "</tag>" on a line, or empty text.
std::string ElementText(const std::string& line, const std::string& tag)
{
    std::size_t open = line.find("<" + tag + ">");
    std::size_t close = line.find("</" + tag + ">");
    if (open == std::string::npos || close == std::string::npos)
        return {};
    open += tag.size() + 2;
    return line.substr(open, close - open);
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class SampleSites : public SampleServerSuite {
protected:
    static std::string Body(const std::string& target, const char* contentType = nullptr)
    {
        httplib::Result res = Get(target);
        if (!res || res->status != 200) {
            ADD_FAILURE() << "GET " << target << " failed";
            return {};
        }
        if (contentType) {
            EXPECT_EQ(res->get_header_value("Content-Type"), contentType) << target;
        }
        return res->body;
    }
};

}  // namespace

TEST(SampleTable, CoversEachServiceWithKoreanAndFileNameTitles)
{
    for (SampleService service : {SampleService::MNCast, SampleService::Daum,
                                  SampleService::Andu, SampleService::YouTube}) {
        int withVideo = 0, korean = 0, fileNameRules = 0;
        for (const SampleVideo& video : kSampleVideos) {
            if (video.service != service || *video.flvPath == '\0')
                continue;
            ++withVideo;
            std::string_view title = video.title;
            korean += !IsAscii(title);
            fileNameRules += title.find_first_of(":?*\"<>|") != std::string_view::npos ||
                             title.ends_with(".");
        }
        SCOPED_TRACE(SampleServiceName(service));
        EXPECT_GE(withVideo, 2);
        EXPECT_GE(korean, 1);
        EXPECT_GE(fileNameRules, 1);
    }
    for (const SampleVideo& video : kSampleVideos) {
        SCOPED_TRACE(video.pagePath);
        EXPECT_EQ(FindSampleVideo(video.service, video.id), &video) << "ids must be unique";
        // Titles go into EUC-KR pages and documents: every character must have a form there.
        EXPECT_EQ(Convert(Convert(video.title, "UTF-8", "CP949"), "CP949", "UTF-8"), video.title);
        if (video.service == SampleService::Daum) {
            EXPECT_STREQ(video.expectedTitle, "") << "the Daum page supplies no title";
        }
        if (video.service == SampleService::YouTube) {  // the title is a quoted script string
            EXPECT_EQ(std::string_view(video.title).find_first_of("\"\\"), std::string_view::npos);
        }
    }
}

TEST_F(SampleSites, IndexIsEveryHomeAndShowsTheMNCastFrame)
{
    httplib::Result res = Get(kSampleIndexPath);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=euc-kr");
    const std::string& page = res->body;
    EXPECT_NE(page.find("charset=euc-kr"), std::string::npos);
    EXPECT_NE(page.find(std::string("<iframe name=\"mainCastFrame\" src=\"/mncast/player/") +
                        MNCastHomeVideo().id + "\""),
              std::string::npos);
    // The Daum and YouTube rules must find nothing on the home page.
    EXPECT_EQ(page.find("flv"), std::string::npos);
    EXPECT_EQ(page.find("/watch_fullscreen?video_id="), std::string::npos);
    for (const SampleVideo& video : kSampleVideos)
        EXPECT_NE(page.find(EscapeMarkup(video.pagePath)), std::string::npos) << video.pagePath;
    EXPECT_NE(Convert(page, "CP949", "UTF-8").find(kSampleVideos[0].title), std::string::npos);
}

TEST_F(SampleSites, MNCastFrameAndInformationDocument)
{
    for (const SampleVideo& video : kSampleVideos) {
        if (video.service != SampleService::MNCast)
            continue;
        SCOPED_TRACE(video.pagePath);
        const std::string top = Body(video.pagePath, "text/html; charset=euc-kr");
        const std::string player = Body(std::string("/mncast/player/") + video.id);
        const std::string marker = std::string("swf?movieID=") + video.id;
        // The id stops at a non-digit right after it.
        std::size_t at = player.find(marker);
        ASSERT_NE(at, std::string::npos);
        EXPECT_FALSE(std::isdigit(static_cast<unsigned char>(player[at + marker.size()])));
        switch (video.sampleCase) {
        case SampleCase::FrameNameCapitals:
            EXPECT_NE(top.find("name=\"MAINCASTFRAME\""), std::string::npos);
            break;
        case SampleCase::IdOutsideFrame:
            EXPECT_NE(top.find(marker), std::string::npos);
            EXPECT_EQ(top.find("name=\"mainCastFrame\""), std::string::npos);
            EXPECT_EQ(top.find("name=\"MAINCASTFRAME\""), std::string::npos);
            break;
        default:
            EXPECT_NE(top.find("name=\"mainCastFrame\" src=\"/mncast/player/" + std::string(video.id)),
                      std::string::npos);
            EXPECT_EQ(top.find("swf?movieID="), std::string::npos) << "only the frame names it";
        }

        const std::string info =
            Body(std::string("/_MovieInfo_/_MovieInfoXML_Tag_.asp?movieID=") + video.id,
                 "text/xml; charset=utf-8");
        EXPECT_EQ(ElementText(LineWith(info, "<title>"), "title"), video.title);
        const std::string url = ElementText(LineWith(info, "<url>"), "url");
        EXPECT_EQ(url.empty() ? url : url + ".flv", ExpectedFlvUrl(video, server->HostPort()));
    }
    EXPECT_EQ(Get("/_MovieInfo_/_MovieInfoXML_Tag_.asp?movieID=999")->status, 404);
}

TEST_F(SampleSites, DaumIdAndTwoLocationDocuments)
{
    for (const SampleVideo& video : kSampleVideos) {
        if (video.service != SampleService::Daum)
            continue;
        SCOPED_TRACE(video.pagePath);
        const std::string page = Body(video.pagePath, "text/html; charset=euc-kr");
        std::size_t at = page.find("flv");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(page.substr(at + 3, std::strlen(video.id) + 1), std::string(video.id) + "\"");

        std::string address = std::string("/viewer/MovieLocation.do?vid=") + video.id;
        for (int document = 0; document < 2; ++document) {
            const std::string line = LineWith(Body(address), "<MovieLocation");
            if (video.sampleCase == SampleCase::NoLocation) {
                EXPECT_EQ(line, "");
                break;
            }
            std::size_t first = line.find('"'), last = line.rfind('"');
            ASSERT_LT(first, last);
            const std::string value = line.substr(first + 1, last - first - 1);
            EXPECT_NE(value.find("&amp;"), std::string::npos) << "both documents escape their '&'";
            address = ReplaceAll(value, "&amp;", "&");
        }
        if (video.sampleCase != SampleCase::NoLocation) {
            EXPECT_EQ(address, ExpectedFlvUrl(video, server->HostPort()));
        }
    }
    // The second document answers only the address the first one gave, "&amp;" undone.
    EXPECT_EQ(Get("/daum/location/MovieLocation.do?vid=dm7Xjm9nzVBl0&amp;profile=MAIN")->status, 404);
}

TEST_F(SampleSites, AnduContentDocumentIsEucKrXml)
{
    for (const SampleVideo& video : kSampleVideos) {
        if (video.service != SampleService::Andu)
            continue;
        SCOPED_TRACE(video.pagePath);
        EXPECT_NE(std::string_view(video.pagePath).find(std::string("conkey=") + video.id),
                  std::string_view::npos);
        Body(video.pagePath, "text/html; charset=euc-kr");

        const std::string doc = Body(std::string("/pub/getconxml.asp?conkey=") + video.id,
                                     "text/xml; charset=euc-kr");
        TiXmlDocument xml;
        xml.Parse(doc.c_str(), nullptr, TIXML_ENCODING_LEGACY);
        ASSERT_FALSE(xml.Error()) << xml.ErrorDesc();
        TiXmlDeclaration* decl = xml.FirstChild()->ToDeclaration();
        ASSERT_TRUE(decl);
        EXPECT_STREQ(decl->Encoding(), "euc-kr");
        TiXmlHandle root(xml.RootElement());
        // Info comes first: the reader then finds PlayList only by its exact name.
        EXPECT_EQ(xml.RootElement()->FirstChildElement()->ValueStr(), "Info");
        TiXmlElement* title = root.FirstChild("Info").FirstChild("Title").ToElement();
        ASSERT_TRUE(title && title->GetText());
        EXPECT_EQ(Convert(title->GetText(), "CP949", "UTF-8"), video.expectedTitle);
        TiXmlElement* list = root.FirstChild("PlayList").FirstChild("List").ToElement();
        EXPECT_EQ(list && list->GetText() ? list->GetText() : "", ExpectedFlvUrl(video, server->HostPort()));
    }
}

TEST_F(SampleSites, YouTubeFullScreenLinkAndQuotedTitle)
{
    const std::string marker = "/watch_fullscreen?video_id=";
    const std::string titleMarker = "&title=\"";
    for (const SampleVideo& video : kSampleVideos) {
        if (video.service != SampleService::YouTube)
            continue;
        SCOPED_TRACE(video.pagePath);
        const std::string page = Body(video.pagePath, "text/html; charset=utf-8");
        Body(std::string("/watch_fullscreen?video_id=") + video.id, "text/html; charset=utf-8");
        std::size_t at = page.find(marker);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(page.find(marker, at + 1), std::string::npos);
        const std::string window = page.substr(at + marker.size(), 300);
        std::size_t title = window.find(titleMarker);
        if (video.sampleCase == SampleCase::TitleBeyondWindow) {
            EXPECT_EQ(title, std::string::npos);
            EXPECT_NE(page.find(titleMarker, at), std::string::npos);
            continue;
        }
        ASSERT_NE(title, std::string::npos);
        EXPECT_EQ(server->HostPort() + "/get_video?video_id=" + window.substr(0, title),
                  ExpectedFlvUrl(video, server->HostPort()));
        const std::string rest = window.substr(title + titleMarker.size());
        std::size_t open = rest.find('"'), close = rest.find('"', open + 1);
        ASSERT_NE(close, std::string::npos);
        EXPECT_EQ(rest.substr(open + 1, close - open - 1), video.expectedTitle);
    }
}

TEST_F(SampleSites, ClipsAreFlvWithContentLength)
{
    for (const SampleVideo& video : kSampleVideos) {
        if (*video.flvPath == '\0')
            continue;
        SCOPED_TRACE(video.flvPath);
        httplib::Result res = Get(video.flvPath);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "video/x-flv");
        ASSERT_TRUE(res->has_header("Content-Length"));
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
        EXPECT_GT(res->body.size(), 10000u);
        EXPECT_EQ(res->body.substr(0, 3), "FLV");
        EXPECT_EQ(std::filesystem::file_size(server->ClipFile(video)), res->body.size());
    }
    // Different samples are different clips; a wrong parameter finds none.
    EXPECT_NE(Get(kSampleVideos[0].flvPath)->body, Get(kSampleVideos[1].flvPath)->body);
    EXPECT_EQ(Get("/get_video?video_id=kR9xQz1Abc0&t=wrong")->status, 404);
    EXPECT_EQ(Get("/andu/media/AK10001.flv?sid=7&amp;q=hi")->status, 404);
}

TEST_F(SampleSites, RecordsRequestsBeforeAnswering)
{
    server->ClearRequests();
    Get("/watch?v=kR9xQz1Abc0");
    Get("/watch?v=nope");
    EXPECT_EQ(server->CountRequests("/watch?v="), 2u);
    EXPECT_EQ(server->Requests().front(), "GET /watch?v=kR9xQz1Abc0");
    EXPECT_EQ(server->CountRequests("/pub/"), 0u);
}

TEST_F(SampleSites, ServesTheFaultRoutesOnTheSamePort)
{
    httplib::Result res = Get("/fault/status/503");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
}

TEST(SampleSiteServer, FreePortsBusyPortAndCleanStop)
{
    std::filesystem::path clips;
    {
        CSampleSiteServer a, b;
        ASSERT_TRUE(a.Start());
        ASSERT_TRUE(b.Start());
        EXPECT_NE(a.port(), b.port());
        EXPECT_EQ(a.BaseUrl(), "http://127.0.0.1:" + std::to_string(a.port()));
        EXPECT_FALSE(a.Start()) << "already running";

        CSampleSiteServer c;
        std::string error;
        EXPECT_FALSE(c.Start(a.port(), &error));
        EXPECT_NE(error.find(std::to_string(a.port())), std::string::npos) << error;

        // A client with a kept-alive connection must not hold up the stop.
        httplib::Client client("127.0.0.1", a.port());
        client.set_keep_alive(true);
        ASSERT_TRUE(client.Get("/"));
        clips = a.ClipFolder();
        EXPECT_TRUE(std::filesystem::is_directory(clips));
        const int oldPort = a.port();
        a.Stop();
        a.Stop();
        EXPECT_FALSE(a.IsRunning());
        EXPECT_FALSE(httplib::Client("127.0.0.1", oldPort).Get("/")) << "nothing listens any more";
        ASSERT_TRUE(a.Start()) << "a stopped server starts again";
    }
    EXPECT_FALSE(std::filesystem::exists(clips)) << "the private clip folder goes with the server";
}

TEST(SampleSitesProgram, PrintsItsPortServesAndEndsOnSignal)
{
    const char* binaryDir = std::getenv("TOVALIN_BINARY_DIR");
    ASSERT_TRUE(binaryDir);
    const std::string program = std::string(binaryDir) + "/tools/sample-sites/sample-sites";
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    const char* argv[] = {program.c_str(), "--port", "0", "--log", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);

    FILE* stream = fdopen(out[0], "r");
    int port = 0;
    EXPECT_EQ(std::fscanf(stream, "%d", &port), 1);
    std::fclose(stream);
    if (port > 0) {
        httplib::Client client("127.0.0.1", port);
        httplib::Result res = client.Get("/watch?v=kR9xQz1Abc0", {{"Referer", "http://127.0.0.1/x"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // --log writes the request with its headers.
        FILE* log = fdopen(err[0], "r");
        char line[4096];
        bool logged = false;
        while (!logged && std::fgets(line, sizeof line, log))
            logged = std::string(line).starts_with("GET /watch?v=kR9xQz1Abc0 | User-Agent: cpp-httplib/") &&
                     std::string(line).ends_with(" | Referer: http://127.0.0.1/x\n");
        EXPECT_TRUE(logged);
        std::fclose(log);
    }
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Bad arguments are refused with a usage message.
    const char* bad[] = {program.c_str(), "--port", "http", nullptr};
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, const_cast<char**>(bad), environ), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}
