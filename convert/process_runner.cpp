// Runs an external program with its standard streams on pipes.
//
// Three threads serve a child: two readers wait with poll() on their pipe and on a wake-up
// pipe, the watcher waits on a pidfd of the child and the same wake-up pipe. Nothing polls on
// a timer. Descriptors are closed only after every thread that uses them has been joined.
#include "convert/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <vector>

#include "convert/encoder_arguments.h"
#include "convert/encoder_install.h"
#include "util/system_helpers.h"

extern char** environ;

namespace {

// The descriptor on which the launcher finds its end of the socket pair.
constexpr int kLauncherLifeline = 3;
// Dead-man limit for the launcher's start answer (it comes within milliseconds).
constexpr int kLauncherAnswerLimitMs = 10000;

// Time a launcher gets to exit after its program was killed.
constexpr auto kLauncherExitLimit = std::chrono::seconds(2);

// Time the watcher gives the readers to drain what a finished child wrote, so that OnExit
// comes after the last chunk; only a grandchild that keeps the pipes open makes it wait.
constexpr auto kDrainLimit = std::chrono::seconds(2);

void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

bool IsCurrentThread(const std::thread& thread)
{
    return thread.joinable() && thread.get_id() == std::this_thread::get_id();
}

} // namespace

CProcessRunner::CProcessRunner() : m_launcher(FindEncoderLauncher()) {}

CProcessRunner::~CProcessRunner()
{
    Stop();
}

bool CProcessRunner::Start(const std::string& programPath, const std::string& arguments,
                           int /*showWindow*/, int normalPriority)
{
    return StartWords(programPath, SplitArguments(arguments), arguments, normalPriority);
}

bool CProcessRunner::Start(const std::string& programPath, const std::vector<std::string>& words,
                           int /*showWindow*/, int normalPriority)
{
    std::string text;
    for (const std::string& word : words)
        text += " " + word;
    return StartWords(programPath, words, text, normalPriority);
}

bool CProcessRunner::StartWords(const std::string& programPath,
                                const std::vector<std::string>& words,
                                const std::string& startText, int normalPriority)
{
    // Leftovers of an earlier child that ended by itself.
    Release(false);

    std::unique_lock lock(m_lock);
    if (m_watcher.joinable() || m_outReader.joinable() || m_errReader.joinable()) {
        // Called on one of the runner's own threads, which cannot be released yet.
        lock.unlock();
        OnErrorOutput("Unable to start\n");
        return false;
    }
    m_stopRequested = 0;
    m_exitCode = -1;
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int wakePipe[2] = {-1, -1};
    bool pipesOk = pipe2(inPipe, O_CLOEXEC) == 0 && pipe2(outPipe, O_CLOEXEC) == 0 &&
                   pipe2(errPipe, O_CLOEXEC) == 0 && pipe2(wakePipe, O_CLOEXEC) == 0;
    m_inWrite = inPipe[1];
    m_outRead = outPipe[0];
    m_errRead = errPipe[0];
    m_wakeRead = wakePipe[0];
    m_wakeWrite = wakePipe[1];

    pid_t pid = pipesOk ? Spawn(programPath, words, normalPriority,
                                inPipe[0], outPipe[1], errPipe[1])
                        : 0;
    // The child's ends are not needed here: the readers see the end of the streams when the
    // child (and anything it started) has closed them.
    CloseFd(inPipe[0]);
    CloseFd(outPipe[1]);
    CloseFd(errPipe[1]);

    if (pid <= 0) {
        lock.unlock();
        OnErrorOutput("Unable to start\n");
        return false;
    }

    RegisterOwnProcessGroup(m_childGroup);
    m_childPid = pid;
    m_watchPid = pid;
    lock.unlock();
    // Reported before any output of the child can be.
    OnStart(startText);
    lock.lock();
    if (m_stopRequested) {
        // Stopped from inside OnStart: the child has been ended already.
        lock.unlock();
        OnExit();
        return true;
    }
    m_activeReaders = 2;
    m_outReader = std::thread(&CProcessRunner::ReaderLoop, this, m_outRead, m_wakeRead, false);
    m_errReader = std::thread(&CProcessRunner::ReaderLoop, this, m_errRead, m_wakeRead, true);
    m_watcher = std::thread(&CProcessRunner::WatcherLoop, this, pid, m_wakeRead, m_wakeWrite);
    return true;
}

pid_t CProcessRunner::Spawn(const std::string& programPath, const std::vector<std::string>& words,
                            int normalPriority, int in, int out, int err)
{
    int pair[2] = {-1, -1};
    const bool launched = !m_launcher.empty() &&
                          socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0;
    std::vector<std::string> all;
    if (launched)
        all = {m_launcher, std::to_string(normalPriority ? 0 : kBelowNormalNice)};
    all.push_back(programPath);
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : all)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    if (launched)
        posix_spawn_file_actions_adddup2(&actions, pair[1], kLauncherLifeline);
    // Nothing else of this program (sockets, the browser engine's files...) reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, launched ? kLauncherLifeline + 1 : 3);
    // A session of its own: no controlling terminal and a process group of its own.
    sigset_t noSignals;
    sigset_t defaults;
    sigemptyset(&noSignals);
    sigemptyset(&defaults);
    // The program ignores SIGXFSZ for its own saves; the encoder gets the usual dispositions.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGXFSZ})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &noSignals);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawnError = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    CloseFd(pair[1]);
    if (spawnError != 0) {
        CloseFd(pair[0]);
        return 0;
    }
    if (!launched) {
        if (!normalPriority) {
            errno = 0;
            int nice = getpriority(PRIO_PROCESS, pid);
            if (errno == 0)
                setpriority(PRIO_PROCESS, pid, std::min(nice + kBelowNormalNice, 19));
        }
        m_childGroup = pid;
        return pid;
    }
    // The launcher answers once it has started the program: 0 and the program's process id
    // (also its process group), or why it could not.
    int answer[2] = {-1, 0};
    pollfd ready = {pair[0], POLLIN, 0};
    while (poll(&ready, 1, kLauncherAnswerLimitMs) < 0 && errno == EINTR) {
    }
    if (!(ready.revents & POLLIN) ||
        recv(pair[0], answer, sizeof answer, MSG_WAITALL) != sizeof answer || answer[0] != 0 ||
        answer[1] <= 0) {
        CloseFd(pair[0]);
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return 0;
    }
    m_lifeline = pair[0];
    m_childGroup = answer[1];
    return pid;
}

void CProcessRunner::ReaderLoop(int fd, int wakeFd, bool errorStream)
{
    char buffer[kChunkSize];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;  // stopped
        if (!fds[0].revents)
            continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;  // end of stream
        std::string chunk(buffer, static_cast<size_t>(n));
        if (errorStream)
            OnErrorOutput(chunk);
        else
            OnOutput(chunk);
    }
    std::lock_guard lock(m_lock);
    --m_activeReaders;
    m_readersDone.notify_all();
}

bool CProcessRunner::WaitChildOrWake(pid_t pid, int pidfd, int wakeFd)
{
    // Returns true when the child has ended, false when the runner is being stopped.
    for (;;) {
        if (m_stopRequested)
            return false;
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {pidfd, POLLIN, 0}};
        int count = pidfd >= 0 ? 2 : 1;
        // Without a pidfd (old kernels) the child is looked at every 20 ms.
        int ready = poll(fds, count, pidfd >= 0 ? -1 : 20);
        if (ready < 0 && errno != EINTR)
            return false;
        if (fds[0].revents)
            return false;
        siginfo_t info{};
        if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid != 0)
            return true;
        if (pidfd >= 0 && fds[1].revents)
            return true;
    }
}

void CProcessRunner::WatcherLoop(pid_t pid, int wakeRead, int wakeWrite)
{
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool ended = WaitChildOrWake(pid, pidfd, wakeRead);
    if (pidfd >= 0)
        close(pidfd);
    if (ended) {
        ReapChild(false);
        // Let the readers hand over the child's last output before the exit is reported.
        std::unique_lock lock(m_lock);
        bool drained = m_readersDone.wait_for(lock, kDrainLimit, [this] {
            return m_activeReaders == 0 || m_stopRequested;
        });
        if (!drained) {
            char byte = 1;
            (void)!write(wakeWrite, &byte, 1);
        }
    }
    OnExit();
}

void CProcessRunner::ReapChild(bool kill)
{
    std::lock_guard lock(m_lock);
    if (m_childPid <= 0)
        return;
    int status = 0;
    pid_t reaped = 0;
    if (kill) {
        // Killing the program's group is enough: a launcher then reaps it and exits. One
        // that does not is killed as well after a while.
        killpg(m_childGroup, SIGKILL);
        const auto limit = std::chrono::steady_clock::now() + kLauncherExitLimit;
        while ((reaped = waitpid(m_childPid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (reaped == 0)
            ::kill(m_childPid, SIGKILL);
    }
    while (reaped <= 0 && (reaped = waitpid(m_childPid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped == m_childPid)
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Anything the program started in its group goes with it.
    killpg(m_childGroup, SIGKILL);
    UnregisterOwnProcessGroup(m_childGroup);
    CloseFd(m_lifeline);
    m_childPid = 0;
    m_childGroup = 0;
}

void CProcessRunner::Stop()
{
    Release(true);
}

void CProcessRunner::Release(bool endStrayEncoders)
{
    m_stopRequested = 1;
    std::thread watcher;
    std::thread readers[2];
    {
        std::lock_guard lock(m_lock);
        if (m_wakeWrite >= 0) {
            char byte = 1;
            (void)!write(m_wakeWrite, &byte, 1);
        }
        m_readersDone.notify_all();
        // A thread never joins itself. On one of the runner's own threads only the watcher
        // is joined: two readers stopping at once must not wait for each other. What stays
        // is woken and joined, with its descriptors closed, by a later Stop or Start.
        const bool ownThread = IsCurrentThread(m_watcher) || IsCurrentThread(m_outReader) ||
                               IsCurrentThread(m_errReader);
        if (m_watcher.joinable() && !IsCurrentThread(m_watcher))
            watcher = std::move(m_watcher);
        if (!ownThread) {
            readers[0] = std::move(m_outReader);
            readers[1] = std::move(m_errReader);
        }
    }
    if (watcher.joinable())
        watcher.join();
    for (std::thread& reader : readers) {
        if (reader.joinable())
            reader.join();
    }
    // A child still alive is ended with its whole process group.
    ReapChild(true);
    // Stray encoders: only those in process groups this program started.
    if (endStrayEncoders)
        KillProcessesByName("mencoder");
    CloseDescriptorsIfIdle();
}

void CProcessRunner::CloseDescriptorsIfIdle()
{
    std::lock_guard lock(m_lock);
    if (m_watcher.joinable() || m_outReader.joinable() || m_errReader.joinable())
        return;
    CloseFd(m_inWrite);
    CloseFd(m_outRead);
    CloseFd(m_errRead);
    CloseFd(m_wakeRead);
    CloseFd(m_wakeWrite);
    m_watchPid = 0;
}

bool CProcessRunner::IsRunning() const
{
    pid_t pid = m_watchPid;
    if (pid <= 0)
        return false;
    siginfo_t info{};
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;  // already reaped
    return info.si_pid == 0;
}

void CProcessRunner::OnStart(const std::string&) {}
void CProcessRunner::OnOutput(const std::string&) {}
void CProcessRunner::OnErrorOutput(const std::string&) {}
void CProcessRunner::OnExit() {}
