#pragma once
// A flag another thread raises to make a blocked transfer give up at once: it sets the
// flag and writes an eventfd the transfer's wait also watches.
#include <atomic>

class CAbortSignal {
public:
    CAbortSignal();
    ~CAbortSignal();
    CAbortSignal(const CAbortSignal&) = delete;
    CAbortSignal& operator=(const CAbortSignal&) = delete;

    void Raise();
    void Reset();
    bool Raised() const { return m_bRaised.load(); }
    int Fd() const { return m_fd; }

private:
    std::atomic<bool> m_bRaised{false};
    int m_fd = -1;
};
