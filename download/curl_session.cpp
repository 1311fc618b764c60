#include "download/curl_session.h"

#include <curl/curl.h>

#include <iterator>

namespace {

void SetIdentity(CURL* curl, const RequestSession& session) {
    curl_easy_setopt(curl, CURLOPT_USERAGENT,
                     session.userAgent.empty() ? PROGRAM_USER_AGENT : session.userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_REFERER, session.referer.empty() ? nullptr : session.referer.c_str());
}

void LoadCookies(CURL* curl, const RequestSession& session) {
    for (const SessionCookie& cookie : session.cookies)
        if (IsSendableCookie(cookie)) curl_easy_setopt(curl, CURLOPT_COOKIELIST, NetscapeCookieLine(cookie).c_str());
}

std::mutex& DataLock(curl_lock_data data, void* self) {
    auto& locks = static_cast<CSessionShare*>(self)->m_dataLocks;
    return locks[static_cast<size_t>(data) % std::size(locks)];
}

void LockData(CURL*, curl_lock_data data, curl_lock_access, void* self) { DataLock(data, self).lock(); }

void UnlockData(CURL*, curl_lock_data data, void* self) { DataLock(data, self).unlock(); }

}  // namespace

void ApplySession(CURL* curl, const RequestSession& session) {
    SetIdentity(curl, session);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // the cookie engine, reading no file
    LoadCookies(curl, session);
}

CSessionShare::CSessionShare(RequestSession session) : m_session(std::move(session)), m_share(curl_share_init()) {
    if (!m_share) return;
    curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &LockData);
    curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &UnlockData);
    curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

CSessionShare::~CSessionShare() {
    if (m_share) curl_share_cleanup(m_share);
}

void CSessionShare::Apply(CURL* curl) {
    SetIdentity(curl, m_session);
    if (!m_share) {  // no jar to share: the handle keeps its own
        ApplySession(curl, m_session);
        return;
    }
    curl_easy_setopt(curl, CURLOPT_SHARE, m_share);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    std::lock_guard<std::mutex> lock(m_loadLock);
    if (!m_bLoaded) LoadCookies(curl, m_session);  // into the shared jar
    m_bLoaded = true;
}
