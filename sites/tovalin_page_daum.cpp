#include "sites/tovalin_page_daum.h"

#include "sites/html_view_ex.h"
#include "sites/site_rules.h"

CTovalinPageDaum::CTovalinPageDaum(QWidget* parent) : CTovalinPage(parent)
{
    m_strHomeUrl = DaumHomeUrl(CurrentSiteHosts());
}

std::string CTovalinPageDaum::GetVid()
{
    if (!HasLiveView())
        return std::string();
    const std::string markup = m_pHtmlView->GetDocumentHtml();
    if (markup.empty())
        return std::string();
    return DaumVidFromMarkup(markup);
}

std::string CTovalinPageDaum::GetFlvUrl()
{
    return ResolveGuarded([this] {
        const std::string vid = GetVid();
        if (vid.empty())
            return std::string();
        // The location service names a second location document, which names the video.
        std::string address = DaumLocationRequest(CurrentSiteHosts(), vid);
        for (const char* fileName : {"Temp.txt", "Temp2.txt"}) {
            const std::string path = FetchMetadataFile(address, fileName);
            if (path.empty()) {
                TraceFetchError(address);
                return std::string();
            }
            std::string document;
            if (!ReadTextFile(path, document))
                return std::string();
            address = DaumLocationFromDocument(document);
            if (address.empty())
                return std::string();
        }
        m_strFlvUrl = address;
        return m_strFlvUrl;
    }, true);
}
