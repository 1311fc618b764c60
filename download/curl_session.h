#pragma once
// A job's session (User-Agent, Referer, cookies) on libcurl handles. The cookies go to
// libcurl's own cookie engine, which decides per request what a host is sent (domain, path,
// secure, expiry), redirects to another host included. Nothing of them is logged.
#include <memory>
#include <mutex>

#include "download/request_session.h"

typedef void CURL;
typedef void CURLSH;

// The User-Agent when a session names none.
constexpr const char* PROGRAM_USER_AGENT = "Tovalin";

// Sets the handle's User-Agent and Referer and gives its cookie engine the session's
// cookies (those IsSendableCookie refuses are left out). For one handle on its own.
void ApplySession(CURL* curl, const RequestSession& session);

// The session of all the requests of one download: the handles share one cookie jar, so
// that a cookie a server sets on the way (a Set-Cookie on a redirect) goes with the
// following requests. Safe to apply from several threads. Destroy it after the handles
// it was applied to have been cleaned up.
class CSessionShare {
public:
    explicit CSessionShare(RequestSession session);
    ~CSessionShare();
    CSessionShare(const CSessionShare&) = delete;
    CSessionShare& operator=(const CSessionShare&) = delete;

    // ApplySession with the shared jar (the session's cookies are loaded into it once).
    void Apply(CURL* curl);
    const RequestSession& Session() const { return m_session; }

    // libcurl's locks of the shared data, one for each kind it locks.
    std::mutex m_dataLocks[16];

private:
    RequestSession m_session;
    CURLSH* m_share = nullptr;
    std::mutex m_loadLock;   // the first Apply loads the cookies
    bool m_bLoaded = false;
};
