#include "download/http_client.h"
void SplitUrl(std::string&, std::string&, uint16_t&, bool*) {}
CHttpClient::CHttpClient(const char* agent, unsigned long context, unsigned long accessType,
                         const char* proxyName, const char* proxyBypass, unsigned long flags)
    : CInternetSession(agent, context, accessType, proxyName, proxyBypass, flags) {}
CHttpClient::~CHttpClient() {}
int CHttpClient::DownloadFile(std::string, std::string, const char*, std::string localPath,
                              std::string*, std::string, uint16_t, std::string, std::string) {
    return localPath.empty() ? DOWNLOAD_NO_TARGET : DOWNLOAD_CONNECT_FAILED;
}
void CHttpClient::OnStatusCallback(unsigned long, unsigned long, const void*, unsigned long) {}
void CHttpClient::CloseRequest() {}
