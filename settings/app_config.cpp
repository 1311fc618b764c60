#include "settings/app_config.h"

#include <algorithm>
#include <cstdio>

#include "settings/transfer_settings.h"
#include "util/path_helpers.h"
#include "util/site_hosts.h"

namespace {

constexpr const char* kSection = "MainConfig";
constexpr const char* kSitesSection = "Sites";
constexpr const char* kTransferSection = "Transfer";
// After the keys above: the web tab's last address. A file without it keeps the empty default
// and does not get it until there is an address to keep.
constexpr const char* kWebAddressKey = "WebAddress";

// The integer keys in the order a new file gets them (after "SaveFolder").
struct IntKey {
    const char* name;
    int EncodeOptions::*option;  // null for the window index
};
constexpr IntKey kIntKeys[] = {
    {"FileType", &EncodeOptions::fileType}, {"Preset", &EncodeOptions::preset},
    {"Codec", &EncodeOptions::codec},       {"Resolution", &EncodeOptions::resolution},
    {"Bitrate", &EncodeOptions::bitrate},   {"Frame", &EncodeOptions::frame},
    {"Window", nullptr},
};

int& IntField(ConfigValues& values, const IntKey& key)
{
    return key.option ? values.options.*key.option : values.window;
}

struct HostKey {
    const char* name;
    std::string SiteHosts::*host;
};
constexpr HostKey kHostKeys[] = {
    {"MNCastHost", &SiteHosts::mncastHost},
    {"DaumHost", &SiteHosts::daumHost},
    {"DaumLocationHost", &SiteHosts::daumLocationHost},
    {"AnduHost", &SiteHosts::anduHost},
    {"YouTubeHost", &SiteHosts::youtubeHost},
};

// A host goes into request addresses as it stands, so it may hold only the characters of
// a host name, an IP address (IPv6 in brackets) and a port.
bool IsPlainHost(const std::string& host)
{
    if (host.empty()) return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

CAppConfig::CAppConfig(ConfigValues& values) : m_values(values)
{
    m_path = DefaultPath();
}

std::string CAppConfig::DefaultPath()
{
    return GetConfigFolder() + "/data.xml";
}

int CAppConfig::Load(const std::string& path)
{
    m_path = path;
    if (!CXmlSettings::Load(path)) {
        m_values.saveFolder = GetMyVideosFolder();
        return 0;
    }
    GetString(kSection, "SaveFolder", m_values.saveFolder);
    for (const IntKey& key : kIntKeys) GetInt(kSection, key.name, IntField(m_values, key));
    GetString(kSection, kWebAddressKey, m_values.webAddress);
    if (m_values.saveFolder.empty()) m_values.saveFolder = GetMyVideosFolder();

    SiteHosts& hosts = CurrentSiteHosts();
    for (const HostKey& key : kHostKeys) {
        std::string host;
        if (GetString(kSitesSection, key.name, host) && IsPlainHost(host)) hosts.*key.host = host;
    }

    TransferSettings& transfer = CurrentTransferSettings();
    int maxRateKB = 0;
    if (GetInt(kTransferSection, "MaxRateKB", maxRateKB)) transfer.maxRateKB = std::max(maxRateKB, 0);
    // A count that is missing, not a number or below 1 keeps its default.
    const struct {
        const char* key;
        int TransferSettings::*field;
        int cap;
    } counts[] = {
        {"Connections", &TransferSettings::connections, TransferSettings::kMaxConnections},
        {"Downloads", &TransferSettings::downloads, TransferSettings::kMaxDownloads},
        {"Conversions", &TransferSettings::conversions, TransferSettings::kMaxConversions},
    };
    for (const auto& count : counts) {
        int value = 0;
        if (GetInt(kTransferSection, count.key, value) && value >= 1) transfer.*count.field = std::min(value, count.cap);
    }
    return 1;
}

int CAppConfig::Save(const std::string& path)
{
    SetString(kSection, "SaveFolder", m_values.saveFolder);
    for (const IntKey& key : kIntKeys) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", IntField(m_values, key));
        SetString(kSection, key.name, text);
    }
    // Only a file that has the key, or a run that used the web tab, gets it.
    std::string stored;
    if (!m_values.webAddress.empty() || GetString(kSection, kWebAddressKey, stored) == 1)
        SetString(kSection, kWebAddressKey, m_values.webAddress);
    if (path.empty()) return 0;
    CreateFolderPath(path, 1);
    return CXmlSettings::Save(path);
}
