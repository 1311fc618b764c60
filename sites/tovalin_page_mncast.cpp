#include "sites/tovalin_page_mncast.h"

#include "sites/site_rules.h"

CTovalinPageMNCast::CTovalinPageMNCast(QWidget* parent) : CTovalinPage(parent)
{
    SetHomeUrl(MNCastHomeUrl(CurrentSiteHosts()));
    SetServices({SiteService::MNCast}, SiteName(SiteService::MNCast));
}
