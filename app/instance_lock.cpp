#include "app/instance_lock.h"

#include "util/path_helpers.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char kLockName[] = "tovalin.lock";
}

CInstanceLock::~CInstanceLock()
{
    Release();
}

std::string CInstanceLock::RuntimeLockPath()
{
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || !IsDirectory(dir))
        return {};
    return std::string(dir) + "/" + kLockName;
}

CInstanceLock::Result CInstanceLock::Acquire()
{
    std::string path = RuntimeLockPath();
    if (!path.empty()) {
        Result r = AcquireAt(path);
        if (r != Unavailable)
            return r;
    }
    std::string folder = GetConfigFolder();
    if (folder.empty())
        return Unavailable;
    CreateFolderPath(folder, 0);
    return AcquireAt(folder + "/" + kLockName);
}

CInstanceLock::Result CInstanceLock::AcquireAt(const std::string& path)
{
    Release();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Unavailable;
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? AlreadyRunning : Unavailable;
    }
    m_fd = fd;
    m_path = path;
    return Acquired;
}

void CInstanceLock::Release()
{
    if (m_fd >= 0) {
        flock(m_fd, LOCK_UN);
        close(m_fd);
        m_fd = -1;
    }
}
