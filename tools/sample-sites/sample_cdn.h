#pragma once
// A CDN imitation under /cdn/ on the sample server: video pages whose player reaches the MP4
// clip (H.264/AAC, the web pages' clip) only the way a browser does. One table: the server
// builds its routes from it, and tests read what each page should give.
//
//   /cdn/                 the list of the pages below
//   /cdn/<mode>[?ttl=N]   a page of kCdnModes: sets the session cookie by Set-Cookie and the
//                         player cookie by its own script, and names a freshly signed address
//   /cdn/media/<file>     an address a page names, redirected to its signed form
//   /cdn/signed/<file>    the signed addresses that answer the clip
//   /cdn/signed/hls/index.m3u8, /cdn/signed/hls/segNNN.ts
//                         a signed HLS stream: the playlist names each segment signed
//
// A media address answers only a request that carries a browser's User-Agent ("Mozilla/",
// neither "Tovalin" nor curl), a Referer on a /cdn/ page of this host, and both cookies;
// otherwise 403 with the body "refused: <reason>". A page's address carries "exp" (a unix
// time) and "token" (redirected) or "sig" (answered), keyed hashes over path and "exp";
// once expired it answers the mode's expiredStatus, so a client must load the page again.
// The clip comes in ranges (206, Content-Range, ETag, Last-Modified, If-Range).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

// How the address a page names reaches the clip.
enum class CdnRedirect {
    None,            // it answers the clip itself
    AbsolutePath,    // "Location: /cdn/signed/<file>?exp=..&sig=.."
    RelativePath,    // "Location: ../signed/<file>?exp=..&sig=.."
    SchemeRelative,  // "Location: //<host:port>/cdn/signed/<file>?exp=..&sig=.."
    QueryOnly,       // "Location: ?exp=..&sig=.." (the same path)
};

struct CdnMode {
    const char* name;
    const char* page;      // "/cdn/<name>"
    const char* title;     // the page's <title>, the title the program reports
    const char* rule;      // what the mode shows
    const char* player;    // path of the address the page names ("?exp=..&token=.." or "?exp=..&sig=..")
    const char* target;    // path of the signed address that answers the clip
    CdnRedirect redirect;
    int redirectStatus;    // of the redirect; 0 with none
    int expiredStatus;     // the answer to an expired address: 403, or 410
    bool drip;             // an answer that starts at byte 0 drips after kCdnDripAfter bytes
    bool scriptSetsSource; // the script sets the player's src; else the script comes before <video src>
    bool hls;              // the target is an HLS playlist naming "segNNN.ts" beside it, each signed
};

inline constexpr const char* kCdnIndexPath = "/cdn/";
inline constexpr const char* kCdnSessionCookie = "cdn_session";  // Set-Cookie: Path=/; HttpOnly
inline constexpr const char* kCdnPlayerCookie = "cdn_player";    // document.cookie, path=/
// A dripping answer sends this many bytes at once, then one byte a second.
inline constexpr std::size_t kCdnDripAfter = 16 * 1024;
// Reasons of a refusal, in the body "refused: <reason>" (or "gone: expired" with 410).
inline constexpr const char* kCdnRefusedUserAgent = "user-agent";
inline constexpr const char* kCdnRefusedReferer = "referer";
inline constexpr const char* kCdnRefusedSession = "session-cookie";
inline constexpr const char* kCdnRefusedPlayerCookie = "player-cookie";
inline constexpr const char* kCdnRefusedSignature = "signature";
inline constexpr const char* kCdnRefusedExpired = "expired";

inline constexpr CdnMode kCdnModes[] = {
    {"direct", "/cdn/direct", "CDN 서명 주소: 바로 받기", "signed address in <video src>, cookie script before it",
     "/cdn/signed/direct.mp4", "/cdn/signed/direct.mp4", CdnRedirect::None, 0, 403, false, false, false},
    {"path", "/cdn/path", "CDN 리디렉션: 절대 경로", "redirect to an absolute path", "/cdn/media/path.mp4",
     "/cdn/signed/path.mp4", CdnRedirect::AbsolutePath, 302, 403, false, true, false},
    {"relative", "/cdn/relative", "CDN 리디렉션: 상대 경로", "redirect to a relative path", "/cdn/media/relative.mp4",
     "/cdn/signed/relative.mp4", CdnRedirect::RelativePath, 301, 403, false, true, false},
    {"scheme-relative", "/cdn/scheme-relative", "CDN 리디렉션: 스킴 상대 주소", "redirect to //host:port/path",
     "/cdn/media/scheme-relative.mp4", "/cdn/signed/scheme-relative.mp4", CdnRedirect::SchemeRelative, 307, 403,
     false, true, false},
    {"query", "/cdn/query", "CDN 리디렉션: 쿼리만", "redirect to a query alone on the same path",
     "/cdn/media/query.mp4", "/cdn/media/query.mp4", CdnRedirect::QueryOnly, 303, 403, false, true, false},
    {"gone", "/cdn/gone", "CDN 만료 주소: 410", "an expired address answers 410 Gone", "/cdn/signed/gone.mp4",
     "/cdn/signed/gone.mp4", CdnRedirect::None, 0, 410, false, true, false},
    {"drip", "/cdn/drip", "CDN 느린 본문", "from byte 0: 16 KB, then a byte a second", "/cdn/signed/drip.mp4",
     "/cdn/signed/drip.mp4", CdnRedirect::None, 0, 403, true, true, false},
    {"noext", "/cdn/noext", "CDN 확장자 없는 주소", "an address without a file extension, served as video/mp4",
     "/cdn/signed/noext", "/cdn/signed/noext", CdnRedirect::None, 0, 403, false, true, false},
    {"hls", "/cdn/hls", "CDN HLS 스트림", "signed HLS playlist naming signed segments", "/cdn/signed/hls/index.m3u8",
     "/cdn/signed/hls/index.m3u8", CdnRedirect::None, 0, 403, false, true, true},
};

// The mode of a page path ("/cdn/path"), or null.
const CdnMode* FindCdnMode(const std::string& page);

// What a page's markup names: the player's address ("/cdn/...?exp=..&..", entities undone)
// and the player cookie its script sets ("cdn_player=<value>"); empty when not found.
struct CdnPageParts {
    std::string address;
    std::string playerCookie;
};
CdnPageParts ReadCdnPage(const std::string& html);

// The Location a redirecting mode sends, without its query ("/cdn/signed/path.mp4",
// "../signed/relative.mp4", "//<hostPort>/cdn/signed/scheme-relative.mp4", ""); empty for a
// mode without a redirect.
std::string CdnLocationPath(const CdnMode& mode, const std::string& hostPort);

// One answer of a media route, recorded before it is sent.
struct CdnAnswer {
    std::string target;    // "/path?query" as received
    int status = 0;
    std::string reason;    // a kCdnRefused* text for 403 and 410, "" otherwise
    std::string location;  // of a redirect
};

class CSampleCdn {
public:
    // The clip is the web pages' MP4, made in `mediaFolder` under `makeLock`.
    CSampleCdn(const std::filesystem::path& mediaFolder, std::mutex& makeLock);
    ~CSampleCdn();
    CSampleCdn(const CSampleCdn&) = delete;
    CSampleCdn& operator=(const CSampleCdn&) = delete;

    // Adds the routes. `requestHost` gives the host a request came to; `stopping` ends a drip.
    void Register(httplib::Server& server, std::function<std::string(const httplib::Request&)> requestHost,
                  std::function<bool()> stopping);

    // How long the addresses that pages issue from now on stay valid (default 60 s); a page's
    // "ttl=N" query makes it shorter for that page.
    void SetLifetime(std::chrono::seconds lifetime);
    std::chrono::seconds Lifetime() const;
    // Every address issued so far is expired from now on; pages loaded later issue fresh ones.
    void ExpireAddresses();

    // The answers of the media routes in arrival order (the headers are in the server's log).
    std::vector<CdnAnswer> Answers() const;
    void ClearAnswers();

private:
    struct Clip;
    enum class Check { Valid, Expired, Bad };
    std::string Hash(const std::string& text) const;
    std::string AddressHash(const std::string& kind, const std::string& path, long long exp, int epoch) const;
    std::string SignedQuery(const std::string& kind, const std::string& path, long long exp) const;
    Check CheckAddress(const httplib::Request& req, const std::string& kind) const;
    std::string SessionOf(const httplib::Request& req) const;
    void ServePage(const CdnMode& mode, const httplib::Request& req, httplib::Response& res);
    void ServeMedia(const httplib::Request& req, httplib::Response& res, const std::string& host,
                    const std::function<bool()>& stopping);
    const char* Refusal(const httplib::Request& req, const std::string& host) const;
    void Record(const httplib::Request& req, const httplib::Response& res, const std::string& reason);
    std::shared_ptr<const Clip> LoadClip(std::string& error);
    void ServeHls(const httplib::Request& req, httplib::Response& res, const CdnMode& mode,
                  const std::string& segment);

    const std::filesystem::path& m_mediaFolder;
    std::mutex& m_makeLock;
    std::string m_secret;
    std::atomic<long long> m_lifetime{60};
    std::atomic<int> m_epoch{0};  // signatures of earlier epochs read as expired
    mutable std::mutex m_lock;                // guards the members below
    std::vector<CdnAnswer> m_answers;
    std::shared_ptr<const Clip> m_clip;
};
