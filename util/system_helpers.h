#pragma once
// Small operating-system helpers: the program's version text, ending stray encoders and
// writing whole buffers.
#include <cstddef>
#include <string>
#include <sys/types.h>

// The program's version as "%d.%d.%d.%d" (from the build's project version), or "".
std::string GetModuleVersionText();

// Ends the running processes whose executable file name equals exeName (ASCII case
// ignored; a trailing ".exe" of exeName is optional), but only those that belong to a
// process group registered as this program's own: another program's encoder is never
// touched. 1 after the process list was walked, 0 when it could not be read.
int KillProcessesByName(const std::string& exeName);

// The process runner registers each child it starts in a process group of its own and
// unregisters it once the child has been reaped. Thread-safe.
void RegisterOwnProcessGroup(pid_t processGroup);
void UnregisterOwnProcessGroup(pid_t processGroup);
bool IsOwnProcessGroup(pid_t processGroup);

// Writes all `size` bytes to fd, going on after interruptions and short writes. 0, or the
// errno of the failure (EIO when the file takes no more bytes).
int WriteAll(int fd, const char* data, size_t size);
