#pragma once
// A loopback TCP server that answers every connection with fixed bytes, for the replies an
// HTTP server library will not send: a garbled status line, a close-delimited body,
// nothing at all (the connection is dropped once the request has arrived), or a reply
// dripped one line at a time (headers that never seem to end).
#include <string>
#include <thread>

namespace sample_sites {

class RawReplyServer {
public:
    // `lineDripMs` > 0: the reply goes out one line (up to and with its "\n") every
    // `lineDripMs`; else at once.
    explicit RawReplyServer(std::string reply, int lineDripMs = 0);
    ~RawReplyServer();
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    bool Start();  // binds 127.0.0.1 on a free port, serves in a thread
    void Stop();
    int port() const { return m_port; }
    std::string Url(const std::string& path) const;

private:
    void Serve();

    // Sends the reply (dripped when asked); false when Stop interrupted it.
    bool SendReply(int conn);

    std::string m_reply;
    int m_nLineDripMs;
    std::thread m_thread;
    int m_listenFd = -1;
    int m_wakeFd[2] = {-1, -1};
    int m_port = 0;
};

// "HTTP/1.1 200 OK" and `count` made-up header lines, without the blank line that ends the
// headers: dripped, headers that take `count` drips.
std::string HeaderLinesReply(int count);

}  // namespace sample_sites
