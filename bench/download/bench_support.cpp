#include "bench_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "fault_server.h"

extern char** environ;

namespace bench {

double CpuSeconds(const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double SelfCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return CpuSeconds(u);
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double StatusMb(const char* key, pid_t pid) {
    std::ifstream status(pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024.0;
    return 0;
}

bool HasSize(const std::filesystem::path& file, uint64_t size) {
    std::error_code ec;
    return std::filesystem::file_size(file, ec) == size && !ec;
}

std::vector<double> SizesFromArguments(int argc, char** argv, std::vector<double> defaults) {
    std::vector<double> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atof(argv[i]));
    return sizes.empty() ? defaults : sizes;
}

ProgramRun RunProgram(const std::vector<std::string>& argv) {
    ProgramRun run;
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    // The peak is read from the program while it runs: its rusage would also count the
    // memory of this process, which it shared until its exec.
    int status = 0;
    rusage u{};
    double peak = 0;
    while (wait4(pid, &status, WNOHANG, &u) == 0) {
        peak = std::max(peak, StatusMb("VmHWM:", pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = CpuSeconds(u);
    run.peakMb = peak;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

bool HasProgram(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', at), dirs.size());
        if (::access((dirs.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

ServerProcess StartServerProcess() {
    ServerProcess server;
    int portPipe[2];
    if (pipe(portPipe) != 0) return server;
    server.pid = fork();
    if (server.pid == 0) {
        close(portPipe[0]);
        sample_sites::FaultServer faults;
        int port = faults.Start() ? faults.port() : 0;
        if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(1);
        pause();  // until the parent ends us
        _exit(0);
    }
    close(portPipe[1]);
    if (read(portPipe[0], &server.port, sizeof server.port) != sizeof server.port) server.port = 0;
    close(portPipe[0]);
    return server;
}

void StopServerProcess(ServerProcess& server) {
    if (server.pid <= 0) return;
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    server.pid = -1;
}

}  // namespace bench
