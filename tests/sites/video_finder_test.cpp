// The general video finder over markup, as tables of cases: the rule order (a case for each
// row of the table in video_finder.h), the source preference, the meta keys, JSON-LD at any
// depth, media links, requested media, base addresses, schemes, HLS and DASH, blob players,
// players without a source, player pages and titles; and the address helpers it stands on.
#include <gtest/gtest.h>

#include "sites/video_finder.h"
#include "sites/web_address.h"

namespace {

const char* const kPage = "http://example.com/videos/page.html?id=7";

struct FinderCase {
    const char* name;
    const char* markup;
    const char* address;  // expected; "" when nothing is found
    int kind;
    const char* title;    // expected VideoTitle(pageTitle, address)
    bool blob;
    bool click = false;   // a player without a source
    std::vector<MediaRequest> requests = {};
};

const MediaRequest kManifest{"https://cdn.example.com/live/master.m3u8", VIDEO_HLS, "http://example.com"};
const MediaRequest kDashManifest{"https://cdn.example.com/d/stream.mpd", VIDEO_DASH, "http://example.com"};
const MediaRequest kMedia{"https://cdn.example.com/play?id=9", VIDEO_FILE, "http://example.com"};

// The blob-fed player of a page, and an advert's player after it.
#define BLOB_PLAYER R"(<video id="main" src="blob:http://example.com/5f1c"></video>)"
#define ADVERT R"(<video src="/ads/app.mp4" autoplay muted></video>)"

const FinderCase kFinderCases[] = {
    // The order table, row by row.
    {"1: the blob player's manifest beats the declared file",
     R"(<meta property="og:video" content="/clip.mp4">)" BLOB_PLAYER ADVERT,
     "https://cdn.example.com/live/master.m3u8", VIDEO_HLS, "master", true, false, {kMedia, kManifest}},
    {"1: a DASH manifest the blob player fetched", BLOB_PLAYER, "https://cdn.example.com/d/stream.mpd", VIDEO_DASH,
     "stream", true, false, {kDashManifest}},
    {"2: og:video beats a later advert", R"(<meta property="og:video" content="/media/clip.mp4">)" BLOB_PLAYER ADVERT,
     "http://example.com/media/clip.mp4", VIDEO_FILE, "clip", true},
    {"2: og:video:secure_url", BLOB_PLAYER ADVERT R"(<meta property="og:video:secure_url" content="https://s.example.com/c.mp4">)",
     "https://s.example.com/c.mp4", VIDEO_FILE, "c", true},
    {"2: twitter:player:stream", BLOB_PLAYER ADVERT R"(<meta name="twitter:player:stream" content="/t.mp4">)",
     "http://example.com/t.mp4", VIDEO_FILE, "t", true},
    {"2: JSON-LD contentUrl",
     BLOB_PLAYER ADVERT R"(<script type="application/ld+json">{"@type":"VideoObject","contentUrl":"/ld.mp4"}</script>)",
     "http://example.com/ld.mp4", VIDEO_FILE, "ld", true},
    {"2: a blob <source> counts as the blob player",
     R"(<video><source src="blob:x"></video><video src="/ad.mp4"></video><meta property="og:video" content="/m.mp4">)",
     "http://example.com/m.mp4", VIDEO_FILE, "m", true},
    {"2 only for the first player: a blob player after a file",
     R"(<video src="/first.mp4"></video>)" BLOB_PLAYER R"(<meta property="og:video" content="/m.mp4">)",
     "http://example.com/first.mp4", VIDEO_FILE, "first", false},
    {"2 needs a declared file: else the later video", BLOB_PLAYER ADVERT, "http://example.com/ads/app.mp4",
     VIDEO_FILE, "app", true},
    {"3: the video beats meta and requests", R"(<meta property="og:video" content="/meta.mp4"><video src="/element.mp4"></video>)",
     "http://example.com/element.mp4", VIDEO_FILE, "element", false, false, {kManifest}},
    {"6: a link beats requests", R"(<a href="files/a.webm">a</a>)", "http://example.com/videos/files/a.webm",
     VIDEO_FILE, "a", false, false, {kMedia}},
    {"7: a media request with no extension", "<p>a player in a closed shadow root</p>",
     "https://cdn.example.com/play?id=9", VIDEO_FILE, "play", false, false, {kMedia, kManifest}},
    {"7: a manifest a script fetched, no blob player", "<p>x</p>", "https://cdn.example.com/live/master.m3u8",
     VIDEO_HLS, "master", false, false, {{"ftp://h/x.m3u8", VIDEO_HLS, ""}, kManifest}},

    // DASH
    {"DASH by source type", R"(<video><source src="/play/manifest?id=1" type="application/dash+xml"></video>)",
     "http://example.com/play/manifest?id=1", VIDEO_DASH, "manifest", false},
    {"DASH by extension", R"(<video src="https://d.example.com/v/Stream.MPD"></video>)",
     "https://d.example.com/v/Stream.MPD", VIDEO_DASH, "Stream", false},
    {"MP4 source before a DASH one",
     R"(<video><source src="s.mpd" type="application/dash+xml"><source src="s.mp4" type="video/mp4"></video>)",
     "http://example.com/videos/s.mp4", VIDEO_FILE, "s", false},
    {"link to a manifest is DASH", R"(<a href="/d/manifest.mpd">x</a>)", "http://example.com/d/manifest.mpd",
     VIDEO_DASH, "manifest", false},

    // Players with nothing to play yet: a click may start them.
    {"video without a source", R"(<video poster="p.jpg" controls></video><button>play</button>)", "", VIDEO_FILE,
     "", false, true},
    {"blank src, source without src", R"(<video src=" "></video><video><source type="video/mp4"></video>)", "",
     VIDEO_FILE, "", false, true},
    {"known player container, empty", R"(<div class="video-js vjs-default-skin"></div>)", "", VIDEO_FILE, "", false,
     true},
    {"player container by id", R"(<div id="JWPlayer"><img src="poster.jpg"></div>)", "", VIDEO_FILE, "", false, true},
    {"container with its blob video is a blob player",
     R"(<div class="plyr"><video src="blob:http://example.com/1"></video></div>)", "", VIDEO_FILE, "", true},
    {"a name that only contains a container's", R"(<div class="video-js-like"></div>)", "", VIDEO_FILE, "", false},
    {"a player without a source beside a found one",
     R"(<video></video><video src="/v.mp4"></video>)", "http://example.com/v.mp4", VIDEO_FILE, "v", false, true},

    // 1. <video>
    {"video src, relative", R"(<video src="clip.mp4"></video>)",
     "http://example.com/videos/clip.mp4", VIDEO_FILE, "clip", false},
    {"video src beats its sources", R"(<video src="/a.webm"><source src="/b.mp4" type="video/mp4"></video>)",
     "http://example.com/a.webm", VIDEO_FILE, "a", false},
    {"MP4 source preferred over an earlier WebM",
     R"(<video><source src="v.webm" type="video/webm"><source src="v.ogv" type="video/ogg"><source src="v.mp4" type="video/mp4"></video>)",
     "http://example.com/videos/v.mp4", VIDEO_FILE, "v", false},
    {"WebM before the rest", R"(<video><source src="v.ogv"><source src="v.webm"></video>)",
     "http://example.com/videos/v.webm", VIDEO_FILE, "v", false},
    {"type with codecs counts as MP4",
     R"(<video><source src="x" type="video/webm"><source src="y" type='video/mp4; codecs="avc1.42E01E"'></video>)",
     "http://example.com/videos/y", VIDEO_FILE, "y", false},
    {"only the rest: first in page order", R"(<video><source src="a.mov"><source src="b.mkv"></video>)",
     "http://example.com/videos/a.mov", VIDEO_FILE, "a", false},
    {"first video with an address decides",
     R"(<video></video><video><source src="second.webm"></video><video src="third.mp4"></video>)",
     "http://example.com/videos/second.webm", VIDEO_FILE, "second", false, true},
    {"HLS by extension", R"(<video src="https://cdn.example.com/live/index.M3U8?token=1"></video>)",
     "https://cdn.example.com/live/index.M3U8?token=1", VIDEO_HLS, "index", false},
    {"HLS by source type", R"(<video><source src="/play/stream?id=3" type="application/x-mpegURL"></video>)",
     "http://example.com/play/stream?id=3", VIDEO_HLS, "stream", false},
    {"blob player with nothing else", R"(<video src="blob:http://example.com/1b2c"></video>)",
     "", VIDEO_FILE, "", true},
    {"blob source then an http source", R"(<video><source src="blob:x"><source src="real.mp4"></video>)",
     "http://example.com/videos/real.mp4", VIDEO_FILE, "real", true},
    // Schemes other than http and https are not addresses a job can fetch.
    {"data and ftp skipped", R"(<video src="data:video/mp4;base64,AAAA"></video><video src="ftp://h/x.mp4"></video><a href="x.webm">x</a>)",
     "http://example.com/videos/x.webm", VIDEO_FILE, "x", false},

    // 2. <meta>
    {"og:video by property", R"(<head><meta property="og:video" content="https://v.example.com/m.mp4"></head>)",
     "https://v.example.com/m.mp4", VIDEO_FILE, "m", false},
    {"og:video:url by name", R"(<meta name="og:video:url" content="/m2.webm">)",
     "http://example.com/m2.webm", VIDEO_FILE, "m2", false},
    {"og:video:secure_url", R"(<meta property="og:video:secure_url" content="https://s.example.com/s.mov">)",
     "https://s.example.com/s.mov", VIDEO_FILE, "s", false},
    {"twitter:player:stream", R"(<meta name="twitter:player:stream" content="https://t.example.com/t.mp4">)",
     "https://t.example.com/t.mp4", VIDEO_FILE, "t", false},
    {"meta keys in any letter case, page order",
     R"(<meta name="Twitter:Player:Stream" content="/first.mp4"><meta property="og:video" content="/second.mp4">)",
     "http://example.com/first.mp4", VIDEO_FILE, "first", false},
    {"player page skipped for the next address",
     R"(<meta property="og:video" content="https://e.example.com/embed/9"><meta property="og:video:type" content="text/html"><meta property="og:video" content="https://e.example.com/9.mp4"><meta property="og:video:type" content="video/mp4">)",
     "https://e.example.com/9.mp4", VIDEO_FILE, "9", false},
    {"video element before meta", R"(<meta property="og:video" content="/meta.mp4"><video src="/element.mp4"></video>)",
     "http://example.com/element.mp4", VIDEO_FILE, "element", false},

    // 3. JSON-LD
    {"VideoObject contentUrl",
     R"(<script type="application/ld+json">{"@type":"VideoObject","name":"LD Name","contentUrl":"/ld.mp4"}</script>)",
     "http://example.com/ld.mp4", VIDEO_FILE, "LD Name", false},
    {"inside @graph",
     R"(<script type="application/ld+json">{"@context":"https://schema.org","@graph":[{"@type":"WebPage","name":"Page"},{"@type":"VideoObject","name":"그래프 동영상","contentUrl":"https://g.example.com/g.webm"}]}</script>)",
     "https://g.example.com/g.webm", VIDEO_FILE, "그래프 동영상", false},
    {"inside a top-level array, type list",
     R"(<script type="application/ld+json">[{"@type":"Person"},{"@type":["VideoObject","CreativeWork"],"contentUrl":["https://a.example.com/a.m3u8"]}]</script>)",
     "https://a.example.com/a.m3u8", VIDEO_HLS, "a", false},
    {"nested below another object",
     R"(<script type="application/ld+json">{"@type":"NewsArticle","video":{"@type":"VideoObject","contentUrl":"n.mp4"}}</script>)",
     "http://example.com/videos/n.mp4", VIDEO_FILE, "n", false},
    {"broken JSON skipped, the next script read",
     R"(<script type="application/ld+json">{"@type":"VideoObject",</script><script type="application/ld+json">{"@type":"VideoObject","contentUrl":"/ok.mp4"}</script>)",
     "http://example.com/ok.mp4", VIDEO_FILE, "ok", false},
    {"not JSON-LD: ordinary script ignored",
     R"(<script>var x = {"@type":"VideoObject","contentUrl":"/no.mp4"};</script>)", "", VIDEO_FILE, "", false},
    {"4: meta before JSON-LD",
     R"(<script type="application/ld+json">{"@type":"VideoObject","contentUrl":"/ld.mp4"}</script><meta property="og:video" content="/og.mp4">)",
     "http://example.com/og.mp4", VIDEO_FILE, "og", false},

    // 4. media links
    {"first media link", R"(<a href="/about.html">a</a><a href="files/Big%20Clip.MKV">b</a><a href="c.mp4">c</a>)",
     "http://example.com/videos/files/Big%20Clip.MKV", VIDEO_FILE, "Big Clip", false},
    {"query and fragment after the extension",
     R"(<a href="/dl/movie.flv?key=1&amp;t=2#start">x</a>)",
     "http://example.com/dl/movie.flv?key=1&t=2#start", VIDEO_FILE, "movie", false},
    {"link to a playlist is HLS", R"(<a href="//cdn.example.com/hls/master.m3u8">x</a>)",
     "http://cdn.example.com/hls/master.m3u8", VIDEO_HLS, "master", false},
    {"extension only in the query is no media file", R"(<a href="/watch?file=x.mp4">x</a>)",
     "", VIDEO_FILE, "", false},
    {"5: JSON-LD before links",
     R"(<a href="/link.mp4">x</a><script type="application/ld+json">{"@type":"VideoObject","contentUrl":"/ld.mp4"}</script>)",
     "http://example.com/ld.mp4", VIDEO_FILE, "ld", false},

    // Base addresses
    {"base href, relative to the page",
     R"(<head><base href="/media/"></head><body><video src="b.mp4"></video></body>)",
     "http://example.com/media/b.mp4", VIDEO_FILE, "b", false},
    {"absolute base, dot segments",
     R"(<base href="https://other.example.com/a/b/"><a href="../c/./d.webm">x</a>)",
     "https://other.example.com/a/c/d.webm", VIDEO_FILE, "d", false},
    {"only the first base counts",
     R"(<base href="/one/"><base href="/two/"><video src="v.mp4"></video>)",
     "http://example.com/one/v.mp4", VIDEO_FILE, "v", false},

    // Titles
    {"og:title first",
     R"(<title>Page title</title><meta property="og:title" content=" OG   title "><script type="application/ld+json">{"@type":"VideoObject","name":"LD"}</script><video src="v.mp4"></video>)",
     "http://example.com/videos/v.mp4", VIDEO_FILE, "OG title", false},
    {"<title> with entities and line ends",
     "<title>Tom &amp; Jerry\n  &lt;1&gt;</title><video src=\"v.mp4\"></video>",
     "http://example.com/videos/v.mp4", VIDEO_FILE, "Tom & Jerry <1>", false},
    {"entities decoded in addresses", R"(<video src="/v.mp4?a=1&amp;b=2"></video>)",
     "http://example.com/v.mp4?a=1&b=2", VIDEO_FILE, "v", false},
    {"EUC-KR declared, UTF-8 text", "<meta charset=\"euc-kr\"><title>한국어 제목</title><video src=\"k.mp4\"></video>",
     "http://example.com/videos/k.mp4", VIDEO_FILE, "한국어 제목", false},

    // Nothing to find
    {"empty markup", "", "", VIDEO_FILE, "", false},
    {"plain page", "<p>no video here, just /text.mp4</p>", "", VIDEO_FILE, "", false},
    {"commented-out video", "<!-- <video src=\"old.mp4\"></video> -->", "", VIDEO_FILE, "", false},
};

TEST(VideoFinder, MarkupCases)
{
    for (const FinderCase& c : kFinderCases) {
        SCOPED_TRACE(c.name);
        const VideoFinding finding = FindVideo(c.markup, kPage, c.requests);
        EXPECT_EQ(finding.address, c.address);
        EXPECT_EQ(finding.Found(), *c.address != '\0');
        if (finding.Found()) {
            EXPECT_EQ(finding.kind, c.kind);
            EXPECT_EQ(VideoTitle(finding.pageTitle, finding.address), c.title);
        }
        EXPECT_EQ(finding.blobPlayer, c.blob);
        EXPECT_EQ(finding.playerWithoutSource, c.click);
    }
}

TEST(VideoFinder, PlayerPagesTheDocumentNames)
{
    const VideoFinding finding = FindVideo(
        R"html(<iframe src="/embed/3"></iframe><iframe src="javascript:void(0)"></iframe>)html"
        R"(<meta property="og:video" content="https://p.example.com/e/2"><meta property="og:video:type" content="text/html">)"
        R"(<meta property="og:video" content="https://p.example.com/f.swf"><meta property="og:video:type" content="application/x-shockwave-flash">)"
        R"(<meta name="twitter:player" content="https://p.example.com/card/1">)",
        kPage);
    EXPECT_FALSE(finding.Found());
    EXPECT_EQ(finding.playerPages, (std::vector<std::string>{"https://p.example.com/card/1", "https://p.example.com/e/2",
                                                             "http://example.com/embed/3"}));
    EXPECT_EQ(ManifestKindOf("http://h/a/b.mpd?x=1"), VIDEO_DASH);
    EXPECT_EQ(ManifestKindOf("http://h/a/b.M3U8"), VIDEO_HLS);
    EXPECT_EQ(ManifestKindOf("http://h/a/b?f=b.mpd"), VIDEO_FILE);
    EXPECT_STREQ(VideoKindName(VIDEO_DASH), "dash");
}

TEST(VideoFinder, PageTitleWithoutVideo)
{
    EXPECT_EQ(FindVideo("<title> Just a page </title>", kPage).pageTitle, "Just a page");
    EXPECT_EQ(FindVideo("<script type=\"application/ld+json\">{\"@type\":\"VideoObject\",\"name\":\"N\"}</script>"
                        "<title>T</title>", kPage).pageTitle, "N");
    EXPECT_EQ(VideoTitle("", "https://h/x/%ED%95%9C%EA%B8%80.m3u8"), "한글");
    EXPECT_EQ(VideoTitle("", "https://h/"), "");
}

TEST(VideoFinder, FileExtensionsForJobs)
{
    const struct {
        const char* url;
        int kind;
        const char* extension;
    } cases[] = {
        {"http://h/mncast/media/1001.flv", VIDEO_FILE, ".flv"},
        {"http://h/daum/media/dm7.flv?key=K7&ts=1", VIDEO_FILE, ".flv"},
        {"http://h/andu/media/AK1.flv?sid=7&q=hi", VIDEO_FILE, ".flv"},
        {"127.0.0.1:8080/get_video?video_id=kR9&l=180&t=OE", VIDEO_FILE, ".flv"},
        {"www.youtube.com/get_video?video_id=kR9", VIDEO_FILE, ".flv"},
        {"https://h/a/clip.MP4", VIDEO_FILE, ".mp4"},
        {"https://h/a/clip.webm#t=3", VIDEO_FILE, ".webm"},
        {"https://h/a/clip.mov?x=y.avi", VIDEO_FILE, ".mov"},
        {"https://h/a/clip.m4v", VIDEO_FILE, ".m4v"},
        {"https://h/a/clip.mkv", VIDEO_FILE, ".mkv"},
        {"https://h/a/clip.ogv", VIDEO_FILE, ".ogv"},
        {"https://h/a/index.m3u8", VIDEO_HLS, ".mp4"},
        {"https://h/d/manifest.mpd", VIDEO_DASH, ".mp4"},
        {"https://h/stream?id=3", VIDEO_HLS, ".mp4"},
        {"https://h/play?id=3", VIDEO_FILE, ".mp4"},
        {"https://h/a/page.html", VIDEO_FILE, ".mp4"},
        {"https://h", VIDEO_FILE, ".mp4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoFileExtension(c.url, c.kind), c.extension) << c.url;
}

TEST(WebAddress, ResolvesReferences)
{
    // The examples of RFC 3986, 5.4, and what browsers add.
    const char* const base = "http://a/b/c/d;p?q";
    const std::pair<const char*, const char*> cases[] = {
        {"g", "http://a/b/c/g"},         {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},       {"/g", "http://a/g"},
        {"//g", "http://g"},             {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},     {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},     {"", ""},
        {".", "http://a/b/c/"},          {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},          {"g/../h", "http://a/b/c/h"},
        {"  g\n\t2 ", "http://a/b/c/g2"}, {"HTTPS://X/Y", "HTTPS://X/Y"},
        {"blob:http://a/1", "blob:http://a/1"},
    };
    for (const auto& [reference, expected] : cases)
        EXPECT_EQ(ResolveAddress(base, reference), expected) << reference;
    EXPECT_EQ(ResolveAddress("http://a", "g"), "http://a/g");
    EXPECT_EQ(ResolveAddress("no-scheme/page", "g"), "");
}

TEST(WebAddress, PartsAndTypedAddresses)
{
    EXPECT_TRUE(IsHttpAddress("http://a/b"));
    EXPECT_TRUE(IsHttpAddress("HTTPS://a"));
    for (const char* other : {"ftp://a/b", "blob:http://a/1", "http:/a", "http://", "data:x", "a/b"})
        EXPECT_FALSE(IsHttpAddress(other)) << other;
    EXPECT_EQ(AddressAuthority("http://User@Host.COM:8080/x?y"), "host.com:8080");
    EXPECT_EQ(AddressOrigin("HTTP://User@Host.COM:80/x?y"), "http://host.com");
    EXPECT_EQ(AddressOrigin("https://h:443"), "https://h");
    EXPECT_EQ(AddressOrigin("https://h:8443/a"), "https://h:8443");
    EXPECT_EQ(AddressOrigin("http://h:443/a"), "http://h:443");
    EXPECT_EQ(AddressOrigin("blob:http://h/1"), "");
    EXPECT_EQ(AddressFileName("http://h/a/b.mp4?x=/c.flv#d"), "b.mp4");
    EXPECT_EQ(AddressFileName("h:80/a/get_video?v=1"), "get_video");

    const std::pair<const char*, const char*> typed[] = {
        {"example.com", "https://example.com"},
        {"  example.com/v?x=1 ", "https://example.com/v?x=1"},
        {"http://example.com/a", "http://example.com/a"},
        {"HTTPS://Example.com", "HTTPS://Example.com"},
        {"127.0.0.1:8080/web/", "https://127.0.0.1:8080/web/"},
        {"localhost:8080", "https://localhost:8080"},
        {"ftp://example.com", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        {"about:blank", ""},
        {"two words", ""},
        {"", ""},
        {"https://", ""},
    };
    for (const auto& [text, expected] : typed)
        EXPECT_EQ(NormalizeTypedAddress(text), expected) << text;
}

}  // namespace
