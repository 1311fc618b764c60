#pragma once
// The web-browser view every site page places over its frame: a QWebEngineView inside a
// plain frame widget. It reports the browser's events to its parent widget as CHtmlViewNotice
// events and gives the pages read access to the loaded documents. It knows nothing of the
// services.
//
// Document reads are synchronous for the caller: the view asks the engine and waits in a
// nested event loop for at most ReadTimeoutMs(); without an answer the read gives empty
// text (or 0, or no document). The engine answers only when the read is not made inside
// one of its own callbacks or inside a posted (queued) event's handler; the view's
// document-complete notice is therefore delivered from a timer, where reads work.
#include <QFrame>
#include <QPointer>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sites/video_finder.h"

class CHtmlViewNotice;
class QWebEngineView;
class QWebEnginePage;
class QVariant;

// A document of the view: the top document, or the first frame of the top document whose
// name matches frameName ignoring letter case.
struct CHtmlDocument {
    bool top = true;
    std::string frameName;
};

// What ReadContent gives: the top-level address, the top document's markup (empty without a
// body), the markup of the first frame of the top document named as asked (empty when
// none was asked for, none has that name, or its document cannot be read), and every frame
// as it last reported itself (Frames()).
struct CHtmlViewContent {
    std::string location;
    std::string markup;
    std::string frameMarkup;
    std::vector<FrameSnapshot> frames;
};

class CMediaRequestWatcher;

class CHtmlViewEx : public QFrame {
    Q_OBJECT
public:
    explicit CHtmlViewEx(QWidget* parent = nullptr);
    ~CHtmlViewEx() override;

    // Places the view at rect (parent coordinates) as a visible child of parent with the
    // given child identifier (property "dlgCtrlId").
    bool Create(const QRect& rect, QWidget* parent, int id);

    void Navigate2(const std::string& url);
    void GoBack();
    void GoForward();
    void Refresh();

    // The current top-level address, fully encoded.
    std::string GetLocationURL() const;
    // Outer markup of the root element of the document (the top document when none is
    // given); empty without a body or when the engine does not answer.
    std::string GetDocumentHtml(const std::optional<CHtmlDocument>& document = std::nullopt);
    // The first frame of the top document named `name` (ignoring letter case) whose
    // document can be read; nested frames are not searched.
    std::optional<CHtmlDocument> GetFrameDocument(const std::string& name);
    // Reads the content without waiting: `done` runs later on this thread with what the
    // engine answers, or never when the view goes first or the engine does not answer.
    void ReadContent(const std::string& frameName, std::function<void(const CHtmlViewContent&)> done);
    // Scroll offset of the top document's body (0 for none or a negative value).
    int GetDocScrollPos(Qt::Orientation axis);
    // Sets it when position is smaller than the body's scroll height (width).
    void SetDocScrollPos(Qt::Orientation axis, int position);

    // Scroll-bar codes, for scroll messages that reach the view itself.
    enum ScrollCode { LineUp, LineDown, PageUp, PageDown, ThumbTrack, OtherCode };
    void OnScrollMessage(Qt::Orientation axis, ScrollCode code, int thumbPosition);

    // Called when a script of the page closes its window; posts WM_HTMLVIEW_WINDOWCLOSING.
    virtual void OnWindowClosing(bool isChildWindow, bool& cancel);

    // Every frame of the shown page at any depth, same-origin or cross-origin, in the order
    // they first reported: a script in each frame sends its address and markup when it is
    // ready, when it loads and when a player, a source or a frame appears or changes its
    // address in it. Emptied when the next page's document is created.
    std::vector<FrameSnapshot> Frames() const;

    QWebEngineView* Browser() const { return m_pBrowser; }
    static int ReadTimeoutMs() { return 5000; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    friend class CHtmlViewPage;
    friend class CMediaRequestWatcher;
    // Sends a notice to the parent when the parent exists (returns false otherwise).
    bool SendNotice(CHtmlViewNotice& notice);
    // Posts a media notice with the given text to the parent, through the view.
    void PostMediaNotice(int code, const std::string& text);
    bool OnBeforeNavigate(const std::string& url, bool isMainFrame);
    void OnDocumentComplete(const std::string& url);
    std::optional<QVariant> RunScript(const QString& script);
    QString m_completeToken;  // marks the frames' document-complete reports
    QString m_mediaToken;     // marks the media reports of the page's scripts
    QString m_frameToken;     // marks the frames' content reports
    void OnFrameReport(const QString& report);
    struct ReportedFrame {
        QString id;  // the reporting document's own
        FrameSnapshot content;
    };
    std::vector<ReportedFrame> m_frames;
    // A top-level navigation was accepted and its document is not there yet: what the last
    // page requests and reports meanwhile is not the next page's. Read by the request
    // watcher, which the engine may call on another thread.
    std::atomic<bool> m_bAwaitingDocument{false};
    std::atomic<int> m_nNavigation{0};  // counts them; a media notice carries its number
    void WatchFocusProxy();

    QWebEngineView* m_pBrowser = nullptr;
    QWebEnginePage* m_pPage = nullptr;
    CMediaRequestWatcher* m_pWatcher = nullptr;  // owned; outlives the page
    bool m_bClosing = false;  // the destructor runs
    QPointer<QWidget> m_watchedProxy;
};
