// Tables of markup, locations and document lines against the services' rules.
#include <gtest/gtest.h>

#include "sites/site_rules.h"

namespace {

SiteHosts TestHosts()
{
    SiteHosts hosts;
    hosts.mncastHost = "127.0.0.1:8080";
    hosts.daumHost = "tv.example:81";
    hosts.daumLocationHost = "flv.example:82";
    hosts.anduHost = "andu.example";
    hosts.youtubeHost = "yt.example:8443";
    return hosts;
}

struct Case {
    const char* name;
    std::string in;
    std::string out;
};

}  // namespace

TEST(GetTagValue, Table)
{
    struct TagCase {
        const char* name;
        std::string text, tag, out;
    };
    const TagCase cases[] = {
        {"blanks around value and tag", "<url> http://a/b \t</url>", "  url\r\n", "http://a/b"},
        {"text around the element", "xx<title>T</title>yy", "title", "T"},
        {"other element only", "<title>T</title>", "url", ""},
        {"closing tag missing", "<url>http://a/b", "url", ""},
        {"closing before opening is ignored", "</url><url>v</url>", "url", "v"},
        {"first opening, first closing after it", "<a>1</a><a>2</a>", "a", "1"},
        {"case-sensitive", "<URL>v</URL>", "url", ""},
        {"attributes not recognised", "<url x=\"1\">v</url>", "url", ""},
        {"empty value", "<url>   </url>", "url", ""},
        {"Korean value", "<title> 한글 제목 </title>", "title", "한글 제목"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetTagValue(c.text, c.tag), c.out) << c.name;
}

TEST(SubstrClamped, ClampsToText)
{
    EXPECT_EQ(SubstrClamped("abc", 5, 2), "");
    EXPECT_EQ(SubstrClamped("abc", 3), "");
    EXPECT_EQ(SubstrClamped("abc", 1, 30), "bc");
}

TEST(EncodeQueryValue, Table)
{
    const Case cases[] = {
        {"plain id unchanged", "ZpSPF8Zk9Mc$", "ZpSPF8Zk9Mc$"},
        {"digits unchanged", "0123456789", "0123456789"},
        {"ampersand cannot add a parameter", "1&x=2", "1%26x=2"},
        {"hash cannot start a fragment", "1#top", "1%23top"},
        {"blank and CR LF", "a b\r\nHost: x", "a%20b%0D%0AHost:%20x"},
        {"valid escape kept", "a%2Fb", "a%2Fb"},
        {"stray percent encoded", "50%z", "50%25z"},
        {"non-ASCII", "한", "%ED%95%9C"},
        {"quote and angle brackets", "\"<>", "%22%3C%3E"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeQueryValue(c.in), c.out) << c.name;
}

TEST(EncodeUnsafeUrlBytes, Table)
{
    const Case cases[] = {
        {"ordinary address unchanged", "http://h:81/a/b.flv?x=1&y=2#f", "http://h:81/a/b.flv?x=1&y=2#f"},
        {"blank, CR and LF", "http://h/a b\r\nX", "http://h/a%20b%0D%0AX"},
        {"non-ASCII", "http://h/é", "http://h/%C3%A9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeUnsafeUrlBytes(c.in), c.out) << c.name;
}

TEST(HomeUrls, UseConfiguredHostsWithPorts)
{
    const SiteHosts hosts = TestHosts();
    EXPECT_EQ(MNCastHomeUrl(hosts), "http://127.0.0.1:8080");
    EXPECT_EQ(DaumHomeUrl(hosts), "http://tv.example:81/");
    EXPECT_EQ(AnduHomeUrl(hosts), "http://andu.example/");
    EXPECT_EQ(YouTubeHomeUrl(hosts), "http://yt.example:8443/");
}

TEST(MNCastRules, MovieIdTable)
{
    const std::string digits35 = "12345678901234567890123456789012345";
    const Case cases[] = {
        {"id before ampersand", "<embed src=\"p.swf?movieID=123456&auto=1\">", "123456"},
        {"id before quote", "src='player.swf?movieID=987'", "987"},
        {"first marker wins", "a.swf?movieID=11\" b.swf?movieID=22\"", "11"},
        {"more than 30 digits cut at 30", "x.swf?movieID=" + digits35, digits35.substr(0, 30)},
        {"markup ends after the digits", "x.swf?movieID=42", "42"},
        {"no digit after marker", "x.swf?movieID=abc", ""},
        {"marker missing", "<html>movieID=5</html>", ""},
        {"marker is case-sensitive", "x.swf?MovieID=5", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MNCastMovieIdFromMarkup(c.in), c.out) << c.name;
}

TEST(MNCastRules, InfoRequestHasNoScheme)
{
    EXPECT_EQ(MNCastInfoRequest(TestHosts(), "123"),
              "127.0.0.1:8080/_MovieInfo_/_MovieInfoXML_Tag_.asp?movieID=123");
}

TEST(MNCastRules, InfoDocumentTable)
{
    struct InfoCase {
        const char* name;
        std::string document, flvUrl, title;
    };
    const InfoCase cases[] = {
        {"url and title lines",
         "<movie>\r\n<title> 첫 영상 </title>\r\n<url>http://h/v/1</url>\r\n</movie>\r\n",
         "http://h/v/1.flv", "첫 영상"},
        {".flv appended even when present", "<url>http://h/a.flv</url>", "http://h/a.flv.flv", ""},
        {"last line of each kind wins",
         "<url>http://h/1</url>\n<title>A</title>\n<url>http://h/2</url>\n<title>B</title>",
         "http://h/2.flv", "B"},
        {"line with url and title gives only the address",
         "<url>http://h/3</url><title>Ignored</title>", "http://h/3.flv", ""},
        {"title without address", "<title>Only</title>\n", "", "Only"},
        {"element split over lines is not recognised", "<url>\nhttp://h/4\n</url>", "", ""},
        {"empty url value skipped", "<url> </url>\n<url>http://h/5</url>\n<url></url>",
         "http://h/5.flv", ""},
        {"last line without line end", "<title>X</title>\n<url>u</url>", "u.flv", "X"},
    };
    for (const auto& c : cases) {
        const MNCastInfo info = ParseMNCastInfo(c.document);
        EXPECT_EQ(info.flvUrl, c.flvUrl) << c.name;
        EXPECT_EQ(info.title, c.title) << c.name;
    }
}

TEST(DaumRules, VidTable)
{
    const std::string long40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
    const Case cases[] = {
        {"id then double quote", "<param value=\"flvZpSPF8Zk9Mc$\">", "ZpSPF8Zk9Mc$"},
        {"id then single quote", "var v='flvAB12'; ", "AB12"},
        {"id then space", "flvXY z", "XY"},
        {"first occurrence wins", "a.flv\" ... vid=flvREAL\"", ""},
        {"no terminator within 30 bytes", "flv" + long40, long40.substr(0, 30)},
        {"markup ends early", "xxflvQQ", "QQ"},
        {"marker missing", "<html>FLV</html>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DaumVidFromMarkup(c.in), c.out) << c.name;
}

TEST(DaumRules, LocationRequestEncodesTheId)
{
    const SiteHosts hosts = TestHosts();
    EXPECT_EQ(DaumLocationRequest(hosts, "ZpS$9"),
              "http://flv.example:82/viewer/MovieLocation.do?vid=ZpS$9");
    EXPECT_EQ(DaumLocationRequest(hosts, "a&b#c<d"),
              "http://flv.example:82/viewer/MovieLocation.do?vid=a%26b%23c%3Cd");
}

TEST(DaumRules, LocationDocumentTable)
{
    const Case cases[] = {
        {"address with entities",
         "<?xml version=\"1.0\"?>\n<MovieLocation url=\"http://h/get?a=1&amp;b=2&amp;c=3\"/>\n",
         "http://h/get?a=1&b=2&c=3"},
        {"first to last quote of the line", "<MovieLocation a=\"x\" b=\"y\">", "x\" b=\"y"},
        {"first marker line decides", "<MovieLocation/>\n<MovieLocation url=\"http://h/2\"/>", ""},
        {"one quote only", "<MovieLocation url=\"http://h/x/>", ""},
        {"empty value", "<MovieLocation url=\"\"/>", ""},
        {"no marker line", "<Movie url=\"http://h/1\"/>\n", ""},
        {"CRLF lines", "<root>\r\n<MovieLocation url=\"http://h/3\"/>\r\n", "http://h/3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DaumLocationFromDocument(c.in), c.out) << c.name;
}

TEST(AnduRules, ConKeyTable)
{
    const Case cases[] = {
        {"last parameter", "http://andu.example/view.asp?conkey=ABC123", "ABC123"},
        {"further parameters", "http://andu.example/view.asp?conkey=K9&cat=3&x=1", "K9"},
        {"first occurrence wins", "http://h/?conkey=1&conkey=2", "1"},
        {"empty key", "http://h/?conkey=&x=1", ""},
        {"home page", "http://andu.example/", ""},
        {"case-sensitive", "http://h/?ConKey=1", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnduConKeyFromLocation(c.in), c.out) << c.name;
}

TEST(AnduRules, ContentRequestEncodesTheKey)
{
    const SiteHosts hosts = TestHosts();
    EXPECT_EQ(AnduContentRequest(hosts, "ABC123"),
              "http://andu.example/pub/getconxml.asp?conkey=ABC123");
    EXPECT_EQ(AnduContentRequest(hosts, "1#x y"),
              "http://andu.example/pub/getconxml.asp?conkey=1%23x%20y");
}

TEST(AnduRules, ContentDocumentTable)
{
    const std::string kFffd = "\xEF\xBF\xBD";
    const std::string kFlv = "<PlayList><List>http://cdn.example/v.flv</List></PlayList>";
    struct DocCase {
        const char* name;
        std::string document;
        std::optional<std::string> flvUrl;
        std::optional<std::string> title;
    } cases[] = {
        {"declaration naming no encoding, UTF-8 text",
         "<?xml version=\"1.0\"?>\n<Root>" + kFlv + "<Info><Title>봄날</Title></Info></Root>",
         "http://cdn.example/v.flv", "봄날"},
        {"EUC-KR named", "<?xml version=\"1.0\" encoding=\"euc-kr\"?><Root>" + kFlv +
         "<Info><Title>\xBA\xBD\xB3\xAF</Title></Info></Root>", "http://cdn.example/v.flv", "봄날"},
        {"UTF-8 named", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root><Info><Title>봄날</Title></Info>" +
         kFlv + "</Root>", "http://cdn.example/v.flv", "봄날"},
        {"EUC-KR named, bytes that are not", "<?xml version=\"1.0\" encoding=\"euc-kr\"?><Root>" + kFlv +
         "<Info><Title>a\xFF\xFF" "b</Title></Info></Root>", "http://cdn.example/v.flv", "a" + kFffd + kFffd + "b"},
        {"UTF-8 named, bytes that are not", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Root>" + kFlv +
         "<Info><Title>\xBA\xBD</Title></Info></Root>", "http://cdn.example/v.flv", kFffd + kFffd},
        {"no Info", "<Root>" + kFlv + "</Root>", "http://cdn.example/v.flv", std::nullopt},
        {"title without address", "<Root><Info><Title>t</Title></Info></Root>", std::nullopt, "t"},
        {"empty address", "<Root><PlayList><List></List></PlayList></Root>", "", std::nullopt},
        {"not a document", "<html><body>404", std::nullopt, std::nullopt},
    };
    for (const DocCase& c : cases) {
        const AnduContent content = ParseAnduContent(c.document);
        EXPECT_EQ(content.flvUrl, c.flvUrl) << c.name;
        EXPECT_EQ(content.title, c.title) << c.name;
    }
}

TEST(YouTubeRules, MarkupTable)
{
    struct YtCase {
        const char* name;
        std::string markup;
        bool found;
        std::string flvUrl, title;
    };
    const std::string link = "/watch_fullscreen?video_id=";
    const std::string longParams(300, 'p');
    const std::string params260(260, 'q');
    const YtCase cases[] = {
        {"link with title",
         "var u = '" + link + "abc123&l=60&t=OEgsToPDskK&title=\" + \"Funny cats\";", true,
         "yt.example:8443/get_video?video_id=abc123&l=60&t=OEgsToPDskK", "Funny cats"},
        {"Korean title", link + "k1&t=T&title=\" + \"한국 영상\";", true,
         "yt.example:8443/get_video?video_id=k1&t=T", "한국 영상"},
        {"entities kept as they are", link + "e1&title=\" x \"a &amp; b\"", true,
         "yt.example:8443/get_video?video_id=e1", "a &amp; b"},
        {"only one quote after the marker", link + "v2&t=X&title=\" + \"untitled", true,
         "yt.example:8443/get_video?video_id=v2&t=X", ""},
        {"no quote after the marker", link + "v3&title=\"", true,
         "yt.example:8443/get_video?video_id=v3", ""},
        {"title marker beyond 300 bytes", link + longParams + "&title=\" + \"T\"", false, "", ""},
        {"title cut by the window", link + params260 + "&title=\" + \"" + std::string(50, 'T') + "\"",
         true, "yt.example:8443/get_video?video_id=" + params260, ""},
        {"blank and line break in the parameters are encoded", link + "v4&t=a b\r\nX&title=\" \"T\"",
         true, "yt.example:8443/get_video?video_id=v4&t=a%20b%0D%0AX", "T"},
        {"no link marker (home page)", "<html><a href=\"/watch?v=1\">x</a></html>", false, "", ""},
        {"first link wins", link + "one&title=\" \"A\" " + link + "two&title=\" \"B\"", true,
         "yt.example:8443/get_video?video_id=one", "A"},
    };
    for (const auto& c : cases) {
        const YouTubeVideo v = YouTubeVideoFromMarkup(c.markup, TestHosts());
        EXPECT_EQ(v.found, c.found) << c.name;
        EXPECT_EQ(v.flvUrl, c.flvUrl) << c.name;
        EXPECT_EQ(v.title, c.title) << c.name;
    }
}
