#pragma once
// One running Tovalin per user: an exclusive flock on a lock file. The kernel drops the
// lock when the process ends in any way, so a crashed run never blocks the next start.
#include <string>

class CInstanceLock {
public:
    enum Result { Acquired, AlreadyRunning, Unavailable };

    CInstanceLock() = default;
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // Takes the lock in $XDG_RUNTIME_DIR, else in the configuration folder.
    Result Acquire();
    // Takes the lock on the given file (tests, and the two places above).
    Result AcquireAt(const std::string& path);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }

    // "$XDG_RUNTIME_DIR/tovalin.lock" when that folder exists, else empty.
    static std::string RuntimeLockPath();

private:
    int m_fd = -1;
    std::string m_path;
};
