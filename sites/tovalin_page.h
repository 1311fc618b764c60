#pragma once
// A site tab: one browser view over frame 1004 of page template 110, with a status line
// under it, which turns the shown page into a video address and title and pushes both to
// the main window as WM_PAGE_VIDEOINFO (page_video_info_event.h):
//   - on every document complete (any frame): the resolved address and title;
//   - on every before-navigate (any frame): the cache is emptied and empty texts are sent;
//   - on activation of the tab: the cached values.
// The cache is m_strFlvUrl: while it is not empty, a document complete answers from it
// without browser or network access.
//
// Resolution runs without blocking the window: the page reads its browser's content
// (location, markup, the frame a service needs) asynchronously, then a worker thread runs the
// page's service rules with their metadata fetches and, when they find nothing, the general
// video finder (page_resolver.h); the answer comes back to the window's thread and is sent
// as the notice. A navigation meanwhile discards it. Until a video is found and the user
// navigates, the page keeps watching: media the page or a frame requests, a player that
// starts, a player, source or frame that appears or changes its address, and a frame that
// reports its content run the resolution again. When the page offers nothing but names a
// player page that no frame shows, that page is loaded without a window (one level: its own
// player pages are not followed) and searched the same way; its video is the page's.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sites/html_view_ex.h"
#include "sites/page_resolver.h"
#include "sites/page_status_line.h"

class CResizableLayout;
class CHeadlessLoad;
class QWebEngineLoadingInfo;

class CTovalinPage : public QWidget {
    Q_OBJECT
public:
    explicit CTovalinPage(QWidget* parent = nullptr);
    ~CTovalinPage() override;

    // The window that receives WM_PAGE_VIDEOINFO (the main window); nothing is sent while
    // there is none or after it is gone.
    void SetVideoInfoReceiver(QObject* receiver) { m_pReceiver = receiver; }
    QObject* VideoInfoReceiver() const { return m_pReceiver; }

    // The services whose rules come first (in order; none: the finder alone) and the site
    // name the page reports while it shows no video.
    void SetServices(std::vector<SiteService> services, std::string siteName);
    void SetHomeUrl(std::string homeUrl) { m_strHomeUrl = std::move(homeUrl); }
    // Whether a player page the page names is loaded and searched (default: yes).
    void SetFollowsPlayerPages(bool follows) { m_bFollowsPlayerPages = follows; }

    // Creates the browser view (again: the old one is destroyed) and goes home. Returns 1,
    // or -1 when the view cannot be created.
    int OnInitDialog();
    // The tab was selected: the first time the view is created and the home page loads;
    // every time the cached values are sent.
    void OnSetActive();
    bool IsInitialized() const { return m_bInitialized; }

    // Browser commands: 0 without a live view; otherwise 1, with the wait cursor shown.
    int GoBack();
    int GoForward();
    int Refresh();
    int GoHome();

    static std::string GetTagValue(const std::string& text, const std::string& tag);
    // Downloads `address` into the temporary-download folder as `fileName` (a bare name),
    // on the calling thread. Returns the file's path, or empty text when the fetch failed.
    static std::string FetchMetadataFile(const std::string& address, const std::string& fileName);

    CHtmlViewEx* HtmlView() const { return m_pHtmlView; }
    CPageStatusLine* StatusLine() const { return m_pStatus; }
    const std::string& Title() const { return m_strTitle; }
    const std::string& FlvUrl() const { return m_strFlvUrl; }
    const std::string& HomeUrl() const { return m_strHomeUrl; }
    int Kind() const { return m_nKind; }
    // The page the cached address was found on, and the page or frame that goes as its Referer.
    const std::string& PageUrl() const { return m_strPageUrl; }
    const std::string& Referer() const { return m_strReferer; }
    // Who found the cached address ("web" for the finder); the page's own site without one.
    const std::string& Site() const { return m_strSite.empty() ? m_strSiteName : m_strSite; }
    // A resolution is under way (its answer not yet in).
    bool IsResolving() const { return m_bResolving; }
    // The last top-level load failed (network error or an HTTP error status); why.
    bool LoadFailed() const { return m_bLoadFailed; }
    const std::string& LoadError() const { return m_strLoadError; }

signals:
    // The status line changed: loading progress, a resolution started or answered.
    void StatusChanged();

protected:
    bool event(QEvent* event) override;
    bool HasLiveView() const { return !m_pHtmlView.isNull(); }
    // Shows the home page: navigates to m_strHomeUrl.
    virtual void ShowHome(CHtmlViewEx& view);
    // The shown top-level address changed.
    virtual void OnLocationChanged(const std::string&) {}
    // The address shown in the status line for a location.
    virtual std::string DisplayAddress(const std::string& location) const { return location; }
    // A bar above the browser (the web tab's address line); the page places it.
    void SetTopBar(QWidget* bar);
    void SetStatus(CPageStatusLine::State state, int kind = 0);

    std::string m_strTitle;
    std::string m_strFlvUrl;
    std::string m_strHomeUrl;
    QPointer<CHtmlViewEx> m_pHtmlView;

private:
    struct AnswerMailbox;

    void OnDocumentComplete();
    void OnBeforeNavigate(bool isMainFrame);
    void OnMediaNotice(const CHtmlViewNotice& notice);
    // Loads the player page without a window, or takes what an earlier load of it found.
    void SearchPlayerPage(const std::string& playerPage, const std::string& pageTitle);
    void OnPlayerPageAnswer();
    // Resolves unless the cache holds an address; once more after a running resolution.
    void ResolveWhenEmpty();
    void Resolve();
    void OnContent(unsigned resolution, const CHtmlViewContent& content);
    void OnAnswer(unsigned resolution, const PageAnswer& answer);
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void ShowResult();
    void SendVideoInfo(const std::string& flvUrl, const std::string& title);
    void PlaceView();
    void WatchView();
    // A browser command on the live view, under the wait cursor: 0 without a view, else 1.
    int RunViewCommand(const std::function<void(CHtmlViewEx&)>& command);

    CResizableLayout* m_pLayout = nullptr;
    CPageStatusLine* m_pStatus = nullptr;
    QWidget* m_pTopBar = nullptr;
    QPointer<QObject> m_pReceiver;
    std::shared_ptr<AnswerMailbox> m_mailbox;
    std::vector<SiteService> m_services;
    std::string m_strSiteName = kWebSite;
    std::string m_strSite;  // who found m_strFlvUrl
    int m_nKind = VIDEO_FILE;
    std::string m_strPageUrl;   // the location the cached address was resolved from
    std::string m_strReferer;
    std::string m_strResolvedLocation;  // the location of the resolution under way
    bool m_bInitialized = false;
    bool m_bResolving = false;
    bool m_bCompleteAgain = false;
    bool m_bAnswered = false;  // a resolution answered since the last navigation
    bool m_bUnsavable = false;
    bool m_bClickToPlay = false;
    bool m_bLoading = false;
    bool m_bNavigating = false;        // a top-level navigation was accepted and has not ended
    bool m_bResolveAfterLoad = false;  // a resolution waits for it
    bool m_bLoadFailed = false;
    std::string m_strLoadError;
    unsigned m_nResolution = 0;  // the latest resolution; older answers are dropped
    std::vector<MediaRequest> m_requests;  // media requested since the last page load
    bool m_bDrm = false;
    bool m_bFollowsPlayerPages = true;
    // The player page searched for the shown page (kept until the top document changes).
    QPointer<CHeadlessLoad> m_playerLoad;  // a child of this page
    std::string m_strPlayerPage;
    std::string m_strPlayerPageTitle;  // the shown page's own title, for the player page's video
};
