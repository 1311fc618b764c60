#include "download/internet_download.h"
CInternetDownload::CInternetDownload()
    : CInternetSession(nullptr, 1, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0) {}
CInternetDownload::~CInternetDownload() {}
void CInternetDownload::SetCallback(DownloadNotifyProc pfnNotify, void* pNotifyWnd) {
    m_pfnNotify = pfnNotify;
    m_pNotifyWnd = pNotifyWnd;
}
void CInternetDownload::SetPendingEventsProc(std::function<void()> proc) {
    m_processPendingEvents = std::move(proc);
}
bool CInternetDownload::StartDownload(std::string, std::string, uint16_t, std::string) { return false; }
void CInternetDownload::StopDownload(bool) {}
void CInternetDownload::CloseConnection(bool) {}
void CInternetDownload::OnStatusCallback(unsigned long, unsigned long, const void*, unsigned long) {}
void CInternetDownload::DownloadThreadProc(CInternetDownload*) {}
int CInternetDownload::ReceiveFile() { return 0; }
int CInternetDownload::Notify(int, int, uint32_t, uint32_t) { return 0; }
void CInternetDownload::WaitForWorker(bool) {}
