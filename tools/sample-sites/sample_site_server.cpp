#include "tools/sample-sites/sample_site_server.h"

#include <httplib.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>

#include "tools/sample-sites/sample_clip.h"
#include "tools/sample-sites/sample_documents.h"
#include "tools/sample-sites/sample_web_pages.h"

#include "tools/sample-sites/faults/fault_routes.h"

namespace {

void Send(httplib::Response& res, const SampleDocument& doc)
{
    res.set_content(doc.body, doc.contentType.c_str());
}

void NotFound(httplib::Response& res)
{
    res.status = 404;
    res.set_content("Not Found\n", "text/plain");
}

// Path and query of a sample's video address.
std::pair<std::string_view, std::string_view> SplitTarget(std::string_view target)
{
    std::size_t q = target.find('?');
    if (q == std::string_view::npos)
        return {target, {}};
    return {target.substr(0, q), target.substr(q + 1)};
}

// True when every "name=value" of `query` is a parameter of the request with that value.
bool ParamsMatch(std::string_view query, const httplib::Request& req)
{
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::size_t eq = pair.find('=');
        std::string name(pair.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!req.has_param(name) || req.get_param_value(name) != value)
            return false;
    }
    return true;
}

std::string RegexEscape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// A handler that finds the sample of `service` named by the request parameter `param`.
httplib::Server::Handler ById(SampleService service, const char* param,
                              std::function<void(const SampleVideo&, const httplib::Request&,
                                                 httplib::Response&)> serve)
{
    return [=](const httplib::Request& req, httplib::Response& res) {
        const SampleVideo* video =
            req.has_param(param) ? FindSampleVideo(service, req.get_param_value(param)) : nullptr;
        if (!video)
            return NotFound(res);
        serve(*video, req, res);
    };
}

// The same, with the id taken from the path (the first capture of the route).
httplib::Server::Handler ByPathId(SampleService service,
                                  std::function<SampleDocument(const SampleVideo&)> page)
{
    return [=](const httplib::Request& req, httplib::Response& res) {
        const SampleVideo* video =
            req.matches.size() > 1 ? FindSampleVideo(service, req.matches[1].str()) : nullptr;
        if (!video)
            return NotFound(res);
        Send(res, page(*video));
    };
}

}  // namespace

CSampleSiteServer::CSampleSiteServer(std::filesystem::path clipFolder)
    : m_clipFolder(std::move(clipFolder))
{
    if (m_clipFolder.empty()) {
        std::error_code ec;
        std::string pattern =
            (std::filesystem::temp_directory_path(ec) / "tovalin-sample-clips-XXXXXX").string();
        if (mkdtemp(pattern.data())) {
            m_clipFolder = pattern;
            m_ownsClipFolder = true;
        }
    }
}

CSampleSiteServer::~CSampleSiteServer()
{
    Stop();
    if (m_ownsClipFolder) {
        std::error_code ec;
        std::filesystem::remove_all(m_clipFolder, ec);
    }
}

bool CSampleSiteServer::Start(int port, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        m_server.reset();
        m_port = 0;
        return false;
    };
    if (m_server) {
        if (error)
            *error = "the sample server already runs";
        return false;
    }
    if (port < 0 || port > 65535)
        return fail("invalid port " + std::to_string(port));

    m_server = std::make_unique<httplib::Server>();
    // The library's default also sets SO_REUSEPORT, which would let a second server share a
    // busy port silently; a busy port must be an error.
    m_server->set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // A kept-alive connection (the browser keeps them) holds up Stop for this long at most.
    m_server->set_keep_alive_timeout(1);
    AddRoutes();
    const char* host = "127.0.0.1";
    if (port == 0) {
        m_port = m_server->bind_to_any_port(host);
        if (m_port <= 0)
            return fail("cannot bind a free port on 127.0.0.1");
    } else {
        if (!m_server->bind_to_port(host, port))
            return fail("cannot bind 127.0.0.1:" + std::to_string(port));
        m_port = port;
    }
    m_thread = std::thread([server = m_server.get()] { server->listen_after_bind(); });
    // Wait until the accept loop runs, so that a Stop right after Start cannot be missed.
    for (int i = 0; i < 5000 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void CSampleSiteServer::Stop()
{
    if (!m_server)
        return;
    m_stopping = true;
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_server.reset();
    m_port = 0;
    m_stopping = false;
}

bool CSampleSiteServer::IsRunning() const
{
    return m_server && m_server->is_running();
}

std::string CSampleSiteServer::HostPort() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string CSampleSiteServer::BaseUrl() const
{
    return "http://" + HostPort();
}

std::vector<std::string> CSampleSiteServer::Requests() const
{
    std::vector<std::string> requests;
    for (const sample_sites::LoggedRequest& entry : m_log.Entries())
        requests.push_back(entry.method + " " + entry.target);
    return requests;
}

std::size_t CSampleSiteServer::CountRequests(std::string_view targetPrefix) const
{
    return m_log.Matching(targetPrefix).size();
}

void CSampleSiteServer::ClearRequests()
{
    m_log.Clear();
}

void CSampleSiteServer::SetClipMode(const sample_sites::RangeMode& mode)
{
    std::lock_guard<std::mutex> lock(m_clipModeMutex);
    m_clipMode = mode;
    m_nClipRequests = 0;
}

std::filesystem::path CSampleSiteServer::ClipFile(const SampleVideo& video, std::string* error)
{
    std::string why;
    std::lock_guard<std::mutex> lock(m_clipMutex);
    std::error_code ec;
    if (m_clipFolder.empty()) {
        if (error)
            *error = "no folder for the clips";
        return {};
    }
    std::filesystem::create_directories(m_clipFolder, ec);
    const std::ptrdiff_t variant = &video - kSampleVideos;
    const std::filesystem::path file =
        m_clipFolder / (std::string(SampleServiceName(video.service)) + "-" + video.id + ".flv");
    if (std::filesystem::file_size(file, ec) > 0 && !ec)
        return file;
    if (!MakeSampleClip(file, static_cast<int>(variant), why)) {
        if (error)
            *error = why;
        return {};
    }
    return file;
}

std::string CSampleSiteServer::RequestHost(const httplib::Request& req) const
{
    // Only a plain host[:port] goes into documents; anything else falls back to our own.
    std::string host = req.get_header_value("Host");
    bool plain = !host.empty() && host.size() < 256;
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
              c == '[' || c == ']'))
            plain = false;
    return plain ? host : HostPort();
}

void CSampleSiteServer::ServeClip(const httplib::Request& req, httplib::Response& res)
{
    for (const SampleVideo& video : kSampleVideos) {
        auto [path, query] = SplitTarget(video.flvPath);
        if (path.empty() || path != req.path || !ParamsMatch(query, req))
            continue;
        std::string error;
        std::filesystem::path file = ClipFile(video, &error);
        std::ifstream in(file, std::ios::binary);
        if (file.empty() || !in) {
            res.status = 500;
            res.set_content("cannot make the clip: " + error + "\n", "text/plain");
            return;
        }
        auto bytes = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in),
                                                         std::istreambuf_iterator<char>());
        sample_sites::RangeMode mode;
        int request = 0;
        {
            std::lock_guard<std::mutex> lock(m_clipModeMutex);
            mode = m_clipMode;
            request = ++m_nClipRequests;
        }
        // The validators say which clip and which version of it.
        const sample_sites::RangeTurn turn = sample_sites::TurnFor(mode, request);
        std::error_code ec;
        const auto modified = std::chrono::duration_cast<std::chrono::seconds>(
            std::filesystem::last_write_time(file, ec).time_since_epoch()).count();
        sample_sites::RangedBody body;
        body.size = bytes->size();
        body.contentType = "video/x-flv";
        body.etag = "\"" + std::string(SampleServiceName(video.service)) + "-" + video.id + "-" + std::to_string(modified) +
                    "-v" + std::to_string(turn.version) + "\"";
        body.lastModified = sample_sites::HttpDate(std::time_t{1200000000} + turn.version);
        body.write = [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return sink.write(bytes->data() + offset, length);
        };
        sample_sites::ServeRangedBody(req, res, body, mode.ranges, turn);
        return;
    }
    NotFound(res);
}

void CSampleSiteServer::AddRoutes()
{
    httplib::Server& s = *m_server;
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        m_log.Add(req);
        return httplib::Server::HandlerResponse::Unhandled;
    });

    s.Get("/", [](const httplib::Request&, httplib::Response& res) { Send(res, SampleIndexPage()); });

    // MNCast
    s.Get(R"(/mncast/cast/(\d+))", ByPathId(SampleService::MNCast, MNCastCastPage));
    s.Get(R"(/mncast/player/(\d+))", ByPathId(SampleService::MNCast, MNCastPlayerPage));
    s.Get("/mncast/ad", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!DOCTYPE html><html><body><p>AD</p></body></html>\n", "text/html");
    });
    s.Get("/_MovieInfo_/_MovieInfoXML_Tag_.asp",
          ById(SampleService::MNCast, "movieID",
               [this](const SampleVideo& v, const httplib::Request& req, httplib::Response& res) {
                   Send(res, MNCastInfoDocument(v, RequestHost(req)));
               }));

    // Daum
    s.Get(R"(/daum/v/([A-Za-z0-9]+))", ByPathId(SampleService::Daum, DaumVideoPage));
    s.Get("/viewer/MovieLocation.do",
          ById(SampleService::Daum, "vid",
               [this](const SampleVideo& v, const httplib::Request& req, httplib::Response& res) {
                   Send(res, DaumLocationDocument(v, RequestHost(req)));
               }));
    s.Get("/daum/location/MovieLocation.do",
          ById(SampleService::Daum, "vid",
               [this](const SampleVideo& v, const httplib::Request& req, httplib::Response& res) {
                   // Only the address the first document gave, with its "&amp;" undone.
                   if (*v.flvPath == '\0' || req.get_param_value("profile") != "MAIN")
                       return NotFound(res);
                   Send(res, DaumFileLocationDocument(v, RequestHost(req)));
               }));

    // Andu
    s.Get("/andu/view.asp",
          ById(SampleService::Andu, "conkey",
               [](const SampleVideo& v, const httplib::Request&, httplib::Response& res) {
                   Send(res, AnduVideoPage(v));
               }));
    s.Get("/pub/getconxml.asp",
          ById(SampleService::Andu, "conkey",
               [this](const SampleVideo& v, const httplib::Request& req, httplib::Response& res) {
                   Send(res, AnduContentDocument(v, RequestHost(req)));
               }));

    // YouTube
    s.Get("/watch",
          ById(SampleService::YouTube, "v",
               [](const SampleVideo& v, const httplib::Request&, httplib::Response& res) {
                   Send(res, YouTubeWatchPage(v));
               }));

    s.Get("/watch_fullscreen",
          ById(SampleService::YouTube, "video_id",
               [](const SampleVideo& v, const httplib::Request&, httplib::Response& res) {
                   Send(res, YouTubeFullScreenPage(v));
               }));

    // Video files: one route per distinct path; the parameters pick the sample.
    std::vector<std::string_view> paths;
    for (const SampleVideo& video : kSampleVideos) {
        std::string_view path = SplitTarget(video.flvPath).first;
        if (path.empty() || std::find(paths.begin(), paths.end(), path) != paths.end())
            continue;
        paths.push_back(path);
        s.Get(RegexEscape(path), [this](const httplib::Request& req, httplib::Response& res) {
            ServeClip(req, res);
        });
    }

    RegisterWebSampleRoutes(s, m_clipFolder, m_clipMutex,
                            [this](const httplib::Request& req) { return RequestHost(req); });

    m_cdn.Register(s, [this](const httplib::Request& req) { return RequestHost(req); },
                   [this] { return m_stopping.load(); });

    sample_sites::RegisterFaultRoutes(s, "/fault", [this] { return m_stopping.load(); });
}
