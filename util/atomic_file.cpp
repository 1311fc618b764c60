#include "util/atomic_file.h"

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/system_helpers.h"

namespace fs = std::filesystem;

namespace {

// A save writes into path + ".saving-" + six letters or digits (mkstemp). The marker keeps
// the stale-file sweep away from files of the user's own, such as "data.xml.backup".
constexpr const char kTempMarker[] = ".saving-";
constexpr size_t kTempSuffixLength = 6;

bool IsTemporaryName(const std::string& name, const std::string& fileName)
{
    const std::string prefix = fileName + kTempMarker;
    if (name.size() != prefix.size() + kTempSuffixLength || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A save killed before its rename leaves its temporary file behind; each save removes those
// of earlier saves. A save holds a lock on its temporary file while it runs, so one in
// progress in another process is left alone; the kernel drops the lock of a killed process.
void RemoveStaleTemporaries(const std::string& path)
{
    const fs::path target(path);
    const std::string fileName = target.filename().string();
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path candidate = it->path();
        if (!IsTemporaryName(candidate.filename().string(), fileName)) continue;
        int fd = ::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {}, named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::lstat(candidate.c_str(), &named) == 0 && SameFile(opened, named))
            ::unlink(candidate.c_str());
        ::close(fd);
    }
}

// A new temporary file beside path, locked for this save; -1 when none can be made.
int CreateLockedTemporary(const std::string& path, std::string& temp)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        temp = path + kTempMarker + std::string(kTempSuffixLength, 'X');
        int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        // Another save may have taken it for stale between its creation and the lock.
        const bool locked = ::flock(fd, LOCK_EX) == 0;
        struct stat opened {}, named {};
        const bool linked = ::fstat(fd, &opened) == 0 && ::lstat(temp.c_str(), &named) == 0 && SameFile(opened, named);
        if (locked && linked) return fd;
        if (linked) ::unlink(temp.c_str());
        ::close(fd);
    }
    return -1;
}

}  // namespace

// Writes bytes into a temporary file beside path and renames it over path, so a failed
// or interrupted save leaves the old file whole.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes, mode_t newMode)
{
    RemoveStaleTemporaries(path);
    std::string temp;
    int fd = CreateLockedTemporary(path, temp);
    if (fd < 0) return false;
    struct stat old {};
    mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : newMode;
    bool ok = ::fchmod(fd, mode) == 0;
    ok = ok && WriteAll(fd, bytes.data(), bytes.size()) == 0;
    ok = ok && ::fsync(fd) == 0;
    // Renamed while still locked, so no other save takes it for stale.
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    ::close(fd);
    return ok;
}
