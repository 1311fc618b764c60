#include "sites/tovalin_page_mncast.h"

#include "sites/html_view_ex.h"
#include "sites/site_rules.h"

CTovalinPageMNCast::CTovalinPageMNCast(QWidget* parent) : CTovalinPage(parent)
{
    m_strHomeUrl = MNCastHomeUrl(CurrentSiteHosts());
}

std::string CTovalinPageMNCast::GetMovieId()
{
    if (!HasLiveView())
        return std::string();
    const std::optional<CHtmlDocument> frame = m_pHtmlView->GetFrameDocument("mainCastFrame");
    if (!frame)
        return std::string();
    const std::string markup = m_pHtmlView->GetDocumentHtml(frame);
    if (markup.empty())
        return std::string();
    return MNCastMovieIdFromMarkup(markup);
}

std::string CTovalinPageMNCast::GetFlvUrl()
{
    return ResolveGuarded([this] {
        const std::string id = GetMovieId();
        if (id.empty())
            return std::string();
        // The id is digits only, so it is a safe file name and query value as it stands.
        const std::string path = FetchMetadataFile(MNCastInfoRequest(CurrentSiteHosts(), id), id);
        std::string document;
        if (path.empty() || !ReadTextFile(path, document))
            return std::string();
        const MNCastInfo info = ParseMNCastInfo(document);
        if (!info.flvUrl.empty())
            m_strFlvUrl = info.flvUrl;
        if (!info.title.empty())
            m_strTitle = info.title;
        return m_strFlvUrl;
    }, false);
}
