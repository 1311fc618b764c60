#pragma once
// An in-process HTTP server with the fault routes (and any routes a test adds), listening
// on a free loopback port in a thread of its own. Every request is logged with its
// headers before it is answered.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "request_log.h"

namespace httplib {
class Server;
}

namespace sample_sites {

class FaultServer {
public:
    FaultServer();   // routes registered under "/fault", not yet listening
    ~FaultServer();  // stops
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    httplib::Server& server() { return *m_server; }  // to add routes before Start
    // Binds 127.0.0.1 on a free port and serves in a thread; returns false on failure.
    bool Start();
    void Stop();  // ends stalls, closes the port, joins
    int port() const { return m_port; }
    // "http://127.0.0.1:<port><path>" and the same without the scheme.
    std::string Url(const std::string& path) const;
    std::string HostPort() const;
    const RequestLog& Log() const { return m_log; }
    RequestLog& Log() { return m_log; }

private:
    RequestLog m_log;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    int m_port = 0;
};

}  // namespace sample_sites
