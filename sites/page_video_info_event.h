#pragma once
// WM_PAGE_VIDEOINFO: a site page tells the main window the video address and title of the
// shown page. Sent synchronously (QCoreApplication::sendEvent); the receiver copies both.
// Empty text stands for "none" (the null pointers of the message).
//
// Beyond address and title it tells what the address is (Kind(): VIDEO_FILE, or VIDEO_HLS or
// VIDEO_DASH for a stream whose parts are fetched into one MP4) and who found it (Site():
// "mncast", "daum", "andu", "youtube" when a service's rule did, "web" when the general
// video finder did; with no address, the site of the page's own tab).
#include <QEvent>
#include <string>

#include "sites/video_finder.h"

inline constexpr int WM_PAGE_VIDEOINFO = 19124;  // 0x4AB4

class CPageVideoInfoEvent : public QEvent {
public:
    CPageVideoInfoEvent(std::string flvUrl, std::string title, int kind = VIDEO_FILE, std::string site = {},
                        std::string pageUrl = {}, std::string referer = {})
        : QEvent(static_cast<QEvent::Type>(WM_PAGE_VIDEOINFO)),
          m_strFlvUrl(std::move(flvUrl)),
          m_strTitle(std::move(title)),
          m_nKind(kind),
          m_strSite(std::move(site)),
          m_strPageUrl(std::move(pageUrl)),
          m_strReferer(std::move(referer))
    {
    }
    const std::string& FlvUrl() const { return m_strFlvUrl; }
    const std::string& Title() const { return m_strTitle; }
    int Kind() const { return m_nKind; }
    const std::string& Site() const { return m_strSite; }
    // The page the video was found on, and the page or frame its requests name as Referer.
    const std::string& PageUrl() const { return m_strPageUrl; }
    const std::string& Referer() const { return m_strReferer; }

private:
    std::string m_strFlvUrl;
    std::string m_strTitle;
    int m_nKind;
    std::string m_strSite;
    std::string m_strPageUrl;
    std::string m_strReferer;
};
