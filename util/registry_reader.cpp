#include "util/registry_reader.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "util/path_helpers.h"
#include "util/text_helpers.h"

namespace {

std::string Trim(const std::string& text)
{
    size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

// The value of a user-dirs line: quotes removed, "$HOME" replaced by the home folder.
std::string UserDirsValue(std::string value)
{
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
        value = GetHomeFolder() + value.substr(5);
    }
    return value;
}

bool FindInFile(const std::string& file, const std::string& name, std::string& out)
{
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::string text = Trim(line);
        if (text.empty() || text[0] == '#') continue;
        size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        if (!EqualNoCaseAscii(Trim(text.substr(0, eq)), name)) continue;
        out = UserDirsValue(Trim(text.substr(eq + 1)));
        return true;
    }
    return false;
}

}  // namespace

CRegistryReader::CRegistryReader(std::string root) : m_root(std::move(root)) {}

std::string CRegistryReader::CurrentUser()
{
    return XdgBaseFolder("XDG_CONFIG_HOME", "/.config");
}

bool CRegistryReader::ReadValue(const std::string& subKey, const std::string& valueName, CRegValue& value) const
{
    std::string text;
    bool found = false;
    if (subKey.empty()) {
        const char* env = std::getenv(valueName.c_str());
        if (env) {
            text = env;
            found = true;
        }
    } else if (!m_root.empty()) {
        found = FindInFile(m_root + "/" + subKey, valueName, text);
    }
    if (!found) {
        value.Release();
        return false;
    }
    char* data = value.Allocate(static_cast<uint32_t>(text.size() + 1));
    std::memcpy(data, text.c_str(), text.size() + 1);
    value.SetType(REG_SZ);
    return true;
}
