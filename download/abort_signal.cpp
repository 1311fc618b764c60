#include "download/abort_signal.h"
CAbortSignal::CAbortSignal() {}
CAbortSignal::~CAbortSignal() {}
void CAbortSignal::Raise() { m_bRaised = true; }
void CAbortSignal::Reset() { m_bRaised = false; }
