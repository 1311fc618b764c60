#include "fault_server.h"

#include <httplib.h>

#include <chrono>

#include "fault_routes.h"

namespace sample_sites {

FaultServer::FaultServer() : m_server(std::make_unique<httplib::Server>()) {
    m_server->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        m_log.Add(req);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    RegisterFaultRoutes(*m_server, "/fault", [this] { return m_stopping.load(); }, &m_log);
}

FaultServer::~FaultServer() { Stop(); }

bool FaultServer::Start() {
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) return false;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void FaultServer::Stop() {
    m_stopping = true;
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

std::string FaultServer::HostPort() const { return "127.0.0.1:" + std::to_string(m_port); }

std::string FaultServer::Url(const std::string& path) const { return "http://" + HostPort() + path; }

}  // namespace sample_sites
