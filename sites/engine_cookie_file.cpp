#include "sites/engine_cookie_file.h"

#include <sqlite3.h>

#include <memory>

namespace {

// The engine counts time in microseconds from 1601-01-01.
constexpr long long kEngineEpochToUnixSeconds = 11644473600LL;

std::string Column(sqlite3_stmt* row, int column)
{
    const unsigned char* text = sqlite3_column_text(row, column);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

}  // namespace

std::vector<SessionCookie> ReadEngineCookieFile(const std::string& path)
{
    std::vector<SessionCookie> cookies;
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        return cookies;
    }
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    sqlite3_stmt* query = nullptr;
    // An encrypted cookie has an empty value here: sent as it is, it would be a wrong one.
    const char* sql = "SELECT host_key, name, value, path, expires_utc, is_secure, is_httponly FROM cookies"
                      " WHERE encrypted_value IS NULL OR length(encrypted_value) = 0";
    if (sqlite3_prepare_v2(db.get(), sql, -1, &query, nullptr) != SQLITE_OK)
        return cookies;
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> rows(query, &sqlite3_finalize);
    while (sqlite3_step(query) == SQLITE_ROW) {
        SessionCookie cookie;
        std::string host = Column(query, 0);
        cookie.name = Column(query, 1);
        cookie.value = Column(query, 2);
        cookie.path = Column(query, 3);
        const long long expires = sqlite3_column_int64(query, 4);
        cookie.secure = sqlite3_column_int(query, 5) != 0;
        cookie.httpOnly = sqlite3_column_int(query, 6) != 0;
        // A domain cookie's host starts with a dot; a host's does not.
        cookie.hostOnly = host.empty() || host.front() != '.';
        if (!cookie.hostOnly)
            host.erase(0, 1);
        cookie.domain = host;
        cookie.expires = expires > 0 ? expires / 1000000 - kEngineEpochToUnixSeconds : 0;
        if (!cookie.name.empty() && !cookie.domain.empty())
            cookies.push_back(std::move(cookie));
    }
    return cookies;
}
