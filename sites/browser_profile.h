#pragma once
// The browser's profile: one persistent profile under $XDG_DATA_HOME/tovalin/browser (private
// to the user) that keeps cookies and logins across restarts like any browser, and a mirror of
// its cookie store, so that a download can carry the cookies the browser holds.
//
// A second program that must not write the window's profile (`tovalin --get` beside an open
// window) uses a copy: the cookie file is copied into a private temporary folder at start, the
// copy is used and removed at the end, and the user's profile is never opened.
#include <QObject>
#include <QNetworkCookie>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "download/request_session.h"

class QWebEngineProfile;

class CBrowserProfile : public QObject {
    Q_OBJECT
public:
    enum class Mode { Persistent, Copy };

    // The program's profile, made on first use (QApplication must exist). The mode of the
    // first call holds for the rest of the run.
    static CBrowserProfile& Get(Mode mode = Mode::Persistent);
    // Where the persistent profile lives: $XDG_DATA_HOME/tovalin/browser (default
    // ~/.local/share/tovalin/browser); empty when no home is known.
    static std::string StorageFolder();

    ~CBrowserProfile() override;
    QWebEngineProfile* Profile() const { return m_profile; }

    // The browser's User-Agent and the cookies it holds now (all hosts: libcurl's and
    // ffmpeg's cookie engines choose what goes where), with `referer` as the Referer.
    RequestSession SessionFor(const std::string& referer) const;
    size_t CookieCount() const { return m_cookies.size(); }

signals:
    // A cookie was added, changed or removed.
    void CookiesChanged();

private:
    explicit CBrowserProfile(Mode mode);
    void OnCookieAdded(const QNetworkCookie& cookie);
    void OnCookieRemoved(const QNetworkCookie& cookie);
    static std::tuple<std::string, std::string, std::string> Key(const QNetworkCookie& cookie);

    QWebEngineProfile* m_profile = nullptr;
    std::string m_copyFolder;  // the temporary copy's folder (Copy mode), removed at the end
    std::map<std::tuple<std::string, std::string, std::string>, SessionCookie> m_cookies;
};
