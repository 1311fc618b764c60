#pragma once
// The program's user texts, by number.
#include <string>
#include <vector>

// The text of string id (UTF-8), or "" when there is none. The captions 102 to 104 show
// the configured service domains.
std::string LoadResString(unsigned id);

// The text of string id with its "%s" places filled, in order, by the arguments ("%%" gives
// "%"; a place without an argument stays empty).
std::string FormatResString(unsigned id, const std::vector<std::string>& arguments);
