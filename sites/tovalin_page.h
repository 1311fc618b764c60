#pragma once
// A service tab: one browser view over frame 1004 of page template 110, which turns the
// shown page into a video address and title and pushes both to the main window as
// WM_PAGE_VIDEOINFO (page_video_info_event.h):
//   - on every document complete (any frame): the result of GetFlvUrl() and m_strTitle;
//   - on every before-navigate (any frame): the cache is emptied and empty texts are sent;
//   - on activation of the tab: the cached values.
// The cache is m_strFlvUrl: while it is not empty, GetFlvUrl() answers from it without
// browser or network access. Subclasses supply GetFlvUrl() only.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "sites/html_view_ex.h"

class CResizableLayout;

class CTovalinPage : public QWidget {
    Q_OBJECT
public:
    explicit CTovalinPage(QWidget* parent = nullptr);
    ~CTovalinPage() override;

    // The window that receives WM_PAGE_VIDEOINFO (the main window); nothing is sent while
    // there is none or after it is gone.
    void SetVideoInfoReceiver(QObject* receiver) { m_pReceiver = receiver; }
    QObject* VideoInfoReceiver() const { return m_pReceiver; }

    // Creates the browser view (again: the old one is destroyed) and goes home. Returns 1,
    // or -1 when the view cannot be created.
    int OnInitDialog();
    // The tab was selected: the first time the view is created and the home page loads;
    // every time the cached values are sent.
    void OnSetActive();
    bool IsInitialized() const { return m_bInitialized; }

    // Resolves the shown page's video address (and title where the service has one).
    virtual std::string GetFlvUrl();

    // Browser commands: 0 without a live view; otherwise 1, with the wait cursor shown.
    int GoBack();
    int GoForward();
    int Refresh();
    int GoHome();

    static std::string GetTagValue(const std::string& text, const std::string& tag);
    // Downloads `address` into the temporary-download folder as `fileName` (a bare name).
    // Returns the file's path, or empty text when the fetch failed.
    static std::string FetchMetadataFile(const std::string& address, const std::string& fileName);

    CHtmlViewEx* HtmlView() const { return m_pHtmlView; }
    const std::string& Title() const { return m_strTitle; }
    const std::string& FlvUrl() const { return m_strFlvUrl; }
    const std::string& HomeUrl() const { return m_strHomeUrl; }

protected:
    bool event(QEvent* event) override;
    bool HasLiveView() const { return !m_pHtmlView.isNull(); }
    // Answers from the cache while it is not empty; otherwise runs a resolution, which an
    // exception ends with empty text (and an empty cache when clearOnError).
    std::string ResolveGuarded(const std::function<std::string()>& resolve, bool clearOnError);
    // The whole content of a metadata file; false when it cannot be read.
    static bool ReadTextFile(const std::string& path, std::string& text);
    // The diagnostic line of a failed metadata fetch.
    static void TraceFetchError(const std::string& address);

    std::string m_strTitle;
    std::string m_strFlvUrl;
    std::string m_strHomeUrl;
    QPointer<CHtmlViewEx> m_pHtmlView;

private:
    void OnDocumentComplete();
    void OnBeforeNavigate();
    void SendVideoInfo(const std::string& flvUrl, const std::string& title);
    void PlaceView();
    // A browser command on the live view, under the wait cursor: 0 without a view, else 1.
    int RunViewCommand(const std::function<void(CHtmlViewEx&)>& command);

    CResizableLayout* m_pLayout = nullptr;
    QPointer<QObject> m_pReceiver;
    bool m_bInitialized = false;
    bool m_bResolving = false;
    bool m_bCompleteAgain = false;
    unsigned m_nNavigation = 0;  // counts before-navigate notices
};
