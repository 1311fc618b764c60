#pragma once
// WM_PAGE_VIDEOINFO: a site page tells the main window the video address and title of the
// shown page. Sent synchronously (QCoreApplication::sendEvent); the receiver copies both.
// Empty text stands for "none" (the null pointers of the message).
#include <QEvent>
#include <string>

inline constexpr int WM_PAGE_VIDEOINFO = 19124;  // 0x4AB4

class CPageVideoInfoEvent : public QEvent {
public:
    CPageVideoInfoEvent(std::string flvUrl, std::string title)
        : QEvent(static_cast<QEvent::Type>(WM_PAGE_VIDEOINFO)),
          m_strFlvUrl(std::move(flvUrl)),
          m_strTitle(std::move(title))
    {
    }
    const std::string& FlvUrl() const { return m_strFlvUrl; }
    const std::string& Title() const { return m_strTitle; }

private:
    std::string m_strFlvUrl;
    std::string m_strTitle;
};
