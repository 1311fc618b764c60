#include "sites/browser_profile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "sites/engine_cookie_file.h"
#include "util/path_helpers.h"

namespace fs = std::filesystem;

namespace {

std::string ToStd(const QByteArray& bytes) { return std::string(bytes.constData(), static_cast<size_t>(bytes.size())); }
std::string ToStd(const QString& text) { return ToStd(text.toUtf8()); }

// The engine keeps its cookies in this file of the profile's folder.
constexpr const char* kCookieFiles[] = {"Cookies", "Cookies-journal"};
constexpr const char* kCopyPrefix = "browser-copy-";

// Makes `folder` and its missing parents; the last one private (0700), as it holds logins.
bool MakePrivateFolder(const std::string& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    return ::chmod(folder.c_str(), 0700) == 0;
}

// A private temporary folder in the cache folder with a copy of the persistent profile's
// cookie files; empty when none could be made.
std::string CopyCookies()
{
    // A copy left by a run that was killed holds logins: it does not outlive a day.
    const std::string cache = GetInternetCacheFolder();
    RemoveStaleFolders(cache, kCopyPrefix, std::chrono::hours(24));
    std::string pattern = cache + "/" + kCopyPrefix + "XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return {};
    const std::string source = CBrowserProfile::StorageFolder();
    for (const char* name : kCookieFiles) {
        std::error_code error;
        if (!source.empty() && fs::is_regular_file(fs::path(source) / name, error))
            fs::copy_file(fs::path(source) / name, fs::path(pattern) / name, error);
    }
    return pattern;
}

}  // namespace

std::string CBrowserProfile::StorageFolder()
{
    const std::string base = XdgBaseFolder("XDG_DATA_HOME", "/.local/share");
    return base.empty() ? std::string() : NormalizeFolderPath(base) + "/tovalin/browser";
}

CBrowserProfile& CBrowserProfile::Get(Mode mode)
{
    // A child of the application: it goes with it, after the pages that use it.
    static CBrowserProfile* profile = new CBrowserProfile(mode);
    return *profile;
}

CBrowserProfile::CBrowserProfile(Mode mode) : QObject(QCoreApplication::instance())
{
    std::string folder;
    if (mode == Mode::Copy) {
        m_copyFolder = CopyCookies();
        folder = m_copyFolder;
    } else {
        folder = StorageFolder();
        if (!folder.empty()) {
            MakePrivateFolder(GetFolderOfPath(folder));
            MakePrivateFolder(folder);
        }
    }
    if (folder.empty()) {
        m_profile = new QWebEngineProfile(this);  // nowhere to keep it: off the record
    } else {
        // A copy has a name of its own: nothing of it lands beside the window's profile.
        m_profile = new QWebEngineProfile(mode == Mode::Copy ? QStringLiteral("tovalin-copy") : QStringLiteral("tovalin"), this);
        m_profile->setPersistentStoragePath(QString::fromStdString(folder));
        m_profile->setCachePath(QString::fromStdString(folder + "/cache"));
        // Session cookies too: a job restored after a restart still belongs to its page's session.
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    }
    // What the engine restores from its file it does not report: read it first, before
    // the engine opens the file.
    if (!folder.empty())
        for (SessionCookie& cookie : ReadEngineCookieFile(folder + "/Cookies"))
            m_cookies[{cookie.name, cookie.hostOnly ? cookie.domain : "." + cookie.domain, cookie.path}] = std::move(cookie);
    QWebEngineCookieStore* store = m_profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, &CBrowserProfile::OnCookieAdded);
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, &CBrowserProfile::OnCookieRemoved);
}

CBrowserProfile::~CBrowserProfile()
{
    delete m_profile;
    m_profile = nullptr;
    if (!m_copyFolder.empty()) {
        std::error_code error;
        fs::remove_all(m_copyFolder, error);
    }
}

std::tuple<std::string, std::string, std::string> CBrowserProfile::Key(const QNetworkCookie& cookie)
{
    return {ToStd(cookie.name()), ToStd(cookie.domain()), ToStd(cookie.path())};
}

void CBrowserProfile::OnCookieAdded(const QNetworkCookie& cookie)
{
    SessionCookie record;
    record.name = ToStd(cookie.name());
    record.value = ToStd(cookie.value());
    std::string domain = ToStd(cookie.domain());
    // The engine writes a domain cookie's domain with a leading dot, a host's without one.
    record.hostOnly = domain.empty() || domain.front() != '.';
    if (!record.hostOnly)
        domain.erase(0, 1);
    record.domain = domain;
    record.path = cookie.path().isEmpty() ? "/" : ToStd(cookie.path());
    record.secure = cookie.isSecure();
    record.httpOnly = cookie.isHttpOnly();
    record.expires = cookie.isSessionCookie() ? 0 : cookie.expirationDate().toSecsSinceEpoch();
    m_cookies[Key(cookie)] = std::move(record);
    emit CookiesChanged();
}

void CBrowserProfile::OnCookieRemoved(const QNetworkCookie& cookie)
{
    if (m_cookies.erase(Key(cookie)) > 0)
        emit CookiesChanged();
}

RequestSession CBrowserProfile::SessionFor(const std::string& referer) const
{
    RequestSession session;
    session.userAgent = ToStd(m_profile->httpUserAgent());
    session.referer = referer;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const auto& [key, cookie] : m_cookies)
        if (cookie.expires == 0 || cookie.expires > now)
            session.cookies.push_back(cookie);
    return session;
}
