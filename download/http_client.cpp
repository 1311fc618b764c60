#include "download/http_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "download/http_file.h"
#include "download/trace.h"

namespace {

// Time-outs and buffer of the metadata fetches. The request's read buffer of 1,024,000
// bytes is the transfer buffer; each read takes at most 51,200 bytes of it. A fetch ends
// within 15 s whatever the server sends.
constexpr SessionOptions CLIENT_OPTIONS = {1000, 1000, 1000, 1024000, 15000, 15000};

}  // namespace

void SplitUrl(std::string& host, std::string& object, uint16_t& port, bool* pSecure) {
    std::string work = host;
    bool secure = false;
    if (work.rfind("https://", 0) == 0) {
        work.erase(0, 8);
        secure = true;
    } else if (work.rfind("http", 0) == 0) {
        work.erase(0, 7);  // the length of "http://"
    }
    const size_t slash = work.find('/');
    host = work.substr(0, slash);
    const size_t colon = work.find(':');
    if (colon != std::string::npos) {
        // The index is the working text's; applied to the host, a colon that lies only in
        // the path reads as port 0, the scheme's default.
        const std::string digits = colon + 1 < host.size() ? host.substr(colon + 1) : std::string();
        port = static_cast<uint16_t>(std::strtol(digits.c_str(), nullptr, 10));
        const size_t hostColon = host.find(':');
        if (hostColon != std::string::npos) host.erase(hostColon);
    } else if (secure) {
        port = 443;
    }
    object = slash == std::string::npos ? std::string() : work.substr(slash + 1);
    if (pSecure) *pSecure = secure;
}

CHttpClient::CHttpClient(const char* agent, unsigned long context, unsigned long accessType,
                         const char* proxyName, const char* proxyBypass, unsigned long flags)
    : CInternetSession(agent, context, accessType, proxyName, proxyBypass, flags) {}

CHttpClient::~CHttpClient() {
    StopTimeoutProc();
    CloseRequest();
}

void CHttpClient::CloseRequest() { CloseFile(m_pFile); }

void CHttpClient::Abort() { m_abort.Raise(); }

int CHttpClient::DownloadFile(std::string url, std::string headers, const char* optionalData,
                              std::string localPath, std::string* errorText, std::string verb,
                              uint16_t port, std::string userName, std::string password) {
    if (localPath.empty()) return DOWNLOAD_NO_TARGET;
    const int opened = OpenUrl(m_pFile, url, port, verb, headers, optionalData, userName, password, {},
                               CLIENT_OPTIONS, &m_abort, errorText);
    if (opened != 0) {
        CloseRequest();
        return opened;
    }

    const uint64_t announced = m_pFile->ContentLength();
    const int fd = ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        CloseRequest();
        return DOWNLOAD_CREATE_FAILED;
    }
    uint64_t total = 0;
    std::string error;
    BodyEnd end = ReceiveBody(*m_pFile, fd, total, &error, nullptr, nullptr);
    if (::close(fd) != 0 && end == BodyEnd::Complete) {
        error = std::strerror(errno);
        end = BodyEnd::WriteError;
    }
    const int networkError = m_pFile->Error();
    CloseRequest();
    switch (end) {
    case BodyEnd::NetworkError:
        if (errorText) *errorText = error;
        return networkError;
    case BodyEnd::WriteError:
        if (errorText) *errorText = error;
        return DOWNLOAD_WRITE_FAILED;
    default:
        return total > 0 && total >= announced ? DOWNLOAD_OK : DOWNLOAD_INCOMPLETE;
    }
}

void CHttpClient::OnStatusCallback(unsigned long, unsigned long status, const void* statusInfo,
                                   unsigned long statusInfoLength) {
    const std::string info = statusInfo ? std::string(static_cast<const char*>(statusInfo), statusInfoLength) : "";
    std::string text;
    switch (status) {
    case INTERNET_STATUS_RESOLVING_NAME: text = "Resolving name " + info; break;
    case INTERNET_STATUS_NAME_RESOLVED: text = "Name resolved " + info; break;
    case INTERNET_STATUS_CONNECTING_TO_SERVER: text = "Connecting to socket address"; break;
    case INTERNET_STATUS_CONNECTED_TO_SERVER: text = "Connected to socket address"; break;
    case INTERNET_STATUS_SENDING_REQUEST: text = "Sending request"; break;
    case INTERNET_STATUS_REQUEST_SENT: text = "Request sent"; break;
    case INTERNET_STATUS_RECEIVING_RESPONSE: text = "Receiving response"; break;
    case INTERNET_STATUS_RESPONSE_RECEIVED: text = "Response received"; break;
    case INTERNET_STATUS_CLOSING_CONNECTION: text = "Closing the connection to the server"; break;
    case INTERNET_STATUS_CONNECTION_CLOSED: text = "Connection to the server closed"; break;
    case INTERNET_STATUS_HANDLE_CREATED: text = "Handle created"; break;
    case INTERNET_STATUS_HANDLE_CLOSING: text = "Handle closed"; break;
    case INTERNET_STATUS_REQUEST_COMPLETE: text = "Request complete"; break;
    case INTERNET_STATUS_REDIRECT: text = "Being redirected"; break;
    default: text = "Unknown status: " + std::to_string(status); break;
    }
    FollowResponseWatchdog(status);
    DownloadTrace("%s\n", text.c_str());
}
