// The CDN imitation over loopback: a page sets its cookies and names a signed address; the
// media answer only a browser-like request of the page's session, redirect in every relative
// form, expire, drip; the server's log shows what each request sent.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/sample-sites/sample_server_suite.h"
#include "tools/sample-sites/sample_site_server.h"

namespace {

const char* const kBrowser =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 Chrome/102.0 Safari/537.36";

// What a browser holds after loading a page.
struct Visit {
    std::string page;     // the page's address
    std::string session;  // "cdn_session=<value>"
    CdnPageParts parts;
    std::string Cookies() const { return session + "; " + parts.playerCookie; }
};

class SampleCdn : public SampleServerSuite {
protected:
    void TearDown() override { server->Cdn().SetLifetime(std::chrono::seconds(60)); }

    static Visit Load(const CdnMode& mode, const std::string& query = "")
    {
        Visit visit;
        visit.page = server->BaseUrl() + mode.page + query;
        httplib::Result res = Get(mode.page + query);
        EXPECT_TRUE(res && res->status == 200) << mode.page;
        if (!res)
            return visit;
        const std::string setCookie = res->get_header_value("Set-Cookie");
        visit.session = setCookie.substr(0, setCookie.find(';'));
        visit.parts = ReadCdnPage(res->body);
        return visit;
    }
    // The headers a browser sends for the page's video.
    static httplib::Headers Browser(const Visit& visit)
    {
        return {{"User-Agent", kBrowser}, {"Referer", visit.page}, {"Cookie", visit.Cookies()}};
    }
    static std::string ClipBytes()
    {
        httplib::Result res = Get("/web/media/clip.mp4");
        return res ? res->body : std::string();
    }
};

const CdnMode& Mode(const char* name)
{
    for (const CdnMode& mode : kCdnModes)
        if (std::string(mode.name) == name)
            return mode;
    ADD_FAILURE() << "no mode " << name;
    return kCdnModes[0];
}

}  // namespace

TEST_F(SampleCdn, PagesSetBothCookiesAndNameAFreshSignedAddress)
{
    httplib::Result index = Get(kCdnIndexPath);
    ASSERT_TRUE(index);
    for (const CdnMode& mode : kCdnModes) {
        SCOPED_TRACE(mode.name);
        EXPECT_NE(index->body.find(std::string("href=\"") + mode.page + "\""), std::string::npos);
        EXPECT_EQ(FindCdnMode(mode.page), &mode);

        httplib::Result res = Get(mode.page);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(res->body.find(std::string("<title>") + mode.title + "</title>"), std::string::npos);
        const std::string setCookie = res->get_header_value("Set-Cookie");
        EXPECT_TRUE(setCookie.starts_with(std::string(kCdnSessionCookie) + "=")) << setCookie;
        EXPECT_NE(setCookie.find("; Path=/; HttpOnly"), std::string::npos) << setCookie;
        // The player cookie is set by the page's script, before the player gets its address.
        const std::size_t script = res->body.find("document.cookie = \"" + std::string(kCdnPlayerCookie) + "=");
        const std::size_t player = res->body.find(mode.scriptSetsSource ? ".src = \"" : "<video id=\"player\" src=\"");
        EXPECT_LT(script, player);
        const CdnPageParts parts = ReadCdnPage(res->body);
        EXPECT_TRUE(parts.playerCookie.starts_with(std::string(kCdnPlayerCookie) + "=")) << parts.playerCookie;
        EXPECT_TRUE(parts.address.starts_with(std::string(mode.player) + "?exp=")) << parts.address;
        EXPECT_NE(parts.address.find(mode.redirect == CdnRedirect::None ? "&sig=" : "&token="), std::string::npos);
    }
    // A <video src> attribute holds the address with its "&" escaped.
    EXPECT_NE(Get(Mode("direct").page)->body.find("?exp="), std::string::npos);
    EXPECT_NE(Get(Mode("direct").page)->body.find("&amp;sig="), std::string::npos);
    EXPECT_EQ(Get("/cdn/nothing")->status, 404);
}

TEST_F(SampleCdn, MediaAnswersOnlyABrowserOfThePagesSession)
{
    const Visit visit = Load(Mode("direct"));
    const Visit other = Load(Mode("direct"));  // another visitor: another session
    ASSERT_NE(visit.session, other.session);
    const std::string clip = ClipBytes();
    ASSERT_GT(clip.size(), 10000u);
    const std::string base = server->BaseUrl();
    struct Case {
        const char* name;
        httplib::Headers headers;
        int status;
        const char* reason;
    } cases[] = {
        {"a browser", Browser(visit), 206, ""},
        {"no User-Agent of ours", {{"Referer", visit.page}, {"Cookie", visit.Cookies()}}, 403, kCdnRefusedUserAgent},
        {"curl", {{"User-Agent", "curl/7.88.1"}, {"Referer", visit.page}, {"Cookie", visit.Cookies()}}, 403,
         kCdnRefusedUserAgent},
        {"Tovalin", {{"User-Agent", "Tovalin"}, {"Referer", visit.page}, {"Cookie", visit.Cookies()}}, 403,
         kCdnRefusedUserAgent},
        {"Mozilla naming Tovalin", {{"User-Agent", "Mozilla/5.0 Tovalin/1.0"}, {"Referer", visit.page},
          {"Cookie", visit.Cookies()}}, 403, kCdnRefusedUserAgent},
        {"no Referer", {{"User-Agent", kBrowser}, {"Cookie", visit.Cookies()}}, 403, kCdnRefusedReferer},
        {"Referer outside /cdn/", {{"User-Agent", kBrowser}, {"Referer", base + "/web/video"},
          {"Cookie", visit.Cookies()}}, 403, kCdnRefusedReferer},
        {"Referer of another host", {{"User-Agent", kBrowser}, {"Referer", "http://example.test/cdn/direct"},
          {"Cookie", visit.Cookies()}}, 403, kCdnRefusedReferer},
        {"no cookie", {{"User-Agent", kBrowser}, {"Referer", visit.page}}, 403, kCdnRefusedSession},
        {"forged session", {{"User-Agent", kBrowser}, {"Referer", visit.page},
          {"Cookie", "cdn_session=1234.5678; " + visit.parts.playerCookie}}, 403, kCdnRefusedSession},
        {"session cookie only", {{"User-Agent", kBrowser}, {"Referer", visit.page}, {"Cookie", visit.session}}, 403,
         kCdnRefusedPlayerCookie},
        {"player cookie of another session", {{"User-Agent", kBrowser}, {"Referer", visit.page},
          {"Cookie", visit.session + "; " + other.parts.playerCookie}}, 403, kCdnRefusedPlayerCookie},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->ClearRequests();
        server->Cdn().ClearAnswers();
        c.headers.emplace("Range", "bytes=100-199");
        httplib::Result res = Get(visit.parts.address, c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.status == 206) {
            EXPECT_EQ(res->get_header_value("Content-Type"), "video/mp4");
            EXPECT_EQ(res->get_header_value("Content-Range"), "bytes 100-199/" + std::to_string(clip.size()));
            EXPECT_FALSE(res->get_header_value("ETag").empty());
            EXPECT_EQ(res->body, clip.substr(100, 100));
        } else {
            EXPECT_EQ(res->body, std::string("refused: ") + c.reason + "\n");
        }
        const std::vector<CdnAnswer> answers = server->Cdn().Answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].target, visit.parts.address);
        EXPECT_EQ(answers[0].status, c.status);
        EXPECT_EQ(answers[0].reason, c.reason);
        // The log shows what the request sent.
        const std::vector<sample_sites::LoggedRequest> logged = server->LoggedRequests();
        ASSERT_EQ(logged.size(), 1u);
        for (const char* header : {"User-Agent", "Referer", "Cookie", "Range"}) {
            auto sent = c.headers.find(header);
            if (sent != c.headers.end()) {
                EXPECT_EQ(logged[0].Header(header), sent->second) << header;
            }
        }
    }
    // A resumed download whose validator still matches goes on; one that does not gets it all.
    httplib::Headers headers = Browser(visit);
    headers.emplace("Range", "bytes=1000-");
    const std::string etag = Get(visit.parts.address, Browser(visit))->get_header_value("ETag");
    headers.emplace("If-Range", etag);
    EXPECT_EQ(Get(visit.parts.address, headers)->body, clip.substr(1000));
    headers.find("If-Range")->second = "\"old\"";
    EXPECT_EQ(Get(visit.parts.address, headers)->status, 200);
    // A signature of another path or another time is refused.
    std::string moved = visit.parts.address;
    moved.replace(0, std::string(Mode("direct").player).size(), Mode("gone").player);
    std::string later = visit.parts.address;
    later.insert(later.find("exp=") + 4, "1");
    for (const std::string& forged : {moved, later}) {
        httplib::Result res = Get(forged, Browser(visit));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403) << forged;
        EXPECT_EQ(res->body, std::string("refused: ") + kCdnRefusedSignature + "\n");
    }
}

TEST_F(SampleCdn, RedirectsInEveryRelativeForm)
{
    const std::string host = server->HostPort();
    const std::string clip = ClipBytes();
    struct Case {
        const char* mode;
        std::string location;  // the Location before its query
        const char* resolved;  // the path it resolves to
    } cases[] = {
        {"path", "/cdn/signed/path.mp4", "/cdn/signed/path.mp4"},
        {"relative", "../signed/relative.mp4", "/cdn/signed/relative.mp4"},
        {"scheme-relative", "//" + host + "/cdn/signed/scheme-relative.mp4", "/cdn/signed/scheme-relative.mp4"},
        {"query", "", "/cdn/media/query.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const CdnMode& mode = Mode(c.mode);
        EXPECT_EQ(CdnLocationPath(mode, host), c.location);
        const Visit visit = Load(mode);
        httplib::Result res = Get(visit.parts.address, Browser(visit));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, mode.redirectStatus);
        const std::string location = res->get_header_value("Location");
        const std::string exp = visit.parts.address.substr(visit.parts.address.find("?exp="));
        const std::string expected = c.location + exp.substr(0, exp.find('&')) + "&sig=";
        EXPECT_TRUE(location.starts_with(expected)) << location;
        EXPECT_EQ(server->Cdn().Answers().back().location, location);

        const std::string resolved = c.resolved + location.substr(location.find('?'));
        EXPECT_EQ(Get(resolved, Browser(visit))->body, clip);
        // The signed address wants the page's session as well.
        EXPECT_EQ(Get(resolved, {{"User-Agent", kBrowser}, {"Referer", visit.page}})->status, 403);
    }
    EXPECT_EQ(CdnLocationPath(Mode("direct"), host), "");
}

TEST_F(SampleCdn, ExpiredAddressesAreRefusedUntilThePageIsLoadedAgain)
{
    struct Case {
        const char* mode;
        int status;
        const char* body;
    } cases[] = {
        {"direct", 403, "refused: expired\n"},
        {"gone", 410, "gone: expired\n"},
        {"path", 403, "refused: expired\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const CdnMode& mode = Mode(c.mode);
        // A page asked for a lifetime of 0 s names an address that is dead at once.
        Visit visit = Load(mode, "?ttl=0");
        httplib::Result res = Get(visit.parts.address, Browser(visit));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);

        // Addresses issued before ExpireAddresses die; the page then names a fresh one.
        visit = Load(mode);
        const int working = mode.redirect == CdnRedirect::None ? 200 : mode.redirectStatus;
        EXPECT_EQ(Get(visit.parts.address, Browser(visit))->status, working);
        server->Cdn().ExpireAddresses();
        EXPECT_EQ(Get(visit.parts.address, Browser(visit))->status, c.status);
        const Visit again = Load(mode);
        EXPECT_NE(again.parts.address, visit.parts.address);
        EXPECT_EQ(Get(again.parts.address, Browser(again))->status, working);
    }
    // The server's lifetime counts for every page.
    server->Cdn().SetLifetime(std::chrono::seconds(0));
    EXPECT_EQ(server->Cdn().Lifetime(), std::chrono::seconds(0));
    const Visit visit = Load(Mode("direct"));
    EXPECT_EQ(Get(visit.parts.address, Browser(visit))->status, 403);
}

TEST_F(SampleCdn, DripAfterTheFirstBytesAndExtensionlessAddress)
{
    const std::string clip = ClipBytes();
    const Visit drip = Load(Mode("drip"));
    // From byte 0: the first bytes at once, then one at a time.
    std::vector<std::size_t> pieces;
    std::size_t received = 0;
    httplib::Client client("127.0.0.1", server->port());
    client.set_read_timeout(30, 0);
    client.Get(drip.parts.address.c_str(), Browser(drip), [&](const char*, std::size_t length) {
        pieces.push_back(length);
        received += length;
        return received < kCdnDripAfter + 2;
    });
    EXPECT_EQ(received, kCdnDripAfter + 2);
    ASSERT_GE(pieces.size(), 3u);
    EXPECT_EQ(pieces[pieces.size() - 1], 1u);
    EXPECT_EQ(pieces[pieces.size() - 2], 1u);
    // A resumed request goes on at full speed.
    httplib::Headers headers = Browser(drip);
    headers.emplace("Range", "bytes=" + std::to_string(kCdnDripAfter) + "-");
    EXPECT_EQ(Get(drip.parts.address, headers)->body, clip.substr(kCdnDripAfter));

    const Visit noext = Load(Mode("noext"));
    EXPECT_EQ(noext.parts.address.find(".mp4"), std::string::npos);
    httplib::Result res = Get(noext.parts.address, Browser(noext));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "video/mp4");
    EXPECT_EQ(res->body, clip);
}

TEST_F(SampleCdn, HlsPlaylistNamesEachSegmentSigned)
{
    const CdnMode& mode = Mode("hls");
    const Visit visit = Load(mode);
    httplib::Result playlist = Get(visit.parts.address, Browser(visit));
    ASSERT_TRUE(playlist);
    ASSERT_EQ(playlist->status, 200);
    EXPECT_EQ(playlist->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
    const std::string exp = visit.parts.address.substr(visit.parts.address.find("?exp="));
    std::vector<std::string> segments;
    std::istringstream lines(playlist->body);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            segments.push_back(line);
    ASSERT_GE(segments.size(), 2u);
    for (const std::string& segment : segments) {
        SCOPED_TRACE(segment);
        EXPECT_TRUE(segment.starts_with("seg")) << segment;
        EXPECT_NE(segment.find(exp.substr(0, exp.find('&')) + "&sig="), std::string::npos);
        const std::string address = "/cdn/signed/hls/" + segment;
        httplib::Result res = Get(address, Browser(visit));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "video/mp2t");
        EXPECT_EQ(res->body.substr(0, 1), "G");  // an MPEG-TS sync byte
        EXPECT_EQ(Get(address, {{"User-Agent", kBrowser}, {"Referer", visit.page}})->status, 403);
    }
    // A segment's signature holds for that segment only, and dies with the playlist's.
    const std::string first = "/cdn/signed/hls/" + segments[0];
    const std::string swapped = "/cdn/signed/hls/" + segments[1].substr(0, segments[1].find('?')) +
                                segments[0].substr(segments[0].find('?'));
    EXPECT_EQ(Get(swapped, Browser(visit))->body, std::string("refused: ") + kCdnRefusedSignature + "\n");
    server->Cdn().ExpireAddresses();
    EXPECT_EQ(Get(first, Browser(visit))->body, std::string("refused: ") + kCdnRefusedExpired + "\n");
}
