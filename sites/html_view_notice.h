#pragma once
// The notices a browser view sends to its parent (the page), as Qt events whose types are
// the notice numbers. Sent synchronously (QCoreApplication::sendEvent) except the
// window-closing notice, which is posted.
#include <QEvent>
#include <string>

class CHtmlViewEx;

enum HtmlViewNoticeCode : int {
    WM_HTMLVIEW_DOCUMENTCOMPLETE = 19024,  // text: address of the document; view
    WM_HTMLVIEW_STATUSTEXT = 19025,        // text: the status text
    WM_HTMLVIEW_PROGRESS = 19026,          // param1: progress; param2: maximum
    WM_HTMLVIEW_MOUSEWHEEL = 19027,        // param1: key flags; param2: x | y << 16
    WM_HTMLVIEW_VSCROLL = 19028,
    WM_HTMLVIEW_HSCROLL = 19029,
    WM_HTMLVIEW_BEFORENAVIGATE = 19030,    // beforeNavigate
    WM_HTMLVIEW_TITLECHANGE = 19031,       // text: the new title
    WM_HTMLVIEW_WINDOWCLOSING = 19032,     // posted; view
    WM_HTMLVIEW_TABKEY = 19033,            // param1: 9
    // Beyond the browser control's own events, for the video finder:
    WM_HTMLVIEW_MEDIAREQUEST = 19034,      // posted; text: media the page or a frame requested
                                           // (a media element's request, or an HLS playlist or
                                           // DASH manifest); param1: its VideoKind; origin
    WM_HTMLVIEW_MEDIASTATE = 19035,        // posted; text: "play" (a media element started
                                           // loading), "change" (a player, a source or a
                                           // frame appeared or changed its address) or "drm"
                                           // (a DRM key system or encrypted media)
};

// A navigation about to start, in the top document or in any frame. Lives only while the
// notice is handled; setting *cancel to nonzero cancels the navigation.
struct BeforeNavigateInfo {
    std::string url;
    int* cancel = nullptr;
    CHtmlViewEx* view = nullptr;
    bool isMainFrame = true;
};

class CHtmlViewNotice : public QEvent {
public:
    CHtmlViewNotice(int code, CHtmlViewEx* sender)
        : QEvent(static_cast<QEvent::Type>(code)), view(sender)
    {
    }
    int Code() const { return static_cast<int>(type()); }

    CHtmlViewEx* view;
    std::string text;
    long long param1 = 0;
    long long param2 = 0;
    BeforeNavigateInfo* beforeNavigate = nullptr;
    std::string origin;  // WM_HTMLVIEW_MEDIAREQUEST: the origin of the document that asked (may be empty)
};
