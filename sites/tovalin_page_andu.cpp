#include "sites/tovalin_page_andu.h"

#include "settings/xml_settings.h"
#include "sites/html_view_ex.h"
#include "sites/site_rules.h"

CTovalinPageAndu::CTovalinPageAndu(QWidget* parent) : CTovalinPage(parent)
{
    m_strHomeUrl = AnduHomeUrl(CurrentSiteHosts());
}

std::string CTovalinPageAndu::GetConKey()
{
    if (!HasLiveView())
        return std::string();
    try {
        return AnduConKeyFromLocation(m_pHtmlView->GetLocationURL());
    } catch (...) {
        return std::string();
    }
}

std::string CTovalinPageAndu::GetFlvUrl()
{
    return ResolveGuarded([this] {
        const std::string key = GetConKey();
        if (key.empty())
            return std::string();
        const std::string request = AnduContentRequest(CurrentSiteHosts(), key);
        const std::string path = FetchMetadataFile(request, "Temp.txt");
        if (path.empty()) {
            TraceFetchError(request);
            return std::string();
        }
        CXmlSettings document;
        if (document.Load(path) == 0)
            return std::string();
        std::string buffer;  // shared by both lookups, as the document reader fills it
        if (document.GetString("PlayList", "List", buffer) == 1)
            m_strFlvUrl = buffer;
        if (document.GetString("Info", "Title", buffer) == 1)
            m_strTitle = buffer;
        return m_strFlvUrl;
    }, true);
}
