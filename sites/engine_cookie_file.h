#pragma once
// The cookies the browser engine keeps on disk ("Cookies" in the profile's folder, an SQLite
// database), read before the engine opens it: the engine's own store reports only the cookies
// that change while it runs, so the ones it restored come from here.
#include <string>
#include <vector>

#include "download/request_session.h"

// The cookies of the file (read-only; nothing when it is missing or unreadable). Cookies whose
// value the engine keeps encrypted are left out.
std::vector<SessionCookie> ReadEngineCookieFile(const std::string& path);
