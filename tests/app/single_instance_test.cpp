// The real program started as separate processes: a second start is refused with message
// 124 while the first keeps running, and a run killed with SIGKILL never blocks the next.
#include "app/instance_lock.h"
#include "resources/string_table.h"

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

// One start of the program in a process group of its own (its browser helpers included).
class Program {
public:
    explicit Program(const fs::path& stderrFile)
    {
        const std::string binary = std::string(std::getenv("TOVALIN_BINARY_DIR")) + "/app/tovalin";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
        if (posix_spawn(&m_pid, binary.c_str(), &actions, &attr, argv, environ) != 0)
            m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    ~Program() { Kill(SIGKILL); }

    pid_t Pid() const { return m_pid; }

    bool Running()
    {
        if (m_pid == 0 || m_exited)
            return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            m_status = status;
            return false;
        }
        return true;
    }

    // Exit code, or -1 when it did not end in time.
    int WaitExit(std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(50ms);
        if (!m_exited)
            return -1;
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    }

    void Kill(int signal)
    {
        if (m_pid == 0)
            return;
        kill(-m_pid, signal);
        if (Running()) {
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_exited = true;
            m_status = status;
        }
        m_pid = m_exited && signal == SIGKILL ? 0 : m_pid;
    }

private:
    pid_t m_pid = 0;
    bool m_exited = false;
    int m_status = 0;
};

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
