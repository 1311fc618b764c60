#pragma once
// Reads single named values the way the shell-folder lookups need them. The root is a
// folder (the user's configuration folder for CurrentUser()); a sub-key names a file of
// NAME=value lines in it, such as "user-dirs.dirs". An empty sub-key reads the
// environment. Values beginning with "$HOME" get the home folder put in, as the
// user-dirs file format asks; the value name in a file is compared ignoring ASCII case.
#include "util/reg_value.h"

#include <string>

class CRegistryReader {
public:
    explicit CRegistryReader(std::string root);
    virtual ~CRegistryReader() = default;

    // The current user's root: $XDG_CONFIG_HOME, else ~/.config.
    static std::string CurrentUser();

    // True when the value exists; the value then holds its text (zero-terminated,
    // type REG_SZ). On failure the value holds no data.
    bool ReadValue(const std::string& subKey, const std::string& valueName, CRegValue& value) const;

private:
    std::string m_root;
};
