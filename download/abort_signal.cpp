#include "download/abort_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

CAbortSignal::CAbortSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CAbortSignal::~CAbortSignal() {
    if (m_fd >= 0) ::close(m_fd);
}

void CAbortSignal::Raise() {
    m_bRaised = true;
    const uint64_t one = 1;
    if (m_fd >= 0) (void)!::write(m_fd, &one, sizeof one);
}

void CAbortSignal::Reset() {
    m_bRaised = false;
    uint64_t count = 0;
    if (m_fd >= 0) (void)!::read(m_fd, &count, sizeof count);
}
