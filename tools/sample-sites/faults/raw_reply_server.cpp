#include "raw_reply_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>

namespace sample_sites {

RawReplyServer::RawReplyServer(std::string reply, int lineDripMs)
    : m_reply(std::move(reply)), m_nLineDripMs(lineDripMs) {}

RawReplyServer::~RawReplyServer() { Stop(); }

bool RawReplyServer::Start() {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listenFd, 16) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(m_wakeFd, O_CLOEXEC) != 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Serve(); });
    return true;
}

void RawReplyServer::Stop() {
    if (m_thread.joinable()) {
        const char c = 0;
        (void)!::write(m_wakeFd[1], &c, 1);
        m_thread.join();
    }
    for (int* fd : {&m_listenFd, &m_wakeFd[0], &m_wakeFd[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

std::string RawReplyServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void RawReplyServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        const int conn = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        // Read the request up to its blank line (or give up after a second).
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd in[2] = {{conn, POLLIN, 0}, {m_wakeFd[0], POLLIN, 0}};
            if (::poll(in, 2, 1000) <= 0 || in[1].revents) break;
            const ssize_t n = ::read(conn, buffer, sizeof buffer);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        const bool stopping = !SendReply(conn);
        ::close(conn);
        if (stopping) return;
    }
}

bool RawReplyServer::SendReply(int conn) {
    size_t done = 0;
    while (done < m_reply.size()) {
        size_t piece = m_reply.size() - done;
        if (m_nLineDripMs > 0) {
            const size_t newline = m_reply.find('\n', done);
            if (newline != std::string::npos) piece = newline + 1 - done;
            pollfd wake = {m_wakeFd[0], POLLIN, 0};
            if (done > 0 && ::poll(&wake, 1, m_nLineDripMs) != 0) return false;  // stopping
        }
        const ssize_t n = ::send(conn, m_reply.data() + done, piece, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string HeaderLinesReply(int count) {
    std::string reply = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < count; ++i) reply += "X-Drip-" + std::to_string(i) + ": x\r\n";
    return reply;
}

}  // namespace sample_sites
