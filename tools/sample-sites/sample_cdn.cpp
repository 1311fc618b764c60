#include "tools/sample-sites/sample_cdn.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "tools/sample-sites/faults/fault_routes.h"
#include "tools/sample-sites/faults/ranged_body.h"
#include "tools/sample-sites/sample_documents.h"
#include "tools/sample-sites/sample_web_pages.h"
#include "util/text_helpers.h"

namespace {

const char* const kHtml = "text/html; charset=utf-8";

long long UnixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The value of a cookie in a Cookie header ("a=1; b=2"); empty when absent.
std::string CookieValue(const std::string& header, std::string_view name)
{
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find(';', at);
        if (end == std::string::npos)
            end = header.size();
        const std::size_t start = std::min(header.find_first_not_of(' ', at), end);
        const std::string_view pair = std::string_view(header).substr(start, end - start);
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
        at = end + 1;
    }
    return {};
}

std::string RandomHex()
{
    std::random_device device;
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", device(), device(), device(), device());
    return text;
}

// The text between `open` and the next `close` after it; empty when absent.
std::string Between(const std::string& text, std::string_view open, char close)
{
    std::size_t at = text.find(open);
    if (at == std::string::npos)
        return {};
    at += open.size();
    std::size_t end = text.find(close, at);
    return end == std::string::npos ? std::string() : text.substr(at, end - at);
}

// A short answer in full: the library would otherwise cut it to a Range the request asked for.
void Answer(const httplib::Request& req, httplib::Response& res, int status, const std::string& body)
{
    const_cast<httplib::Request&>(req).ranges.clear();
    res.status = status;
    res.set_content(body, "text/plain");
}

std::shared_ptr<const std::string> ReadBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (file.empty() || !in)
        return nullptr;
    return std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file name of an HLS segment beside the mode's playlist ("seg000.ts"); empty for any
// other path.
std::string SegmentName(const CdnMode& mode, const std::string& path)
{
    const std::string playlist = mode.target;
    const std::string folder = playlist.substr(0, playlist.rfind('/') + 1);
    if (!mode.hls || !path.starts_with(folder))
        return {};
    const std::string name = path.substr(folder.size());
    const bool segment = name.size() == 9 && name.starts_with("seg") && name.ends_with(".ts") &&
                         std::all_of(name.begin() + 3, name.begin() + 6, [](char c) { return c >= '0' && c <= '9'; });
    return segment ? name : std::string();
}

// Answers GET with `bytes` in ranges; with `drip`, an answer that starts at byte 0 sends
// kCdnDripAfter bytes and then one a second.
void SendBytes(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const std::string> bytes,
               const char* type, const std::string& etag, const std::string& lastModified, bool drip,
               const std::function<bool()>& stopping)
{
    sample_sites::RangedBody body;
    body.size = bytes->size();
    body.contentType = type;
    body.etag = etag;
    body.lastModified = lastModified;
    drip = drip && (req.ranges.empty() || req.ranges.front().first == 0);
    body.write = [bytes, drip, stopping](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (drip && offset >= kCdnDripAfter) {
            sample_sites::Pause(1000, stopping);
            if (stopping && stopping())
                return false;
            length = 1;
        } else if (drip) {
            length = std::min(length, kCdnDripAfter - offset);
        }
        return sink.write(bytes->data() + offset, length);
    };
    sample_sites::ServeRangedBody(req, res, body, true, sample_sites::RangeTurn{});
}

}  // namespace

struct CSampleCdn::Clip {
    std::shared_ptr<const std::string> bytes;
    std::string etag;
    std::string lastModified;
};

const CdnMode* FindCdnMode(const std::string& page)
{
    for (const CdnMode& mode : kCdnModes)
        if (page == mode.page)
            return &mode;
    return nullptr;
}

CdnPageParts ReadCdnPage(const std::string& html)
{
    CdnPageParts parts;
    std::string cookie = Between(html, "document.cookie = \"", '"');
    parts.playerCookie = cookie.substr(0, cookie.find(';'));
    parts.address = Between(html, ".src = \"", '"');
    if (parts.address.empty()) {
        parts.address = Between(html, "<video id=\"player\" src=\"", '"');
        for (std::size_t at = parts.address.find("&amp;"); at != std::string::npos;
             at = parts.address.find("&amp;", at + 1))
            parts.address.erase(at + 1, 4);
    }
    return parts;
}

std::string CdnLocationPath(const CdnMode& mode, const std::string& hostPort)
{
    const std::string target = mode.target;
    switch (mode.redirect) {
    case CdnRedirect::AbsolutePath:
        return target;
    case CdnRedirect::RelativePath: {
        // Up from the folder of the page's address to the folder both share, then down.
        const std::string player = mode.player;
        std::size_t common = 0;
        for (std::size_t i = 0; i < std::min(player.size(), target.size()) && player[i] == target[i]; ++i)
            if (player[i] == '/')
                common = i + 1;
        std::string up;
        for (std::size_t i = common; i < player.size(); ++i)
            if (player[i] == '/')
                up += "../";
        return up + target.substr(common);
    }
    case CdnRedirect::SchemeRelative:
        return "//" + hostPort + target;
    case CdnRedirect::QueryOnly:
    case CdnRedirect::None:
        break;
    }
    return {};
}

CSampleCdn::CSampleCdn(const std::filesystem::path& mediaFolder, std::mutex& makeLock)
    : m_mediaFolder(mediaFolder), m_makeLock(makeLock), m_secret(RandomHex())
{
}

CSampleCdn::~CSampleCdn() = default;

void CSampleCdn::SetLifetime(std::chrono::seconds lifetime)
{
    m_lifetime = std::max<long long>(lifetime.count(), 0);
}

std::chrono::seconds CSampleCdn::Lifetime() const
{
    return std::chrono::seconds(m_lifetime.load());
}

void CSampleCdn::ExpireAddresses()
{
    ++m_epoch;
}

std::vector<CdnAnswer> CSampleCdn::Answers() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_answers;
}

void CSampleCdn::ClearAnswers()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_answers.clear();
}

std::string CSampleCdn::Hash(const std::string& text) const
{
    // A keyed hash is enough for a test server: nobody outside knows the secret.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(m_secret + "|" + text));
    return hex;
}

std::string CSampleCdn::AddressHash(const std::string& kind, const std::string& path, long long exp, int epoch) const
{
    return Hash(kind + "|" + path + "|" + std::to_string(exp) + "|" + std::to_string(epoch));
}

std::string CSampleCdn::SignedQuery(const std::string& kind, const std::string& path, long long exp) const
{
    return "exp=" + std::to_string(exp) + "&" + kind + "=" + AddressHash(kind, path, exp, m_epoch);
}

CSampleCdn::Check CSampleCdn::CheckAddress(const httplib::Request& req, const std::string& kind) const
{
    if (!req.has_param("exp") || !req.has_param(kind))
        return Check::Bad;
    const std::string expText = req.get_param_value("exp");
    char* end = nullptr;
    const long long exp = std::strtoll(expText.c_str(), &end, 10);
    if (expText.empty() || *end != '\0')
        return Check::Bad;
    const std::string given = req.get_param_value(kind);
    for (int epoch = m_epoch; epoch >= 0; --epoch) {
        if (given != AddressHash(kind, req.path, exp, epoch))
            continue;
        return epoch == m_epoch && UnixNow() < exp ? Check::Valid : Check::Expired;
    }
    return Check::Bad;
}

std::string CSampleCdn::SessionOf(const httplib::Request& req) const
{
    const std::string value = CookieValue(req.get_header_value("Cookie"), kCdnSessionCookie);
    const std::size_t dot = value.find('.');
    if (dot == std::string::npos || value.substr(dot + 1) != Hash("session|" + value.substr(0, dot)))
        return {};
    return value;
}

const char* CSampleCdn::Refusal(const httplib::Request& req, const std::string& host) const
{
    const std::string agent = req.get_header_value("User-Agent");
    const std::string lower = LowerAscii(agent);
    if (agent.find("Mozilla/") == std::string::npos || lower.find("tovalin") != std::string::npos ||
        lower.find("curl") != std::string::npos)
        return kCdnRefusedUserAgent;
    if (!req.get_header_value("Referer").starts_with("http://" + host + kCdnIndexPath))
        return kCdnRefusedReferer;
    const std::string session = SessionOf(req);
    if (session.empty())
        return kCdnRefusedSession;
    if (CookieValue(req.get_header_value("Cookie"), kCdnPlayerCookie) != Hash("player|" + session))
        return kCdnRefusedPlayerCookie;
    return nullptr;
}

void CSampleCdn::Record(const httplib::Request& req, const httplib::Response& res, const std::string& reason)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_answers.push_back({req.target, res.status, reason, res.get_header_value("Location")});
}

std::shared_ptr<const CSampleCdn::Clip> CSampleCdn::LoadClip(std::string& error)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_clip)
            return m_clip;
    }
    const std::filesystem::path file = WebMediaFile(m_mediaFolder, m_makeLock, SampleMedia::Mp4, error);
    auto clip = std::make_shared<Clip>();
    clip->bytes = ReadBytes(file);
    if (!clip->bytes) {
        error = "cannot read the clip: " + error;
        return nullptr;
    }
    // The validator follows the bytes, so a clip made again by another run is another version.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>{}(*clip->bytes));
    clip->etag = "\"cdn-" + std::to_string(clip->bytes->size()) + "-" + hash + "\"";
    clip->lastModified = sample_sites::HttpDate(std::time_t{1200000000});
    std::lock_guard<std::mutex> lock(m_lock);
    m_clip = clip;
    return m_clip;
}

void CSampleCdn::ServePage(const CdnMode& mode, const httplib::Request& req, httplib::Response& res)
{
    // The session a browser already holds goes on; a new visitor gets one.
    std::string session = SessionOf(req);
    if (session.empty()) {
        const std::string id = RandomHex();
        session = id + "." + Hash("session|" + id);
    }
    res.set_header("Set-Cookie", std::string(kCdnSessionCookie) + "=" + session + "; Path=/; HttpOnly");
    res.set_header("Cache-Control", "no-store");

    long long lifetime = m_lifetime;
    if (req.has_param("ttl"))
        lifetime = std::clamp(std::strtoll(req.get_param_value("ttl").c_str(), nullptr, 10), 0LL, lifetime);
    const std::string address = std::string(mode.player) + "?" +
                                SignedQuery(mode.redirect == CdnRedirect::None ? "sig" : "token", mode.player,
                                            UnixNow() + lifetime);
    const std::string setCookie = "document.cookie = \"" + std::string(kCdnPlayerCookie) + "=" +
                                  Hash("player|" + session) + "; path=/\";\n";
    std::string body = "<h1>" + EscapeMarkup(mode.title) + "</h1>\n<p>" + EscapeMarkup(mode.rule) +
                       "</p>\n<p><a href=\"" + kCdnIndexPath + "\">목록</a></p>\n";
    if (mode.scriptSetsSource)
        body += "<video id=\"player\" controls width=\"320\" height=\"240\"></video>\n<script>\n" + setCookie +
                "document.getElementById(\"player\").src = \"" + address + "\";\n</script>\n";
    else
        body += "<script>\n" + setCookie + "</script>\n<video id=\"player\" src=\"" + EscapeMarkup(address) +
                "\" controls width=\"320\" height=\"240\"></video>\n";
    res.set_content(HtmlPage(mode.title, "", body), kHtml);
}

void CSampleCdn::ServeMedia(const httplib::Request& req, httplib::Response& res, const std::string& host,
                            const std::function<bool()>& stopping)
{
    const CdnMode* mode = nullptr;
    std::string segment;
    for (const CdnMode& candidate : kCdnModes) {
        if (req.path == candidate.player || req.path == candidate.target)
            mode = &candidate;
        else if (!(segment = SegmentName(candidate, req.path)).empty())
            mode = &candidate;
        if (mode)
            break;
    }
    if (!mode)
        return Answer(req, res, 404, "Not Found\n");

    if (const char* refusal = Refusal(req, host)) {
        Answer(req, res, 403, std::string("refused: ") + refusal + "\n");
        return Record(req, res, refusal);
    }
    // The page's address of a redirecting mode carries a token, the signed address a signature.
    const bool redirecting = mode->redirect != CdnRedirect::None && req.path == mode->player && req.has_param("token");
    const bool signedPath = req.path == mode->target || !segment.empty();
    const Check check = redirecting || signedPath ? CheckAddress(req, redirecting ? "token" : "sig") : Check::Bad;
    if (check == Check::Bad) {
        Answer(req, res, 403, std::string("refused: ") + kCdnRefusedSignature + "\n");
        return Record(req, res, kCdnRefusedSignature);
    }
    if (check == Check::Expired) {
        Answer(req, res, mode->expiredStatus, std::string(mode->expiredStatus == 410 ? "gone: " : "refused: ") +
                                             kCdnRefusedExpired + "\n");
        return Record(req, res, kCdnRefusedExpired);
    }
    if (redirecting) {
        // The signed address lives exactly as long as the one it came from.
        const long long exp = std::strtoll(req.get_param_value("exp").c_str(), nullptr, 10);
        Answer(req, res, mode->redirectStatus, "redirect\n");
        res.set_header("Location", CdnLocationPath(*mode, host) + "?" + SignedQuery("sig", mode->target, exp));
        return Record(req, res, "");
    }

    if (mode->hls)
        return ServeHls(req, res, *mode, segment);
    std::string error;
    const std::shared_ptr<const Clip> clip = LoadClip(error);
    if (!clip) {
        Answer(req, res, 500, error + "\n");
        return Record(req, res, "");
    }
    SendBytes(req, res, clip->bytes, "video/mp4", clip->etag, clip->lastModified, mode->drip, stopping);
    Record(req, res, "");
}

void CSampleCdn::ServeHls(const httplib::Request& req, httplib::Response& res, const CdnMode& mode,
                          const std::string& segment)
{
    std::string error;
    const std::filesystem::path folder = WebMediaFile(m_mediaFolder, m_makeLock, SampleMedia::Hls, error);
    std::shared_ptr<const std::string> bytes = ReadBytes(folder.empty() ? folder : folder / (segment.empty() ? "index.m3u8" : segment));
    if (!bytes) {
        Answer(req, res, folder.empty() ? 500 : 404, folder.empty() ? "cannot make the stream: " + error + "\n" : "Not Found\n");
        return Record(req, res, "");
    }
    if (segment.empty()) {
        // Each segment signed on its own path, to live as long as the playlist.
        const std::string target = mode.target;
        const std::string prefix = target.substr(0, target.rfind('/') + 1);
        const long long exp = std::strtoll(req.get_param_value("exp").c_str(), nullptr, 10);
        std::string playlist;
        std::size_t at = 0;
        while (at < bytes->size()) {
            std::size_t end = bytes->find('\n', at);
            const std::string line = bytes->substr(at, end == std::string::npos ? std::string::npos : end - at);
            playlist += line;
            if (!line.empty() && line[0] != '#')
                playlist += "?" + SignedQuery("sig", prefix + line, exp);
            playlist += "\n";
            at = end == std::string::npos ? bytes->size() : end + 1;
        }
        bytes = std::make_shared<const std::string>(std::move(playlist));
    }
    SendBytes(req, res, bytes, segment.empty() ? "application/vnd.apple.mpegurl" : "video/mp2t", "", "", false, {});
    Record(req, res, "");
}

void CSampleCdn::Register(httplib::Server& server, std::function<std::string(const httplib::Request&)> requestHost,
                          std::function<bool()> stopping)
{
    server.Get(kCdnIndexPath, [](const httplib::Request&, httplib::Response& res) {
        std::string body = "<h1>CDN 샘플 페이지</h1>\n<ul>\n";
        for (const CdnMode& mode : kCdnModes)
            body += "<li><a href=\"" + std::string(mode.page) + "\">" + EscapeMarkup(mode.title) + "</a>: " +
                    EscapeMarkup(mode.rule) + "</li>\n";
        body += "</ul>\n";
        res.set_content(HtmlPage("CDN 샘플 페이지", "", body), kHtml);
    });
    server.Get(R"(/cdn/[a-z-]+)", [this](const httplib::Request& req, httplib::Response& res) {
        const CdnMode* mode = FindCdnMode(req.path);
        if (!mode)
            return Answer(req, res, 404, "Not Found\n");
        ServePage(*mode, req, res);
    });
    server.Get(R"(/cdn/(media|signed)/.+)",
               [this, requestHost, stopping](const httplib::Request& req, httplib::Response& res) {
                   ServeMedia(req, res, requestHost(req), stopping);
               });
}
