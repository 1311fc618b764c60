#pragma once
// "data.xml": the ConfigValues of the program in section "MainConfig", plus the optional
// hand-written sections "Sites" with the service hosts and "Transfer" with the download
// speed limit (read only, never written).
#include "settings/config_values.h"
#include "settings/xml_settings.h"

class CAppConfig : public CXmlSettings {
public:
    // values is owned by the caller (the application object) and must outlive this object.
    explicit CAppConfig(ConfigValues& values);

    using CXmlSettings::Load;
    using CXmlSettings::Save;

    // Reads the file into the values; a missing key keeps its value. Also reads the
    // "Sites" section into CurrentSiteHosts() and "Transfer" into CurrentTransferSettings()
    // (a negative rate counts as none). 0 when the file could not be read (the
    // save folder then becomes the My Videos folder).
    int Load(const std::string& path) override;
    // Load from the object's own path.
    int Load() { return Load(m_path); }
    // Writes the values into the document and the document to path, creating the
    // folder when missing.
    int Save(const std::string& path) override;

    // GetConfigFolder() + "/data.xml".
    static std::string DefaultPath();

    ConfigValues& Values() { return m_values; }

private:
    ConfigValues& m_values;
};
