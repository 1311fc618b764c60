#pragma once
// The program's user texts, by number.
#include <string>

// The text of string id (UTF-8), or "" when there is none. The captions 102 to 104 show
// the configured service domains.
std::string LoadResString(unsigned id);
