// tovalin-encoder-launcher: runs an encoder so that it never outlives the program.
//
//   tovalin-encoder-launcher NICE PROGRAM [ARGUMENT...]
//
// The process runner starts it in a new session, with its standard streams on the runner's
// pipes and the runner's end of a socket pair on descriptor 3. It raises its nice value by
// NICE, starts PROGRAM as the leader of a process group of its own with only descriptors 0-2,
// answers on descriptor 3 with two ints (0 and the encoder's process id, or the errno of the
// failed start and 0) and waits:
// - when the encoder ends, the launcher ends the rest of the encoder's group and exits with
//   the encoder's exit status (128 + the signal when the encoder was killed);
// - when descriptor 3 reaches its end, the program has gone, whatever way it ended (SIGKILL
//   included: the kernel closes its end), and the launcher kills the encoder's whole group,
//   waits for the encoder and exits.
// The runner stops an encoder by killing its group; the launcher reaps it and exits, so that
// once the runner has reaped the launcher the encoder is gone too.
// PR_SET_PDEATHSIG cannot do this: it follows the thread that started the child, and
// posix_spawn cannot set it.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace {

constexpr int kLifeline = 3;

bool LifelineEnded()
{
    char buffer[64];
    ssize_t n = recv(kLifeline, buffer, sizeof buffer, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK);
}

int ExitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Kills the encoder's group and waits for the encoder.
[[noreturn]] void EndEncoder(pid_t pid)
{
    killpg(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(ExitCodeOf(status));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 127;
    const int increment = std::atoi(argv[1]);
    if (increment > 0) {
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, 0);
        if (errno == 0)
            setpriority(PRIO_PROCESS, 0, std::min(nice + increment, 19));
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addclosefrom_np(&actions, kLifeline);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[2], &actions, &attr, argv + 2, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    const int answer[2] = {error, error == 0 ? pid : 0};
    const bool told = send(kLifeline, answer, sizeof answer, MSG_NOSIGNAL) == sizeof answer;
    if (error != 0)
        return 127;
    if (!told)
        EndEncoder(pid);

    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        pollfd fds[2] = {{kLifeline, POLLIN, 0}, {pidfd, POLLIN, 0}};
        // Without a pidfd (old kernels) the encoder is looked at every 100 ms.
        const int ready = poll(fds, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 100);
        if ((ready < 0 && errno != EINTR) || (ready > 0 && fds[0].revents && LifelineEnded()))
            EndEncoder(pid);
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // Whatever the encoder started in its group goes with it.
            killpg(pid, SIGKILL);
            return ExitCodeOf(status);
        }
    }
}
