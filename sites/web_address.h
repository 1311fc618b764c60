#pragma once
// Addresses as web pages give them: resolution of a reference against a base address, the
// parts of an address the video finder looks at, and what the user types in an address line.
// Pure functions over UTF-8 text; nothing here re-encodes an address.
#include <string>

// The reference resolved against the base address (the reference's own blanks at both ends,
// and tabs and line ends inside it, removed, as browsers do). A reference that names its own
// scheme is kept as it stands; others are joined to the base and their "." and ".." segments
// removed. Empty when the reference is empty, or relative to a base that has no scheme.
std::string ResolveAddress(const std::string& base, const std::string& reference);

// True for an address with the scheme http or https (any letter case) and a host.
bool IsHttpAddress(const std::string& address);

// The host and port of an address ("Host:80" of "http://Host:80/a"), lower-cased; empty
// when it has none.
std::string AddressAuthority(const std::string& address);

// The origin of an http or https address as browsers write it: "http://host" or
// "https://host:8443" (scheme and host lower-cased, the scheme's default port left out).
// Empty for any other address.
std::string AddressOrigin(const std::string& address);

// The last segment of the address's path, without query and fragment (not decoded); for an
// address without a scheme the text after its last "/" before any "?" or "#".
std::string AddressFileName(const std::string& address);

// What the user typed in an address line, as the address to load: blanks trimmed; a bare
// host or host/path gets "https://". Empty when the text names another scheme, has blanks
// inside, or no host.
std::string NormalizeTypedAddress(const std::string& typed);
