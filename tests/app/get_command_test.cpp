// `tovalin --get URL` as a separate process, the real program against the CDN imitation of
// the sample server: every way a CDN refuses a stranger (Referer, cookies of the page and of
// its script, a browser's User-Agent, relative redirects, signed addresses, a body that drips),
// a stream, a conversion, the same title twice, pages without a video or that cannot load,
// and Ctrl+C; and afterwards nothing half-written, no lock, no list, "data.xml" untouched.
#include "support/program_process.h"
#include "support/test_files.h"
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "convert/media_probe.h"
#include "tools/sample-sites/sample_cdn.h"
#include "tools/sample-sites/sample_site_server.h"

namespace fs = std::filesystem;
using program_process::Program;
using program_process::ProgramRun;
using program_process::RunAll;
using test_files::ReadFile;

namespace {

fs::path Home() { return fs::path(std::getenv("HOME")); }

// What the CDN saw for a target: every request carried the browser's session.
void ExpectBrowserSession(const CSampleSiteServer& server, const std::string& targetPrefix, const std::string& page)
{
    int seen = 0;
    for (const auto& r : server.LoggedRequests()) {
        if (r.target.rfind(targetPrefix, 0) != 0)
            continue;
        ++seen;
        EXPECT_NE(r.Header("User-Agent").find("Mozilla/"), std::string::npos) << r.target;
        EXPECT_EQ(r.Header("Referer").rfind(page, 0), 0u) << r.target << " " << r.Header("Referer");
        EXPECT_NE(r.Header("Cookie").find(kCdnSessionCookie), std::string::npos) << r.target;
        EXPECT_NE(r.Header("Cookie").find(kCdnPlayerCookie), std::string::npos) << r.target;
    }
    EXPECT_GT(seen, 0) << targetPrefix;
}

fs::path CacheFolder() { return fs::path(std::getenv("XDG_CACHE_HOME")) / "tovalin"; }

// What an earlier run of a test, killed on its way, may have left.
void ClearCache() { fs::remove_all(CacheFolder()); }

void ExpectNothingLeftInTheCache()
{
    const fs::path cache = CacheFolder();
    if (!fs::exists(cache))
        return;
    for (const auto& entry : fs::directory_iterator(cache)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.rfind("get-", 0) != 0 && name.rfind("browser-copy-", 0) != 0) << entry.path();
    }
}

TEST(GetCommand, EveryWayACdnServesAPageSessionThroughTheRealProgram)
{
    ClearCache();
    CSampleSiteServer server;
    std::string error;
    ASSERT_TRUE(server.Start(0, &error)) << error;
    const std::string base = server.BaseUrl();
    const fs::path config = fs::path(std::getenv("XDG_CONFIG_HOME")) / "tovalin" / "data.xml";
    const fs::path saved = Home() / "saved";
    fs::remove_all(saved);
    fs::create_directories(saved);
    // The settings name another save folder: --to wins.
    fs::create_directories(config.parent_path());
    std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Root>\n    <MainConfig>\n"
                             "        <SaveFolder>" << (Home() / "elsewhere").string() << "</SaveFolder>\n"
                             "    </MainConfig>\n</Root>\n";
    const std::string configBytes = ReadFile(config);

    std::vector<ProgramRun> runs;
    std::vector<const CdnMode*> modes;
    for (const CdnMode& mode : kCdnModes) {
        modes.push_back(&mode);
        runs.push_back(ProgramRun::With({"--get", base + mode.page, "--to", saved.string()}));
    }
    // The same page twice, a conversion, then pages that give nothing.
    const size_t again = runs.size();
    runs.push_back(ProgramRun::With({"--get", base + kCdnModes[0].page, "--to", saved.string()}));
    const size_t converted = runs.size();
    runs.push_back(ProgramRun::With({"--get", base + kCdnModes[1].page, "--to", saved.string(), "--preset", "7"}));
    const size_t none = runs.size();
    runs.push_back(ProgramRun::With({"--get", base + "/web/none", "--to", saved.string(), "--wait", "1"}));
    runs.push_back(ProgramRun::With({"--get", "http://127.0.0.1:1/", "--to", saved.string()}));
    runs.push_back(ProgramRun::With({"--get", base + kCdnModes[0].page, "--preset", "9"}));
    runs.push_back(ProgramRun::With({"--get", base + kCdnModes[0].page, "--to", (Home() / "missing").string()}));
    RunAll(runs);

    for (size_t i = 0; i < modes.size(); ++i) {
        const CdnMode& mode = *modes[i];
        const ProgramRun& run = runs[i];
        SCOPED_TRACE(std::string(mode.name) + "\nstderr: " + run.err);
        ASSERT_EQ(run.exitCode, 0);
        const nlohmann::json json = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_TRUE(json.is_object()) << run.out;
        EXPECT_EQ(json.value("site", ""), "web");
        EXPECT_EQ(json.value("title", ""), mode.title);
        EXPECT_EQ(json.value("kind", ""), mode.hls ? "hls" : "file");
        const fs::path file = json.value("file", "");
        EXPECT_EQ(file.parent_path(), saved);
        EXPECT_EQ(json.value("bytes", 0u), fs::file_size(file));
        const MediaProbe info = ProbeMedia(file.string());
        EXPECT_TRUE(info.hasVideo) << file;
        ExpectBrowserSession(server, mode.target, base + "/cdn/");
    }
    // The same title again is saved beside the first.
    ASSERT_EQ(runs[again].exitCode, 0) << runs[again].err;
    EXPECT_NE(runs[again].out.find(" (2).mp4"), std::string::npos) << runs[again].out;
    // Converted for phones.
    ASSERT_EQ(runs[converted].exitCode, 0) << runs[converted].err;
    const nlohmann::json phone = nlohmann::json::parse(runs[converted].out, nullptr, false);
    const fs::path phoneFile = phone.value("file", "");
    EXPECT_EQ(phoneFile.filename().string().rfind("[TVL] ", 0), 0u) << phoneFile;
    EXPECT_TRUE(ProbeMedia(phoneFile.string()).hasVideo);
    // No video, a page that cannot load, bad arguments.
    const int codes[] = {1, 2, 2, 3};
    for (size_t i = 0; i < std::size(codes); ++i) {
        EXPECT_EQ(runs[none + i].exitCode, codes[i]) << runs[none + i].err;
        EXPECT_EQ(runs[none + i].out, "");
        EXPECT_NE(runs[none + i].err.find("tovalin: "), std::string::npos);
    }

    // Nothing left in the cache folder (no download, no copy of the cookies), nothing of the window's.
    ExpectNothingLeftInTheCache();
    EXPECT_FALSE(fs::exists(fs::path(std::getenv("XDG_RUNTIME_DIR")) / "tovalin.lock"));
    EXPECT_EQ(ReadFile(config), configBytes);
}

TEST(GetCommand, CtrlCStopsAndRemovesWhatItHalfWrote)
{
    ClearCache();
    CSampleSiteServer server;
    std::string error;
    ASSERT_TRUE(server.Start(0, &error)) << error;
    const fs::path saved = Home() / "stopped";
    fs::remove_all(saved);
    fs::create_directories(saved);
    const CdnMode* drip = FindCdnMode("/cdn/drip");
    ASSERT_NE(drip, nullptr);
    const fs::path err = Home() / "ctrl-c-err";
    Program program(err, {"--get", server.BaseUrl() + drip->page, "--to", saved.string()});
    // Wait until the body drips, then press Ctrl+C.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadFile(err).find("다운로드") == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_NE(ReadFile(err).find("다운로드"), std::string::npos) << ReadFile(err);
    ::kill(program.Pid(), SIGINT);
    EXPECT_EQ(program.WaitExit(std::chrono::seconds(30)), 130) << ReadFile(err);
    EXPECT_TRUE(fs::is_empty(saved));
    ExpectNothingLeftInTheCache();
}

}  // namespace
