#include "sites/tovalin_page_youtube.h"

#include "sites/site_rules.h"

CTovalinPageYouTube::CTovalinPageYouTube(QWidget* parent) : CTovalinPage(parent)
{
    SetHomeUrl(YouTubeHomeUrl(CurrentSiteHosts()));
    SetServices({SiteService::YouTube}, SiteName(SiteService::YouTube));
}
