#include "sites/tovalin_page_daum.h"

#include "sites/site_rules.h"

CTovalinPageDaum::CTovalinPageDaum(QWidget* parent) : CTovalinPage(parent)
{
    SetHomeUrl(DaumHomeUrl(CurrentSiteHosts()));
    SetServices({SiteService::Daum}, SiteName(SiteService::Daum));
}
