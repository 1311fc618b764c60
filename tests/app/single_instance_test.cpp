// The real program started as separate processes: a second start is refused with message
// 124 while the first keeps running, and a run killed with SIGKILL never blocks the next.
#include "app/instance_lock.h"
#include "resources/string_table.h"
#include "support/program_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using program_process::Program;

namespace {
const auto kDeadline = 90s;  // dead-man limit for a start of the browser engine

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The pid holding a flock on the file, from /proc/locks; 0 when none.
pid_t LockHolder(const fs::path& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return 0;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream in(line);
        std::string index, kind, mode, access, devInode;
        pid_t pid = 0;
        in >> index >> kind;
        if (kind == "->")
            in >> kind;
        in >> mode >> access >> pid >> devInode;
        if (kind != "FLOCK")
            continue;
        const auto colon = devInode.rfind(':');
        if (colon != std::string::npos && std::stoull(devInode.substr(colon + 1)) == st.st_ino)
            return pid;
    }
    return 0;
}

struct InstanceFixture : ::testing::Test {
    fs::path home = std::getenv("HOME");
    fs::path lockFile = CInstanceLock::RuntimeLockPath();
    fs::path dataXml = fs::path(std::getenv("XDG_CONFIG_HOME")) / "tovalin" / "data.xml";

    void SetUp() override
    {
        ASSERT_FALSE(lockFile.empty());
        setenv("TOVALIN_MESSAGES_TO_STDERR", "1", 1);
        fs::create_directories(dataXml.parent_path());
        fs::create_directories(home / "videos");
        // The pages load their home pages from a port where nothing listens.
        std::ofstream(dataXml) << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Root>\n"
            "<MainConfig><SaveFolder>" << (home / "videos").string() << "</SaveFolder></MainConfig>\n"
            "<Sites><MNCastHost>127.0.0.1:9</MNCastHost><DaumHost>127.0.0.1:9</DaumHost>"
            "<DaumLocationHost>127.0.0.1:9</DaumLocationHost><AnduHost>127.0.0.1:9</AnduHost>"
            "<YouTubeHost>127.0.0.1:9</YouTubeHost></Sites>\n</Root>\n";
    }

    // Waits until the program holds the instance lock.
    bool WaitForLock(Program& program)
    {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < end && program.Running()) {
            if (LockHolder(lockFile) == program.Pid())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
};
}

TEST_F(InstanceFixture, SecondStartShowsMessage124AndTheFirstKeepsRunning)
{
    Program first(home / "first.err");
    ASSERT_TRUE(WaitForLock(first)) << ReadFile(home / "first.err");
    const std::string configBefore = ReadFile(dataXml);

    Program second(home / "second.err");
    EXPECT_EQ(second.WaitExit(kDeadline), 3);
    const std::string err = ReadFile(home / "second.err");
    EXPECT_NE(err.find("message 124: " + LoadResString(124)), std::string::npos) << err;

    EXPECT_TRUE(first.Running());
    EXPECT_EQ(LockHolder(lockFile), first.Pid());
    EXPECT_EQ(ReadFile(dataXml), configBefore);  // the refused start wrote nothing
}

TEST_F(InstanceFixture, ARunKilledWithSigkillDoesNotBlockTheNextStart)
{
    {
        Program crashed(home / "crashed.err");
        ASSERT_TRUE(WaitForLock(crashed));
        crashed.Kill(SIGKILL);
    }
    ASSERT_TRUE(fs::exists(lockFile));  // the file stays; its lock went with the process

    Program next(home / "next.err");
    EXPECT_TRUE(WaitForLock(next)) << ReadFile(home / "next.err");
    EXPECT_TRUE(next.Running());
}

TEST(InstanceLock, OneHolderAtATimeInProcessToo)
{
    const std::string path = std::string(std::getenv("HOME")) + "/inproc.lock";
    CInstanceLock a, b;
    EXPECT_EQ(a.AcquireAt(path), CInstanceLock::Acquired);
    EXPECT_EQ(b.AcquireAt(path), CInstanceLock::AlreadyRunning);
    EXPECT_FALSE(b.IsHeld());
    a.Release();
    EXPECT_EQ(b.AcquireAt(path), CInstanceLock::Acquired);
    EXPECT_EQ(CInstanceLock().AcquireAt("/nonexistent-dir/x.lock"), CInstanceLock::Unavailable);
}
