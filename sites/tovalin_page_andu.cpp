#include "sites/tovalin_page_andu.h"

#include "sites/site_rules.h"

CTovalinPageAndu::CTovalinPageAndu(QWidget* parent) : CTovalinPage(parent)
{
    SetHomeUrl(AnduHomeUrl(CurrentSiteHosts()));
    SetServices({SiteService::Andu}, SiteName(SiteService::Andu));
}
