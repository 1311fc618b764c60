// The process runner: chunks, arguments, start failures, stop from anywhere, the child's
// process group and priority, and stray encoders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "convert/process_runner.h"
#include "convert_test_support.h"

using namespace convert_test;

namespace {

class RecordingRunner : public CProcessRunner {
public:
    ~RecordingRunner() override { Stop(); }

    std::mutex lock;
    std::condition_variable changed;
    std::string output;
    std::vector<size_t> chunkSizes;
    std::string errorOutput;
    std::vector<std::string> started;
    std::atomic<int> exits{0};
    std::atomic<int> stopInOutput{0};
    std::thread::id errorThread;

    bool WaitExit(std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock l(lock);
        return changed.wait_for(l, limit, [&] { return exits.load() > 0; });
    }

protected:
    void OnStart(const std::string& arguments) override
    {
        std::lock_guard l(lock);
        started.push_back(arguments);
    }
    void OnOutput(const std::string& chunk) override
    {
        {
            std::lock_guard l(lock);
            output += chunk;
            chunkSizes.push_back(chunk.size());
        }
        if (stopInOutput)
            Stop();
    }
    void OnErrorOutput(const std::string& chunk) override
    {
        std::lock_guard l(lock);
        errorOutput += chunk;
        errorThread = std::this_thread::get_id();
    }
    void OnExit() override
    {
        {
            std::lock_guard l(lock);
            ++exits;
        }
        changed.notify_all();
    }
};

class ProcessRunnerTest : public ::testing::Test {
protected:
    ScratchFolder scratch{"runner"};

    void Script(const std::string& text)
    {
        WriteFile(scratch.Path("script.txt"), text);
        setenv("FAKE_ENCODER_SCRIPT", scratch.Path("script.txt").c_str(), 1);
    }

    pid_t ReadPid()
    {
        for (int i = 0; i < 500; ++i) {
            std::string text = ReadFile(scratch.Path("pid.txt"));
            if (!text.empty())
                return static_cast<pid_t>(std::stoi(text));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
};

// /proc/<pid>/stat; empty when the process is gone, also when it goes while being read
// (the read then fails with ESRCH).
std::string ReadStat(pid_t pid)
{
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return n < 0 ? std::string() : text;
}

bool Alive(pid_t pid)
{
    // A zombie counts as ended.
    std::string stat = ReadStat(pid);
    size_t close = stat.rfind(')');
    return !stat.empty() && close != std::string::npos && stat[close + 2] != 'Z';
}

// Fields of /proc/<pid>/stat after the command name, from field 3 on.
std::vector<std::string> StatFields(pid_t pid)
{
    std::string stat = ReadStat(pid);
    std::vector<std::string> fields;
    if (stat.rfind(')') == std::string::npos)
        return fields;  // gone
    std::istringstream in(stat.substr(stat.rfind(')') + 2));
    for (std::string f; in >> f;)
        fields.push_back(f);
    return fields;
}

} // namespace

TEST_F(ProcessRunnerTest, DeliversOutputInChunksAndExitsOnce)
{
    std::string progress;
    for (int i = 0; i < 40; ++i)
        progress += "Pos:   " + std::to_string(i) + ".0s     25f ( " + std::to_string(i) + "%)  0.00fps\\r";
    Script("out " + progress + "\nerr Skipping frame!\\n\nexit 3\n");
    RecordingRunner runner;
    ASSERT_TRUE(runner.Start(FAKE_ENCODER_PATH, " -noodml \"x\"", 0, 0));
    ASSERT_TRUE(runner.WaitExit());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard l(runner.lock);
    EXPECT_EQ(runner.exits, 1);
    EXPECT_EQ(runner.started, (std::vector<std::string>{" -noodml \"x\""}));
    std::string expected;
    for (int i = 0; i < 40; ++i)
        expected += "Pos:   " + std::to_string(i) + ".0s     25f ( " + std::to_string(i) + "%)  0.00fps\r";
    // Everything the child wrote arrives before the exit, in chunks of at most 256 bytes.
    EXPECT_EQ(runner.output, expected);
    EXPECT_GT(runner.chunkSizes.size(), 1u);
    for (size_t size : runner.chunkSizes)
        EXPECT_LE(size, 256u);
    EXPECT_EQ(runner.errorOutput, "Skipping frame!\n");
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_EQ(runner.ExitCode(), 3);
}

TEST_F(ProcessRunnerTest, ArgumentsReachTheChildAsWords)
{
    Script("args " + scratch.Path("args.txt") + "\n");
    RecordingRunner runner;
    ASSERT_TRUE(runner.Start(FAKE_ENCODER_PATH,
                             " -noodml \"/v/a b.flv\" -o \"/v/[TVL] 100%% 한글; rm -rf x.avi\""
                             " -info comment=\"brand=ravoze/model=TVL\" $(id) `id` 'q'",
                             0, 0));
    ASSERT_TRUE(runner.WaitExit());
    EXPECT_EQ(ReadFile(scratch.Path("args.txt")),
              "-noodml\n/v/a b.flv\n-o\n/v/[TVL] 100% 한글; rm -rf x.avi\n-info\n"
              "comment=brand=ravoze/model=TVL\n$(id)\n`id`\n'q'\n");
}

TEST_F(ProcessRunnerTest, MissingProgramCannotStart)
{
    RecordingRunner runner;
    EXPECT_FALSE(runner.Start(scratch.Path("no-such-encoder"), " -noodml", 0, 0));
    EXPECT_EQ(runner.errorOutput, "Unable to start\n");
    EXPECT_EQ(runner.errorThread, std::this_thread::get_id());
    EXPECT_TRUE(runner.started.empty());
    runner.Stop();
    runner.Stop();
    EXPECT_EQ(runner.exits, 0);
    EXPECT_FALSE(runner.IsRunning());
}

TEST_F(ProcessRunnerTest, StopEndsARunningChildOnceAndTwice)
{
    Script("pid " + scratch.Path("pid.txt") + "\nout Pos: 1.0s ( 3%)\\r\nwait\n");
    RecordingRunner runner;
    runner.Stop();  // nothing running
    ASSERT_TRUE(runner.Start(FAKE_ENCODER_PATH, " -noodml", 0, 0));
    pid_t pid = ReadPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(runner.IsRunning());
    runner.Stop();
    EXPECT_EQ(runner.exits, 1);
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_FALSE(Alive(pid));
    runner.Stop();
    EXPECT_EQ(runner.exits, 1);
}

TEST_F(ProcessRunnerTest, StopFromTheRunnersOwnThread)
{
    Script("out Pos: 1.0s ( 3%)\\r\nwait\n");
    RecordingRunner runner;
    runner.stopInOutput = 1;
    ASSERT_TRUE(runner.Start(FAKE_ENCODER_PATH, " -noodml", 0, 0));
    ASSERT_TRUE(runner.WaitExit());
    runner.Stop();
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_EQ(runner.exits, 1);
    // The runner can be used again afterwards.
    runner.stopInOutput = 0;
    Script("out again\n");
    runner.exits = 0;
    ASSERT_TRUE(runner.Start(FAKE_ENCODER_PATH, " -noodml", 0, 0));
    ASSERT_TRUE(runner.WaitExit());
    runner.Stop();
    EXPECT_EQ(runner.exits, 1);
}

TEST_F(ProcessRunnerTest, ChildHasItsOwnGroupNoTerminalAndLowerPriority)
{
    Script("pid " + scratch.Path("pid.txt") + "\nwait\n");
    for (bool launched : {true, false}) {
        for (int normal : {0, 1}) {
            SCOPED_TRACE(std::string(launched ? "launched" : "direct") + (normal ? " normal" : " low"));
            fs::remove(scratch.Path("pid.txt"));
            RecordingRunner runner;
            if (!launched)
                runner.SetLauncher("");
            ASSERT_TRUE(runner.Start(FAKE_ENCODER_PATH, " -noodml", 0, normal));
            pid_t pid = ReadPid();
            ASSERT_GT(pid, 0);
            std::vector<std::string> f = StatFields(pid);
            ASSERT_GT(f.size(), 17u);
            const pid_t parent = std::stoi(f[1]);
            EXPECT_EQ(std::stoi(f[2]), pid);  // process group
            // Session: the launcher's, or the child's own when started directly.
            EXPECT_EQ(std::stoi(f[3]), launched ? parent : pid);
            EXPECT_EQ(parent != getpid(), launched);
            EXPECT_EQ(std::stoi(f[4]), 0);  // no controlling terminal
            int parentNice = getpriority(PRIO_PROCESS, 0);
            int expected = normal ? parentNice
                                  : std::min(parentNice + CProcessRunner::kBelowNormalNice, 19);
            EXPECT_EQ(std::stoi(f[16]), expected);
            runner.Stop();
            EXPECT_FALSE(Alive(pid));
            if (launched) {
                EXPECT_FALSE(Alive(parent));  // the launcher
            }
            EXPECT_EQ(runner.ExitCode(), 128 + SIGKILL);
        }
    }
}

TEST_F(ProcessRunnerTest, ChildGetsOnlyItsThreePipes)
{
    // Descriptors of this program that any child would inherit unless closed for it.
    int leakedFile = open("/dev/null", O_RDONLY);
    int leakedSockets[2] = {-1, -1};
    ASSERT_GE(leakedFile, 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, leakedSockets), 0);
    for (bool launched : {true, false}) {
        SCOPED_TRACE(launched ? "launched" : "direct");
        fs::remove(scratch.Path("fds.txt"));
        Script("fds " + scratch.Path("fds.txt") + "\n");
        RecordingRunner runner;
        if (!launched)
            runner.SetLauncher("");
        ASSERT_TRUE(runner.Start(FAKE_ENCODER_PATH, " -noodml", 0, 0));
        ASSERT_TRUE(runner.WaitExit());
        EXPECT_EQ(ReadFile(scratch.Path("fds.txt")), "0 1 2");
    }
    close(leakedFile);
    close(leakedSockets[0]);
    close(leakedSockets[1]);
}

TEST_F(ProcessRunnerTest, KillingTheProgramEndsItsEncoderAndTheEncodersGroup)
{
    // The fake encoder starts a child of its own in its group, then waits.
    Script("child " + scratch.Path("child.txt") + "\npid " + scratch.Path("pid.txt") + "\nwait\n");
    std::string hostPath = RUNNER_HOST_PATH;
    std::string encoderPath = FAKE_ENCODER_PATH;
    char* argv[] = {hostPath.data(), encoderPath.data(), nullptr};
    pid_t host = 0;
    ASSERT_EQ(posix_spawn(&host, argv[0], nullptr, nullptr, argv, environ), 0);
    pid_t encoder = ReadPid();
    ASSERT_GT(encoder, 0);
    pid_t child = 0;
    for (int i = 0; i < 500 && child == 0; ++i) {
        std::string text = ReadFile(scratch.Path("child.txt"));
        if (!text.empty())
            child = std::stoi(text);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(Alive(encoder));
    ASSERT_TRUE(Alive(child));

    kill(host, SIGKILL);
    waitpid(host, nullptr, 0);
    // Dead-man limit; it takes milliseconds.
    for (int i = 0; i < 500 && (Alive(encoder) || Alive(child)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Alive(encoder));
    EXPECT_FALSE(Alive(child));
}

TEST_F(ProcessRunnerTest, StopLeavesAnotherProgramsEncoderAlone)
{
    // An encoder of the same name that this runner did not start.
    fs::copy_file(FAKE_ENCODER_PATH, scratch.Path("mencoder"));
    fs::permissions(scratch.Path("mencoder"), fs::perms::owner_all);
    Script("pid " + scratch.Path("pid.txt") + "\nwait\n");
    std::thread other([&] { RunProgram({scratch.Path("mencoder")}); });
    pid_t foreign = ReadPid();
    ASSERT_GT(foreign, 0);

    fs::remove(scratch.Path("pid.txt"));
    RecordingRunner runner;
    ASSERT_TRUE(runner.Start(scratch.Path("mencoder"), " -noodml", 0, 0));
    pid_t own = ReadPid();
    ASSERT_GT(own, 0);
    runner.Stop();
    EXPECT_FALSE(Alive(own));
    EXPECT_TRUE(Alive(foreign));
    kill(foreign, SIGKILL);
    other.join();
}

TEST_F(ProcessRunnerTest, BothReadersStoppingAtOnceDoNotWaitForEachOther)
{
    // Each reader enters Stop only when the other one is about to as well.
    class BothStop : public RecordingRunner {
    public:
        std::atomic<int> entered{0};

    protected:
        void StopTogether()
        {
            ++entered;
            for (int i = 0; i < 200 && entered < 2; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Stop();
        }
        void OnOutput(const std::string&) override { StopTogether(); }
        void OnErrorOutput(const std::string&) override { StopTogether(); }
    };
    for (int i = 0; i < 5; ++i) {
        Script("out Pos: 1.0s ( 3%)\\r\nerr Cannot open output file\\n\nwait\n");
        BothStop runner;
        ASSERT_TRUE(runner.Start(FAKE_ENCODER_PATH, " -noodml", 0, 0));
        ASSERT_TRUE(runner.WaitExit());
        runner.Stop();
        EXPECT_EQ(runner.entered, 2);
        EXPECT_EQ(runner.exits, 1);
        EXPECT_FALSE(runner.IsRunning());
    }
}
