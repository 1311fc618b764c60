#pragma once
// The encoder's argument string: the escaping applied before it is handed to the runner, and
// the splitting into words that undoes it.
#include <string>
#include <vector>

// Quotes a value for a double-quoted place of the argument string: a double quote becomes \"
// and the backslashes in front of a quote (or of the closing quote) are doubled, so that
// SplitArguments gives the value back exactly.
std::string QuoteArgumentValue(const std::string& value);

// Doubles every pair of backslashes ("\\" -> "\\\\"), then every "%".
std::string EscapeEncoderArguments(const std::string& arguments);

// Undoes EscapeEncoderArguments, then splits into words: blanks and tabs outside double
// quotes separate words; a double quote opens or closes a quoted part without being kept;
// 2n backslashes before a quote give n backslashes, 2n+1 give n and a literal quote;
// other backslashes are kept as they are.
std::vector<std::string> SplitArguments(const std::string& arguments);
