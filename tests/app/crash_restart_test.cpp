// The real program killed with SIGKILL in the middle of a download and of a conversion, then
// started again: the unfinished jobs come back and finish, and nothing half-made is left.
#include "support/sample_server_test.h"
#include "support/test_files.h"
#include "queue/queue_journal.h"
#include "support/program_process.h"
#include "tools/sample-sites/faults/fault_routes.h"
#include "tools/sample-sites/sample_site_server.h"
#include "util/path_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using test_files::ReadFile;
using test_files::FilesIn;
using namespace std::chrono_literals;
using program_process::Program;

namespace {
const auto kDeadline = 120s;  // dead-man limit: a start of the browser engine and the work

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = kDeadline)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The pids of running processes whose program is `name`.
std::vector<pid_t> ProcessesNamed(const std::string& name)
{
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        std::ifstream stat(entry.path() / "stat");
        std::string statLine;
        std::getline(stat, statLine);
        const auto close = statLine.rfind(')');
        const bool zombie = close != std::string::npos && statLine.size() > close + 2 && statLine[close + 2] == 'Z';
        if (command == name && !zombie)
            pids.push_back(std::stoi(pid));
    }
    return pids;
}

struct CrashFixture : SampleServerTest {
    fs::path home = std::getenv("HOME");
    fs::path saveFolder = home / "videos";
    fs::path cacheFolder = GetInternetCacheFolder();
    fs::path dataXml = fs::path(std::getenv("XDG_CONFIG_HOME")) / "tovalin" / "data.xml";
    CQueueJournal journal;


    void SetUp() override
    {
        setenv("TOVALIN_MESSAGES_TO_STDERR", "1", 1);
        fs::remove_all(saveFolder);
        fs::create_directories(saveFolder);
        for (const fs::path& f : FilesIn(cacheFolder))
            fs::remove(f);
        fs::create_directories(dataXml.parent_path());
        const std::string host = server->HostPort();
        std::ofstream(dataXml) << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Root>\n"
            "<MainConfig><SaveFolder>" << saveFolder.string() << "</SaveFolder></MainConfig>\n"
            "<Sites><MNCastHost>" << host << "</MNCastHost><DaumHost>" << host << "</DaumHost>"
            "<DaumLocationHost>" << host << "</DaumLocationHost><AnduHost>" << host << "</AnduHost>"
            "<YouTubeHost>" << host << "</YouTubeHost></Sites>\n</Root>\n";
        server->ClearRequests();
    }

    // Writes the list a user left: the jobs as the window adds them.
    void LeaveList(const std::vector<DownloadJob>& jobs)
    {
        std::vector<std::unique_ptr<DownloadJob>> records;
        for (const DownloadJob& job : jobs)
            records.push_back(std::make_unique<DownloadJob>(job));
        ASSERT_TRUE(journal.Save(records));
    }

    static DownloadJob Job(const std::string& token, const std::string& title, const std::string& url, int fileType)
    {
        DownloadJob job;
        job.token = token;
        job.title = title;
        job.videoUrl = url;
        job.site = 0;
        job.settings.options.fileType = fileType;
        return job;
    }

    // Starts the program on the list and waits for its end message.
    void FinishList(const fs::path& err)
    {
        Program program(err, {"--resume"});
        EXPECT_TRUE(WaitFor([&] { return ReadFile(err).find("message 117") != std::string::npos; }))
            << ReadFile(err);
        // The emptied list reaches the disk a moment after the message.
        EXPECT_TRUE(WaitFor([&] { return journal.Load().empty(); }, 10s));
    }
};
}  // namespace

TEST_F(CrashFixture, KilledInTheMiddleOfADownloadTheListComesBackAndFinishes)
{
    const std::string slow = server->BaseUrl() + "/fault/file/3000000?slow=5";
    LeaveList({Job("aaaa1111", "느린 영상", slow, 0), Job("bbbb2222", "두 번째", ExpectedFlvUrl(kSampleVideos[0], server->HostPort()), 0)});
    const fs::path partial = cacheFolder / "job-aaaa1111.flv";
    {
        Program program(home / "first.err", {"--resume"});
        ASSERT_TRUE(WaitFor([&] {
            std::error_code ec;
            return fs::file_size(partial, ec) > 100000 && !ec;
        })) << ReadFile(home / "first.err");
        program.KillProgramOnly();
    }
    const auto left = journal.Load();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]->title, "느린 영상");
    EXPECT_EQ(left[1]->title, "두 번째");
    EXPECT_TRUE(FilesIn(saveFolder).empty());

    const auto ranges = [&] {
        std::vector<std::string> asked;
        for (const auto& r : server->LoggedRequests())
            if (r.target.rfind("/fault/file/3000000", 0) == 0)
                asked.push_back(r.Header("Range"));
        return asked;
    };
    const size_t firstRun = ranges().size();
    FinishList(home / "second.err");
    EXPECT_TRUE(ReadFile(saveFolder / "느린 영상.flv") == sample_sites::FaultBody(3000000));
    // The second run went on from where the first had got to: it asked only for ranges, and
    // for less than the whole file.
    const auto asked = ranges();
    ASSERT_GT(asked.size(), firstRun);
    uint64_t bytes = 0;
    for (size_t i = firstRun; i < asked.size(); ++i) {
        unsigned long long from = 0, to = 2999999;
        ASSERT_GE(std::sscanf(asked[i].c_str(), "bytes=%llu-%llu", &from, &to), 1) << asked[i];
        bytes += to - from + 1;
    }
    EXPECT_LT(bytes, 3000000u);
    EXPECT_EQ(ReadFile(saveFolder / "두 번째.flv"), ReadFile(server->ClipFile(kSampleVideos[0])));
    EXPECT_EQ(FilesIn(saveFolder).size(), 2u);
}

TEST_F(CrashFixture, KilledInTheMiddleOfAConversionTheEncoderEndsAndTheJobIsDoneAgain)
{
    // A clip long enough for the conversion to be caught running.
    const SampleVideo& video = kSampleVideos[2];
    const fs::path clip = server->ClipFile(video);
    const std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 60 -c:v flv1 '" +
                             clip.string() + ".long.flv' && mv '" + clip.string() + ".long.flv' '" + clip.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    LeaveList({Job("cccc3333", "변환 중 종료", ExpectedFlvUrl(video, server->HostPort()), 1)});
    const fs::path output = saveFolder / "[TVL] 변환 중 종료.avi";
    {
        Program program(home / "first.err", {"--resume"});
        ASSERT_TRUE(WaitFor([&] {
            std::error_code ec;
            return fs::file_size(output, ec) > 0 && !ec;
        })) << ReadFile(home / "first.err");
        ASSERT_FALSE(ProcessesNamed("mencoder").empty());
        program.KillProgramOnly();
        // The encoder goes with the program.
        EXPECT_TRUE(WaitFor([] { return ProcessesNamed("mencoder").empty(); }, 10s));
    }
    ASSERT_EQ(journal.Load().size(), 1u);

    FinishList(home / "second.err");
    // One output under its own name: the half-made one was removed, not numbered around.
    EXPECT_EQ(FilesIn(saveFolder), std::vector<fs::path>{output});
    EXPECT_GT(fs::file_size(output), 10000u);
}
