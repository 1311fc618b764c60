// Page resolution without a browser: the services' rules over snapshots of the sample pages
// with real fetches over loopback, the finder after them, requested playlists, blob and DRM
// players, the services an address names; and many resolutions at once on worker threads,
// two services sharing the metadata file "Temp.txt".
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sites/page_resolver.h"
#include "support/sample_server_test.h"
#include "tools/sample-sites/sample_documents.h"

namespace {

class PageResolverTest : public SampleServerTest {
protected:
    static void SetUpTestSuite()
    {
        SampleServerTest::SetUpTestSuite();
        s_hosts.mncastHost = s_hosts.daumHost = s_hosts.daumLocationHost = s_hosts.anduHost =
            s_hosts.youtubeHost = server->HostPort();
    }

    // What a tab's browser would read on the sample's page.
    static PageSnapshot Snapshot(const SampleVideo& video)
    {
        PageSnapshot page;
        page.location = server->BaseUrl() + video.pagePath;
        switch (video.service) {
        case SampleService::MNCast:
            page.markup = MNCastCastPage(video).body;
            if (video.sampleCase == SampleCase::Plain)
                page.frameMarkup = MNCastPlayerPage(video).body;
            break;
        case SampleService::Daum: page.markup = DaumVideoPage(video).body; break;
        case SampleService::Andu: page.markup = AnduVideoPage(video).body; break;
        case SampleService::YouTube: page.markup = YouTubeWatchPage(video).body; break;
        }
        return page;
    }

    static SiteService ServiceOf(const SampleVideo& video)
    {
        return static_cast<SiteService>(static_cast<int>(video.service));
    }

    static inline SiteHosts s_hosts;
};

TEST_F(PageResolverTest, ServiceRulesOverSnapshots)
{
    for (const SampleVideo& video : kSampleVideos) {
        if (video.sampleCase == SampleCase::FrameNameCapitals || video.sampleCase == SampleCase::IdOutsideFrame)
            continue;  // the frame's name is the browser's business
        SCOPED_TRACE(video.pagePath);
        const PageAnswer answer = ResolvePage({ServiceOf(video)}, Snapshot(video), s_hosts);
        const std::string expected = ExpectedFlvUrl(video, server->HostPort());
        EXPECT_EQ(answer.address, expected);
        EXPECT_EQ(answer.title.value_or(""), video.expectedTitle);
        EXPECT_EQ(answer.kind, VIDEO_FILE);
        EXPECT_EQ(answer.site, expected.empty() ? "" : SiteName(ServiceOf(video)));
        EXPECT_FALSE(answer.unsavable);
    }
}

TEST_F(PageResolverTest, FinderAfterTheServicesThenPlaylistsThenUnsavable)
{
    PageSnapshot page;
    page.location = server->BaseUrl() + "/x/page";
    page.markup = "<title>T</title><video src=\"v.webm\"></video>";
    // No service finds anything here; the finder answers for all of them.
    PageAnswer answer = ResolvePage({SiteService::MNCast, SiteService::Daum, SiteService::Andu, SiteService::YouTube},
                                    page, s_hosts);
    EXPECT_EQ(answer.address, server->BaseUrl() + "/x/v.webm");
    EXPECT_EQ(answer.site, "web");
    EXPECT_EQ(answer.title.value_or("-"), "T");

    // A playlist the page requested, when the markup names nothing.
    page.markup = "<video src=\"blob:http://h/1\"></video>";
    page.requests = {{"http://h/live/master.m3u8", VIDEO_HLS, ""}, {"http://h/live/720.m3u8", VIDEO_HLS, ""}};
    answer = ResolvePage({}, page, s_hosts);
    EXPECT_EQ(answer.address, "http://h/live/master.m3u8");
    EXPECT_EQ(answer.kind, VIDEO_HLS);
    EXPECT_EQ(answer.title.value_or("-"), "master");
    EXPECT_FALSE(answer.unsavable);

    // A DRM page's playlist cannot be saved; nor can a blob player alone.
    page.drm = true;
    answer = ResolvePage({}, page, s_hosts);
    EXPECT_EQ(answer.address, "");
    EXPECT_TRUE(answer.unsavable);
    page.drm = false;
    page.requests.clear();
    answer = ResolvePage({}, page, s_hosts);
    EXPECT_TRUE(answer.unsavable);
    page.markup = "<p>nothing</p>";
    answer = ResolvePage({}, page, s_hosts);
    EXPECT_FALSE(answer.unsavable);
    EXPECT_FALSE(answer.title.has_value());
}

TEST_F(PageResolverTest, FramesTheirRequestsAndWhatToSayWithoutAVideo)
{
    const std::string top = "http://site.example/watch/1";
    const FrameSnapshot advert{"http://site.example/ad", "<title>Ad</title><p>buy</p>"};
    const FrameSnapshot player{"http://player.example/embed/1?x=1", "<title>Player</title><video src=\"v.mp4\"></video>"};
    const FrameSnapshot empty{"http://player.example/embed/2", "<title>Player</title><video controls></video>"};
    const MediaRequest fromPlayer{"http://cdn.example/p?id=1", VIDEO_FILE, "http://player.example"};
    const MediaRequest stray{"http://cdn.example/s?id=2", VIDEO_FILE, "http://other.example:8080"};
    struct Case {
        const char* name;
        std::string markup;
        std::vector<FrameSnapshot> frames;
        std::vector<MediaRequest> requests;
        bool drm;
        bool loading;
        std::string address, title, referer;
        bool unsavable, click;
        std::string playerPage;
    };
    const Case cases[] = {
        {"the page's own video first", "<title>Page</title><video src=\"/own.mp4\"></video>", {advert, player}, {},
         false, false, "http://site.example/own.mp4", "Page", "", false, false, ""},
        {"a cross-origin frame's video, the page's title", "<title>Page</title>", {advert, player}, {}, false, false,
         "http://player.example/embed/v.mp4", "Page", player.address, false, false, ""},
        {"the frame's title without one of the page's", "<p>x</p>", {player}, {}, false, false,
         "http://player.example/embed/v.mp4", "Player", player.address, false, false, ""},
        {"a frame's request goes with its frame", "<title>Page</title>", {advert, empty}, {fromPlayer}, false, true,
         fromPlayer.address, "Page", empty.address, false, false, ""},
        {"a request of no frame's origin: the origin as Referer", "<title>Page</title>", {advert}, {stray}, false,
         false, stray.address, "Page", "http://other.example:8080/", false, false, ""},
        {"... but not while the page loads: its frame may report yet", "<title>Page</title>", {advert}, {stray},
         false, true, "", "", "", false, false, ""},
        {"a request of the page's own origin", "<title>Page</title>", {advert},
         {{"http://site.example/m?id=3", VIDEO_FILE, "http://site.example"}}, false, true,
         "http://site.example/m?id=3", "Page", "", false, false, ""},
        {"a frame's player without a source", "<title>Page</title>", {advert, empty}, {}, false, false, "", "", "",
         false, true, ""},
        {"blob beats the click", "<video src=\"blob:http://site.example/1\"></video>", {empty}, {}, false, false, "",
         "", "", true, false, ""},
        {"DRM: no requests, no player page",
         "<meta name=\"twitter:player\" content=\"http://player.example/card\">", {}, {fromPlayer}, true, false, "",
         "", "", true, false, ""},
        {"a player page not read yet",
         "<iframe src=\"http://player.example/embed/2\"></iframe><iframe src=\"/lazy\"></iframe>"
         "<meta name=\"twitter:player\" content=\"http://site.example/watch/1\">",
         {empty}, {}, false, false, "", "", "", false, true, "http://site.example/lazy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PageSnapshot page{top, c.markup, "", c.frames, c.requests, c.drm, c.loading};
        const PageAnswer answer = ResolvePage({}, page, s_hosts);
        EXPECT_EQ(answer.address, c.address);
        EXPECT_EQ(answer.title.value_or(""), c.title);
        EXPECT_EQ(answer.referer, c.referer);
        EXPECT_EQ(answer.unsavable, c.unsavable);
        EXPECT_EQ(answer.clickToPlay, c.click);
        EXPECT_EQ(answer.playerPage, c.playerPage);
        EXPECT_EQ(answer.site, c.address.empty() ? "" : "web");
    }
}

TEST_F(PageResolverTest, ServicesForAnAddress)
{
    SiteHosts hosts;
    hosts.mncastHost = "www.mncast.com";
    hosts.youtubeHost = "Www.YouTube.com";
    hosts.anduHost = "127.0.0.1:8080";
    hosts.daumHost = "127.0.0.1:8080";
    EXPECT_EQ(ServicesForAddress("http://www.mncast.com/", hosts), std::vector<SiteService>{SiteService::MNCast});
    EXPECT_EQ(ServicesForAddress("http://WWW.MNCAST.COM:80/x", hosts), std::vector<SiteService>{SiteService::MNCast});
    EXPECT_EQ(ServicesForAddress("https://www.youtube.com:443/watch", hosts),
              std::vector<SiteService>{SiteService::YouTube});
    EXPECT_EQ(ServicesForAddress("http://127.0.0.1:8080/a", hosts),
              (std::vector<SiteService>{SiteService::Daum, SiteService::Andu}));
    EXPECT_TRUE(ServicesForAddress("http://example.com/", hosts).empty());
    EXPECT_TRUE(ServicesForAddress("http://www.mncast.com:8080/", hosts).empty());
}

TEST_F(PageResolverTest, ManyResolutionsAtOnceShareTheMetadataFiles)
{
    // Daum and Andu both fetch into "Temp.txt": each answer must still be its own.
    const SampleVideo* samples[] = {&kSampleVideos[4], &kSampleVideos[5], &kSampleVideos[7], &kSampleVideos[8],
                                    &kSampleVideos[0], &kSampleVideos[1]};
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 12; ++i) {
                const SampleVideo& video = *samples[(t + i) % std::size(samples)];
                const PageAnswer answer = ResolvePage({ServiceOf(video)}, Snapshot(video), s_hosts);
                if (answer.address != ExpectedFlvUrl(video, server->HostPort()))
                    ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
