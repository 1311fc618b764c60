#include "download/internet_session.h"
CInternetSession::CInternetSession(const char*, unsigned long context, unsigned long accessType,
                                   const char*, const char*, unsigned long)
    : m_nContext(context), m_nAccessType(accessType) {}
CInternetSession::~CInternetSession() {}
void CInternetSession::OnStatusCallback(unsigned long, unsigned long, const void*, unsigned long) {}
bool CInternetSession::StartTimeoutProc(unsigned int) { return false; }
bool CInternetSession::StopTimeoutProc() { return false; }
void CInternetSession::TimeoutProc() {}
std::chrono::milliseconds CInternetSession::PollWatchdog() { return std::chrono::milliseconds(0); }
