#pragma once
// What the download benchmarks share: CPU and memory of this process and of a program run
// beside it, and a loopback fault server in a child process of its own, so that the
// figures are the fetchers' alone.
#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

double CpuSeconds(const rusage& usage);
double SelfCpu();
// Resets the peak resident set of this process (Linux clear_refs 5).
void ResetPeak();
// A field of /proc/self/status (or of process `pid`'s) in MB ("VmHWM:", "VmRSS:"); 0 when
// there is none.
double StatusMb(const char* key, pid_t pid = 0);
bool HasSize(const std::filesystem::path& file, uint64_t size);
// The sizes in MB named on the command line, else `defaults`.
std::vector<double> SizesFromArguments(int argc, char** argv, std::vector<double> defaults);

struct ProgramRun {
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peakMb = 0;
    bool ok = false;  // exit status 0
};
// Runs `argv` (argv[0] looked up in PATH) with its output discarded and waits for it; the
// peak is the program's own resident peak, read every 5 ms.
ProgramRun RunProgram(const std::vector<std::string>& argv);
// True when `program` is found in PATH.
bool HasProgram(const std::string& program);

// A FaultServer in a child process; the port (0 when it did not start).
struct ServerProcess {
    pid_t pid = -1;
    int port = 0;
};
ServerProcess StartServerProcess();
void StopServerProcess(ServerProcess& server);

}  // namespace bench
