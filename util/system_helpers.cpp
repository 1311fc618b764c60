#include "util/system_helpers.h"
#include "util/text_helpers.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <set>
#include <unistd.h>

#ifndef TOVALIN_VERSION
#define TOVALIN_VERSION ""
#endif

namespace {

std::mutex g_groupsMutex;
std::multiset<pid_t> g_ownGroups;


// The executable's file name of a process: the target of /proc/<pid>/exe, else its
// command name.
std::string ProcessExeName(const std::string& procDir)
{
    char buffer[4096];
    ssize_t n = ::readlink((procDir + "/exe").c_str(), buffer, sizeof buffer - 1);
    std::string name;
    if (n > 0) {
        name.assign(buffer, static_cast<size_t>(n));
        const std::string deleted = " (deleted)";
        if (name.size() > deleted.size() && name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0) {
            name.resize(name.size() - deleted.size());
        }
        size_t slash = name.rfind('/');
        if (slash != std::string::npos) name.erase(0, slash + 1);
        return name;
    }
    std::ifstream comm(procDir + "/comm");
    std::getline(comm, name);
    return name;
}

// The process group from /proc/<pid>/stat; -1 when unreadable.
pid_t ProcessGroupOf(const std::string& procDir)
{
    std::ifstream in(procDir + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The command name is in parentheses and may hold spaces; the fields after it are
    // state, parent and process group.
    size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    char state = 0;
    int parent = 0, group = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &parent, &group) != 3) return -1;
    return group;
}

bool NameMatches(const std::string& processName, const std::string& exeName)
{
    if (EqualNoCaseAscii(processName, exeName)) return true;
    // Callers name the encoder "mencoder.exe"; the file here has no extension.
    const std::string ext = ".exe";
    if (exeName.size() > ext.size() && EqualNoCaseAscii(exeName.substr(exeName.size() - ext.size()), ext)) {
        return EqualNoCaseAscii(processName, exeName.substr(0, exeName.size() - ext.size()));
    }
    return false;
}

}  // namespace

std::string GetModuleVersionText()
{
    int parts[4] = {0, 0, 0, 0};
    int count = std::sscanf(TOVALIN_VERSION, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
    if (count < 1) return std::string();
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
    return text;
}

int KillProcessesByName(const std::string& exeName)
{
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == ::getpid()) continue;
        std::string dir = std::string("/proc/") + entry->d_name;
        pid_t group = ProcessGroupOf(dir);
        if (group <= 0 || !IsOwnProcessGroup(group)) continue;
        if (!NameMatches(ProcessExeName(dir), exeName)) continue;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    ::closedir(proc);
    return 1;
}

void RegisterOwnProcessGroup(pid_t processGroup)
{
    std::lock_guard lock(g_groupsMutex);
    g_ownGroups.insert(processGroup);
}

void UnregisterOwnProcessGroup(pid_t processGroup)
{
    std::lock_guard lock(g_groupsMutex);
    auto it = g_ownGroups.find(processGroup);
    if (it != g_ownGroups.end()) g_ownGroups.erase(it);
}

bool IsOwnProcessGroup(pid_t processGroup)
{
    std::lock_guard lock(g_groupsMutex);
    return g_ownGroups.count(processGroup) != 0;
}

int WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}
