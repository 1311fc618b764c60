#pragma once
// The real program started as a separate process in a process group of its own, for tests
// that start, kill and restart it.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <algorithm>
#include <memory>

#include "support/test_files.h"

extern char** environ;

namespace program_process {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One start of the program (build tree) in a process group of its own, its browser helpers
// included; standard error goes to stderrFile, standard output to stdoutFile.
class Program {
public:
    explicit Program(const fs::path& stderrFile, const std::vector<std::string>& arguments = {},
                     const fs::path& stdoutFile = "/dev/null")
    {
        const std::string binary = std::string(std::getenv("TOVALIN_BINARY_DIR")) + "/app/tovalin";
        std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawn(&m_pid, binary.c_str(), &actions, &attr, argv.data(), environ) != 0)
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

    // Sends signal to the program's whole group (its browser helpers too) and reaps it.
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

    // Kills the program alone, as a crash would, leaving whatever it started to fend for
    // itself; the group goes when the object does.
    void KillProgramOnly()
    {
        if (m_pid == 0 || !Running())
            return;
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_exited = true;
        m_status = status;
    }

private:
    pid_t m_pid = 0;
    bool m_exited = false;
    int m_status = 0;
};

// One run of the program with its arguments, and what it left.
struct ProgramRun {
    std::vector<std::string> args;
    int exitCode = -1;
    std::string out;
    std::string err;

    static ProgramRun With(std::vector<std::string> args)
    {
        ProgramRun run;
        run.args = std::move(args);
        return run;
    }
};

// Runs all, a few at a time (each may start a browser engine), with their output in files of
// the test's home folder.
inline void RunAll(std::vector<ProgramRun>& runs, std::size_t together = 3)
{
    const fs::path home = std::getenv("HOME");
    for (std::size_t first = 0; first < runs.size(); first += together) {
        const std::size_t end = std::min(runs.size(), first + together);
        const auto out = [&](std::size_t i) { return home / ("out-" + std::to_string(i)); };
        const auto err = [&](std::size_t i) { return home / ("err-" + std::to_string(i)); };
        std::vector<std::unique_ptr<Program>> programs;
        for (std::size_t i = first; i < end; ++i)
            programs.push_back(std::make_unique<Program>(err(i), runs[i].args, out(i)));
        for (std::size_t i = first; i < end; ++i) {
            runs[i].exitCode = programs[i - first]->WaitExit(std::chrono::seconds(180));
            runs[i].out = test_files::ReadFile(out(i));
            runs[i].err = test_files::ReadFile(err(i));
        }
    }
}

}  // namespace program_process
