// `tovalin --resolve URL` as a separate process, the real program against the sample
// services: every general sample page, one page of each service (through the hosts of the
// hand-written "Sites" section), pages that cannot be loaded, bad arguments and --help; and
// afterwards no lock, no list and an untouched "data.xml".
#include "support/program_process.h"
#include "support/test_files.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/sample-sites/sample_site_server.h"
#include "tools/sample-sites/sample_web_pages.h"

namespace fs = std::filesystem;
using program_process::Program;
using program_process::ProgramRun;
using program_process::RunAll;
using test_files::ReadFile;

namespace {

struct Expectation {
    std::string url;
    int exitCode;
    std::string site;
    std::string address;
    std::string kind;
    std::string title;
};

TEST(ResolveCommand, SamplePagesThroughTheRealProgram)
{
    CSampleSiteServer server;
    std::string error;
    ASSERT_TRUE(server.Start(0, &error)) << error;
    const std::string base = server.BaseUrl();

    // The hand-written hosts point every service at the sample server.
    const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "tovalin" / "data.xml";
    fs::create_directories(config.parent_path());
    const std::string host = server.HostPort();
    {
        std::ofstream out(config, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Root>\n    <MainConfig>\n"
               "        <Window>4</Window>\n    </MainConfig>\n    <Sites>\n"
               "        <MNCastHost>" << host << "</MNCastHost>\n        <DaumHost>" << host << "</DaumHost>\n"
               "        <DaumLocationHost>" << host << "</DaumLocationHost>\n"
               "        <AnduHost>" << host << "</AnduHost>\n        <YouTubeHost>" << host << "</YouTubeHost>\n"
               "    </Sites>\n</Root>\n";
    }
    const std::string configBytes = ReadFile(config);
    const fs::file_time_type configTime = fs::last_write_time(config);

    std::vector<Expectation> expected;
    for (const WebSample& sample : kWebSamples) {
        const bool found = sample.outcome == WebOutcome::Found;
        const std::string videoHost = "http://" + (sample.otherHost ? OtherSampleHost(host) : host);
        expected.push_back({base + sample.path, found ? 0 : 1, found ? "web" : "",
                            found ? videoHost + sample.videoPath : "", sample.kind, found ? sample.title : ""});
    }
    // One page of each service; all hosts are the same, so every service's rule is tried
    // in tab order and the one that knows the page answers.
    for (const SampleVideo* video : {&kSampleVideos[0], &kSampleVideos[4], &kSampleVideos[7], &kSampleVideos[10]}) {
        const char* site = video->service == SampleService::MNCast ? "mncast"
                           : video->service == SampleService::Daum ? "daum"
                           : video->service == SampleService::Andu ? "andu"
                                                                    : "youtube";
        expected.push_back({base + video->pagePath, 0, site, ExpectedFlvUrl(*video, host), "file",
                            video->expectedTitle});
    }
    expected.push_back({base + "/web/no-such-page", 2, "", "", "", ""});

    std::vector<ProgramRun> runs;
    // A player that waits for a click is given a short wait; every other page the default one
    // (the late player starts after 1.5 s).
    for (const Expectation& e : expected) {
        const bool click = e.url == base + "/web/click";
        runs.push_back(click ? ProgramRun::With({"--resolve", e.url, "--wait", "1"}) : ProgramRun::With({"--resolve", e.url}));
    }
    // Errors that need no engine.
    runs.push_back(ProgramRun::With({"--resolve"}));
    runs.push_back(ProgramRun::With({"--resolve", "ftp://127.0.0.1/x.mp4"}));
    runs.push_back(ProgramRun::With({"--resolve", base + "/web/video", "--wait", "soon"}));
    runs.push_back(ProgramRun::With({"--help"}));
    RunAll(runs);

    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expectation& e = expected[i];
        const ProgramRun& run = runs[i];
        SCOPED_TRACE(e.url + "\nstderr: " + run.err);
        EXPECT_EQ(run.exitCode, e.exitCode);
        if (e.exitCode != 0) {
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find("tovalin: "), std::string::npos);
            if (e.url == base + "/web/click") {
                EXPECT_NE(run.err.find("재생을 누르면 나타날 수 있습니다"), std::string::npos);
            }
            continue;
        }
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line";
        const nlohmann::json json = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_TRUE(json.is_object()) << run.out;
        EXPECT_EQ(json.size(), 4u);
        EXPECT_EQ(json.value("site", ""), e.site);
        EXPECT_EQ(json.value("address", ""), e.address);
        EXPECT_EQ(json.value("kind", ""), e.kind);
        EXPECT_EQ(json.value("title", ""), e.title);
    }
    const ProgramRun& noAddress = runs[expected.size()];
    EXPECT_EQ(noAddress.exitCode, 2);
    EXPECT_NE(noAddress.err.find("--resolve"), std::string::npos);
    EXPECT_EQ(runs[expected.size() + 1].exitCode, 2);
    const ProgramRun& badWait = runs[expected.size() + 2];
    EXPECT_EQ(badWait.exitCode, 2);
    EXPECT_NE(badWait.err.find("--wait"), std::string::npos);
    const ProgramRun& help = runs[expected.size() + 3];
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--resolve"), std::string::npos);
    EXPECT_NE(help.out.find("종료 코드"), std::string::npos);
    EXPECT_NE(help.out.find("--wait"), std::string::npos);

    // Nothing of the window's: no lock, no new file beside "data.xml", which is untouched.
    EXPECT_FALSE(fs::exists(fs::path(std::getenv("XDG_RUNTIME_DIR")) / "tovalin.lock"));
    EXPECT_EQ(ReadFile(config), configBytes);
    EXPECT_EQ(fs::last_write_time(config), configTime);
    EXPECT_EQ(std::distance(fs::directory_iterator(config.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
