#include "sites/tovalin_page_youtube.h"

#include "sites/html_view_ex.h"
#include "sites/site_rules.h"

CTovalinPageYouTube::CTovalinPageYouTube(QWidget* parent) : CTovalinPage(parent)
{
    m_strHomeUrl = YouTubeHomeUrl(CurrentSiteHosts());
}

std::string CTovalinPageYouTube::GetFlvUrl()
{
    return ResolveGuarded([this] {
        if (!HasLiveView())
            return std::string();
        const std::string markup = m_pHtmlView->GetDocumentHtml();
        if (markup.empty())
            return std::string();
        const YouTubeVideo video = YouTubeVideoFromMarkup(markup, CurrentSiteHosts());
        if (!video.found)
            return std::string();
        m_strTitle = video.title;
        m_strFlvUrl = video.flvUrl;
        return m_strFlvUrl;
    }, false);
}
