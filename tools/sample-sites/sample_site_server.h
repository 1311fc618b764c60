#pragma once
// The four sample services on one loopback port, in a background thread: pages, metadata
// documents and FLV clips for the samples of sample_videos.h, and the misbehaving routes of
// the download tests under "/fault" when they are built in. Usable from tests, benchmarks and the
// `sample-sites` program.
//
//   CSampleSiteServer server;              // clips in a private temporary folder
//   server.Start();                        // a free port on 127.0.0.1
//   hosts.mncastHost = server.HostPort();  // "127.0.0.1:<port>" for every service
//   ... ExpectedFlvUrl(kSampleVideos[i], server.HostPort()) ...
//   server.Stop();                         // also done by the destructor
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/sample-sites/faults/ranged_body.h"
#include "tools/sample-sites/faults/request_log.h"
#include "tools/sample-sites/sample_cdn.h"
#include "tools/sample-sites/sample_videos.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

class CSampleSiteServer {
public:
    // `clipFolder`: where clips are made and kept between runs. Empty: a private temporary
    // folder, removed when the server object goes.
    explicit CSampleSiteServer(std::filesystem::path clipFolder = {});
    ~CSampleSiteServer();
    CSampleSiteServer(const CSampleSiteServer&) = delete;
    CSampleSiteServer& operator=(const CSampleSiteServer&) = delete;

    // Listens on 127.0.0.1:`port` (0: a free port) and serves in a background thread.
    // Returns false, with a reason in `error`, when the port cannot be bound or the server
    // already runs.
    bool Start(int port = 0, std::string* error = nullptr);
    // Stops serving and waits for the server thread. Safe to call more than once.
    void Stop();

    bool IsRunning() const;
    int port() const { return m_port; }
    std::string HostPort() const;  // "127.0.0.1:<port>", the value for every host setting
    std::string BaseUrl() const;   // "http://127.0.0.1:<port>"

    // The clip file of a sample, made on first use; empty path (and `error`) on failure.
    std::filesystem::path ClipFile(const SampleVideo& video, std::string* error = nullptr);
    const std::filesystem::path& ClipFolder() const { return m_clipFolder; }

    // Requests received so far, as "METHOD target" in arrival order. A request is recorded
    // before it is answered, so a client that has its answer also sees it here.
    std::vector<std::string> Requests() const;
    // The same with each request's headers (a resumed download's Range and If-Range).
    std::vector<sample_sites::LoggedRequest> LoggedRequests() const { return m_log.Entries(); }
    // Number of recorded requests whose target ("/path?query") starts with `targetPrefix`.
    std::size_t CountRequests(std::string_view targetPrefix) const;
    void ClearRequests();

    // How the clips are served from now on (see faults/ranged_body.h): in ranges by
    // default, with ETag and Last-Modified; or ignoring ranges, as a file that changes with
    // every request, or failing the first requests. Counting starts again with each call.
    void SetClipMode(const sample_sites::RangeMode& mode);

    // The CDN imitation under /cdn/ (sample_cdn.h): address lifetime, expiry, its answers.
    CSampleCdn& Cdn() { return m_cdn; }

private:
    void AddRoutes();
    void ServeClip(const httplib::Request& req, httplib::Response& res);
    std::string RequestHost(const httplib::Request& req) const;

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};  // ends the stalls of the fault routes early
    std::filesystem::path m_clipFolder;
    bool m_ownsClipFolder = false;
    std::mutex m_clipMutex;
    sample_sites::RequestLog m_log;
    std::mutex m_clipModeMutex;
    sample_sites::RangeMode m_clipMode;
    int m_nClipRequests = 0;  // since the mode was set
    CSampleCdn m_cdn{m_clipFolder, m_clipMutex};
};
