#include "sites/html_view_ex.h"
#include "sites/browser_profile.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QWheelEvent>
#include <algorithm>
#include <memory>

#include "sites/html_view_notice.h"
#include "sites/web_address.h"

namespace {

std::string ToUtf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A JavaScript literal for a text (or null), safe for any content.
QString ScriptLiteral(const std::optional<std::string>& text)
{
    if (!text)
        return QStringLiteral("null");
    const QJsonArray array{QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()))};
    const QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

// Finds the document `d` of the frame named by the argument `name` (ignoring letter case)
// among the top document's frames, or the top document when `name` is null. Sets d = null
// when the first matching frame cannot be read.
const char kFindDocument[] = R"JS(
  var d = document;
  if (name !== null) {
    d = null;
    var want = String(name).toLowerCase();
    var frames = window.frames;
    for (var i = 0; i < frames.length; i++) {
      var n = null;
      try { n = frames[i].name; } catch (e) { n = null; }
      if (n !== null && String(n).toLowerCase() === want) {
        try { d = frames[i].document; } catch (e) { d = null; }
        break;
      }
    }
  }
)JS";

// `markup(doc)`: the outer markup of a document's root element; '' for none or no body.
const char kMarkupOf[] =
    "var markup = function(doc){ return doc && doc.body && doc.body.parentElement ?"
    "   doc.body.parentElement.outerHTML : ''; };";

// A script whose body sees `name`, the document `d` and `markup(doc)`, and returns its value.
QString DocumentScript(const std::optional<std::string>& frameName, const char* body)
{
    return QStringLiteral("(function(name){") + QLatin1String(kFindDocument) + QLatin1String(kMarkupOf) +
           QLatin1String(body) + QStringLiteral("})(") + ScriptLiteral(frameName) +
           QStringLiteral(")");
}

// Adds a script to every document of the page, frames included.
void InsertScript(QWebEnginePage* page, const QString& name, QWebEngineScript::InjectionPoint point,
                  quint32 world, const QString& source)
{
    QWebEngineScript script;
    script.setName(name);
    script.setInjectionPoint(point);
    script.setWorldId(world);
    script.setRunsOnSubFrames(true);
    script.setSourceCode(source);
    page->scripts().insert(script);
}

// The top document says it exists, before any script of its own runs.
const char kDocumentCreated[] = "(function(token){ if (window === window.top) console.log(token + '[\"created\"]'); })";

// Runs in every document at any depth, in the view's own world. A frame sends its address
// and markup when it is ready, when it has loaded and when a player, a source or a frame
// appears in it or changes its address; the top document only says that it changed (the
// view reads it itself). A frame that goes away says so. The longest markup sent is 2 MB.
const char kFrameReporter[] = R"JS(
(function(token){
  var log = console.log.bind(console);
  var top = window === window.top;
  var id = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var send = function(what){ log(token + JSON.stringify(what)); };
  var address = function(){ return /^https?:/i.test(location.href) ? location.href : document.baseURI; };
  var pending = false;
  var report = function(){
    pending = false;
    if (top) { send(['change']); return; }
    var root = document.documentElement;
    var markup = root ? root.outerHTML : '';
    send(['frame', id, address(), markup.length > 2000000 ? markup.slice(0, 2000000) : markup]);
  };
  var later = function(){ if (!pending) { pending = true; setTimeout(report, 150); } };
  var players = {VIDEO: 1, AUDIO: 1, SOURCE: 1, IFRAME: 1};
  var counts = function(node){
    return node.nodeType === 1 && (players[node.tagName] === 1 ||
           (node.querySelector && node.querySelector('video,audio,source,iframe') !== null));
  };
  new MutationObserver(function(records){
    for (var i = 0; i < records.length; i++) {
      var r = records[i];
      if (r.type === 'attributes' ? players[r.target.tagName] === 1
                                  : Array.prototype.some.call(r.addedNodes, counts)) { later(); return; }
    }
  }).observe(document, {childList: true, subtree: true, attributes: true, attributeFilter: ['src']});
  if (top) return;
  report();
  window.addEventListener('load', later);
  window.addEventListener('pagehide', function(){ send(['gone', id]); });
})
)JS";

// At most this many frames are kept for a page (advertising can nest many).
constexpr std::size_t kMaxFrames = 64;

}  // namespace

// Tells the view of the media the page and its frames request: a media element's request
// (any address: a script may set one without an extension), and HLS playlists and DASH
// manifests that scripts fetch (a script-fed player's markup never names them). The engine
// may call it on another thread, so it only posts to the view.
class CMediaRequestWatcher : public QWebEngineUrlRequestInterceptor {
public:
    explicit CMediaRequestWatcher(CHtmlViewEx* view) : m_view(view) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme().toLower();
        const auto type = info.resourceType();
        if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame ||
            type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
            return;
        std::string address = ToUtf8(url.toString(QUrl::FullyEncoded));
        const int kind = ManifestKindOf(address);
        if ((kind == VIDEO_FILE && type != QWebEngineUrlRequestInfo::ResourceTypeMedia) || m_view->m_bAwaitingDocument)
            return;
        auto* notice = new CHtmlViewNotice(WM_HTMLVIEW_MEDIAREQUEST, m_view);
        notice->text = std::move(address);
        notice->param1 = kind;
        notice->origin = AddressOrigin(ToUtf8(info.initiator().toString(QUrl::FullyEncoded)));
        notice->param2 = m_view->m_nNavigation;
        QCoreApplication::postEvent(m_view, notice);
    }

private:
    CHtmlViewEx* m_view;
};

// The browser page: turns the engine's callbacks into the view's notices.
class CHtmlViewPage : public QWebEnginePage {
public:
    explicit CHtmlViewPage(CHtmlViewEx* view) : QWebEnginePage(CBrowserProfile::Get().Profile(), view), m_view(view) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        return m_view->OnBeforeNavigate(ToUtf8(url.toString(QUrl::FullyEncoded)), isMainFrame);
    }

    // A page's request for a new window opens a separate browser window of its own.
    QWebEnginePage* createWindow(WebWindowType) override
    {
        auto* window = new QWebEngineView();
        window->setAttribute(Qt::WA_DeleteOnClose);
        // A login in a pop-up counts for the tabs and the downloads: the same profile.
        window->setPage(new QWebEnginePage(CBrowserProfile::Get().Profile(), window));
        window->resize(800, 600);
        window->show();
        return window->page();
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int lineNumber, const QString& sourceId) override
    {
        if (message.startsWith(m_view->m_completeToken)) {
            m_view->OnDocumentComplete(ToUtf8(message.mid(m_view->m_completeToken.size())));
            return;
        }
        if (message.startsWith(m_view->m_mediaToken)) {
            const QString what = message.mid(m_view->m_mediaToken.size());
            if ((what == QLatin1String("play") || what == QLatin1String("drm")) && !m_view->m_bAwaitingDocument)
                m_view->PostMediaNotice(WM_HTMLVIEW_MEDIASTATE, ToUtf8(what));
            return;
        }
        if (message.startsWith(m_view->m_frameToken)) {
            m_view->OnFrameReport(message.mid(m_view->m_frameToken.size()));
            return;
        }
        QWebEnginePage::javaScriptConsoleMessage(level, message, lineNumber, sourceId);
    }

private:
    CHtmlViewEx* m_view;
};

CHtmlViewEx::CHtmlViewEx(QWidget* parent) : QFrame(parent)
{
    m_completeToken = QStringLiteral("tovalin-document-complete:") +
                      QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char(':');
    m_mediaToken = QStringLiteral("tovalin-media:") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                   QLatin1Char(':');
    m_frameToken = QStringLiteral("tovalin-frame:") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                   QLatin1Char(':');
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pBrowser = new QWebEngineView(this);
    m_pPage = new CHtmlViewPage(this);
    m_pBrowser->setPage(m_pPage);
    layout->addWidget(m_pBrowser);

    // The engine reports document complete for the top document only; a script in every
    // frame reports each frame's load through the console, marked with this view's token.
    InsertScript(m_pPage, QStringLiteral("tovalin-frame-complete"), QWebEngineScript::DocumentReady,
                 QWebEngineScript::ApplicationWorld,
                 QStringLiteral("(function(){ if (window === window.top) return;"
                                " var report = function(){ console.log(%1 + location.href); };"
                                " if (document.readyState === 'complete') report();"
                                " else window.addEventListener('load', report); })();")
                     .arg(ScriptLiteral(ToUtf8(m_completeToken))));

    // Media reports for the video finder: a media element that starts loading (a player that
    // set its address after the page loaded) and encrypted media, seen from the view's own
    // world; and a page that asks for a DRM key system, which only its own world can see.
    // Both are in place before the page's own scripts run.
    const QString media = ScriptLiteral(ToUtf8(m_mediaToken));
    InsertScript(m_pPage, QStringLiteral("tovalin-media-events"), QWebEngineScript::DocumentCreation,
                 QWebEngineScript::ApplicationWorld,
                 QStringLiteral("(function(){ var log = console.log.bind(console);"
                                " document.addEventListener('loadstart', function(e){"
                                "   if (e.target instanceof HTMLMediaElement) log(%1 + 'play'); }, true);"
                                " document.addEventListener('encrypted', function(){ log(%1 + 'drm'); }, true);"
                                "})();")
                     .arg(media));
    InsertScript(m_pPage, QStringLiteral("tovalin-media-keys"), QWebEngineScript::DocumentCreation,
                 QWebEngineScript::MainWorld,
                 QStringLiteral("(function(){ var log = console.log.bind(console);"
                                " var ask = navigator.requestMediaKeySystemAccess;"
                                " if (typeof ask !== 'function') return;"
                                " navigator.requestMediaKeySystemAccess = function(){"
                                "   log(%1 + 'drm'); return ask.apply(navigator, arguments); };"
                                "})();")
                     .arg(media));
    InsertScript(m_pPage, QStringLiteral("tovalin-frame-reporter"), QWebEngineScript::DocumentReady,
                 QWebEngineScript::ApplicationWorld,
                 QLatin1String(kFrameReporter) + QLatin1Char('(') + ScriptLiteral(ToUtf8(m_frameToken)) +
                     QStringLiteral(");"));
    InsertScript(m_pPage, QStringLiteral("tovalin-document-created"), QWebEngineScript::DocumentCreation,
                 QWebEngineScript::ApplicationWorld,
                 QLatin1String(kDocumentCreated) + QLatin1Char('(') + ScriptLiteral(ToUtf8(m_frameToken)) +
                     QStringLiteral(");"));
    connect(m_pPage, &QWebEnginePage::loadFinished, this, [this] { m_bAwaitingDocument = false; });
    m_pWatcher = new CMediaRequestWatcher(this);
    m_pPage->setUrlRequestInterceptor(m_pWatcher);

    connect(m_pPage, &QWebEnginePage::loadFinished, this, [this](bool) {
        OnDocumentComplete(ToUtf8(m_pPage->url().toString(QUrl::FullyEncoded)));
    });
    connect(m_pPage, &QWebEnginePage::linkHovered, this, [this](const QString& url) {
        CHtmlViewNotice notice(WM_HTMLVIEW_STATUSTEXT, this);
        notice.text = ToUtf8(url);
        SendNotice(notice);
    });
    connect(m_pPage, &QWebEnginePage::loadProgress, this, [this](int progress) {
        CHtmlViewNotice notice(WM_HTMLVIEW_PROGRESS, this);
        notice.param1 = progress;
        notice.param2 = 100;
        SendNotice(notice);
    });
    connect(m_pPage, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
        CHtmlViewNotice notice(WM_HTMLVIEW_TITLECHANGE, this);
        notice.text = ToUtf8(title);
        SendNotice(notice);
    });
    connect(m_pPage, &QWebEnginePage::windowCloseRequested, this, [this] {
        bool cancel = false;
        OnWindowClosing(false, cancel);
    });

    m_pBrowser->installEventFilter(this);
    WatchFocusProxy();
}

CHtmlViewEx::~CHtmlViewEx()
{
    // The view goes first, then the page it showed; nothing reports to this object meanwhile.
    m_bClosing = true;
    m_pPage->disconnect(this);
    delete m_pBrowser;
    m_pBrowser = nullptr;
    delete m_pPage;
    m_pPage = nullptr;
    delete m_pWatcher;
    m_pWatcher = nullptr;
}

bool CHtmlViewEx::Create(const QRect& rect, QWidget* parent, int id)
{
    if (!parent || !m_pBrowser)
        return false;
    setParent(parent);
    setGeometry(rect);
    setProperty("dlgCtrlId", id);
    show();
    return true;
}

void CHtmlViewEx::Navigate2(const std::string& url)
{
    m_pBrowser->setUrl(QUrl::fromUserInput(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()))));
}

void CHtmlViewEx::GoBack() { m_pBrowser->back(); }
void CHtmlViewEx::GoForward() { m_pBrowser->forward(); }
void CHtmlViewEx::Refresh() { m_pBrowser->reload(); }

std::string CHtmlViewEx::GetLocationURL() const
{
    return ToUtf8(m_pPage->url().toString(QUrl::FullyEncoded));
}

std::optional<QVariant> CHtmlViewEx::RunScript(const QString& script)
{
    struct Wait {
        QEventLoop loop;
        std::optional<QVariant> value;
    };
    auto wait = std::make_shared<Wait>();
    QPointer<CHtmlViewEx> self(this);
    m_pPage->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                           [wait](const QVariant& value) {
                               wait->value = value;
                               wait->loop.quit();
                           });
    if (!wait->value) {
        QTimer bound;
        bound.setSingleShot(true);
        connect(&bound, &QTimer::timeout, &wait->loop, &QEventLoop::quit);
        bound.start(ReadTimeoutMs());
        wait->loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!self)
        return std::nullopt;
    return wait->value;
}

std::string CHtmlViewEx::GetDocumentHtml(const std::optional<CHtmlDocument>& document)
{
    std::optional<std::string> frameName;
    if (document && !document->top)
        frameName = document->frameName;
    const std::optional<QVariant> result = RunScript(DocumentScript(frameName, "return markup(d);"));
    if (!result || result->typeId() != QMetaType::QString)
        return std::string();
    return ToUtf8(result->toString());
}

void CHtmlViewEx::ReadContent(const std::string& frameName,
                              std::function<void(const CHtmlViewContent&)> done)
{
    std::optional<std::string> name;
    if (!frameName.empty())
        name = frameName;
    const QString script = DocumentScript(name, "return [markup(document), name === null ? '' : markup(d)];");
    QPointer<CHtmlViewEx> self(this);
    m_pPage->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                           [self, done = std::move(done)](const QVariant& value) {
                               // The engine calls pending callbacks with no value when the
                               // page goes, from inside the view's destructor.
                               if (!self || self->m_bClosing || !value.isValid())
                                   return;
                               const QVariantList parts = value.toList();
                               CHtmlViewContent content;
                               content.location = self->GetLocationURL();
                               if (parts.size() == 2) {
                                   content.markup = ToUtf8(parts[0].toString());
                                   content.frameMarkup = ToUtf8(parts[1].toString());
                               }
                               content.frames = self->Frames();
                               done(content);
                           });
}

std::optional<CHtmlDocument> CHtmlViewEx::GetFrameDocument(const std::string& name)
{
    const std::optional<QVariant> found =
        RunScript(DocumentScript(name, "return d !== null && d !== undefined;"));
    if (!found || !found->toBool())
        return std::nullopt;
    return CHtmlDocument{false, name};
}

int CHtmlViewEx::GetDocScrollPos(Qt::Orientation axis)
{
    const QString script =
        QStringLiteral("(function(){ var b = document.body; if (!b) return 0;"
                       " var e = document.scrollingElement || b; var v = e.%1;"
                       " return v < 0 ? 0 : Math.round(v); })()")
            .arg(axis == Qt::Vertical ? QStringLiteral("scrollTop") : QStringLiteral("scrollLeft"));
    const std::optional<QVariant> result = RunScript(script);
    return result ? result->toInt() : 0;
}

void CHtmlViewEx::SetDocScrollPos(Qt::Orientation axis, int position)
{
    const bool vertical = axis == Qt::Vertical;
    const QString script =
        QStringLiteral("(function(p){ var b = document.body; if (!b) return;"
                       " var e = document.scrollingElement || b;"
                       " if (p < e.%1) e.%2 = p; })(%3)")
            .arg(vertical ? QStringLiteral("scrollHeight") : QStringLiteral("scrollWidth"),
                 vertical ? QStringLiteral("scrollTop") : QStringLiteral("scrollLeft"))
            .arg(position);
    RunScript(script);
}

void CHtmlViewEx::OnScrollMessage(Qt::Orientation axis, ScrollCode code, int thumbPosition)
{
    const int line = axis == Qt::Vertical ? 3 : 1;
    int position = GetDocScrollPos(axis);
    switch (code) {
    case LineUp: position -= line; break;
    case LineDown: position += line; break;
    case PageUp: position -= 30; break;
    case PageDown: position += 30; break;
    case ThumbTrack: position = thumbPosition; break;
    case OtherCode: break;
    }
    SetDocScrollPos(axis, position);
    CHtmlViewNotice notice(axis == Qt::Vertical ? WM_HTMLVIEW_VSCROLL : WM_HTMLVIEW_HSCROLL, this);
    SendNotice(notice);
}

void CHtmlViewEx::OnWindowClosing(bool, bool&)
{
    if (QWidget* parent = parentWidget())
        QCoreApplication::postEvent(parent, new CHtmlViewNotice(WM_HTMLVIEW_WINDOWCLOSING, this));
}

bool CHtmlViewEx::SendNotice(CHtmlViewNotice& notice)
{
    QWidget* parent = parentWidget();
    if (!parent)
        return false;
    QCoreApplication::sendEvent(parent, &notice);
    return true;
}

void CHtmlViewEx::PostMediaNotice(int code, const std::string& text)
{
    auto* notice = new CHtmlViewNotice(code, this);
    notice->text = text;
    notice->param2 = m_nNavigation;
    QCoreApplication::postEvent(this, notice);
}

std::vector<FrameSnapshot> CHtmlViewEx::Frames() const
{
    std::vector<FrameSnapshot> frames;
    for (const ReportedFrame& frame : m_frames)
        frames.push_back(frame.content);
    return frames;
}

void CHtmlViewEx::OnFrameReport(const QString& report)
{
    const QJsonArray parts = QJsonDocument::fromJson(report.toUtf8()).array();
    const QString what = parts.at(0).toString();
    const QString id = parts.at(1).toString();
    auto same = [&id](const ReportedFrame& frame) { return frame.id == id; };
    if (what == QLatin1String("created")) {
        // The next page is there: the last one's frames are gone.
        m_bAwaitingDocument = false;
        m_frames.clear();
    } else if (m_bAwaitingDocument) {
        return;  // the last page, still reporting
    } else if (what == QLatin1String("change")) {
        PostMediaNotice(WM_HTMLVIEW_MEDIASTATE, "change");
    } else if (what == QLatin1String("gone")) {
        m_frames.erase(std::remove_if(m_frames.begin(), m_frames.end(), same), m_frames.end());
    } else if (what == QLatin1String("frame") && parts.size() == 4 && !id.isEmpty()) {
        const FrameSnapshot content{ToUtf8(parts.at(2).toString()), ToUtf8(parts.at(3).toString())};
        auto known = std::find_if(m_frames.begin(), m_frames.end(), same);
        if (known == m_frames.end() && m_frames.size() < kMaxFrames)
            known = m_frames.insert(m_frames.end(), ReportedFrame{id, content});
        else if (known != m_frames.end() && !(known->content == content))
            known->content = content;
        else
            return;  // nothing new
        PostMediaNotice(WM_HTMLVIEW_MEDIASTATE, "change");
    }
}

bool CHtmlViewEx::event(QEvent* event)
{
    // The media notices come here first (the request watcher's may come from the engine's
    // thread), and go on to the parent unless the page they were about has gone meanwhile.
    const int code = static_cast<int>(event->type());
    if (code == WM_HTMLVIEW_MEDIAREQUEST || code == WM_HTMLVIEW_MEDIASTATE) {
        auto* notice = static_cast<CHtmlViewNotice*>(event);
        if (!m_bClosing && notice->param2 == m_nNavigation)
            SendNotice(*notice);
        return true;
    }
    return QFrame::event(event);
}

bool CHtmlViewEx::OnBeforeNavigate(const std::string& url, bool isMainFrame)
{
    int cancel = 0;
    BeforeNavigateInfo info{url, &cancel, this, isMainFrame};
    CHtmlViewNotice notice(WM_HTMLVIEW_BEFORENAVIGATE, this);
    notice.text = url;
    notice.beforeNavigate = &info;
    SendNotice(notice);
    if (cancel == 0 && isMainFrame) {
        ++m_nNavigation;
        m_bAwaitingDocument = true;
    }
    return cancel == 0;
}

void CHtmlViewEx::OnDocumentComplete(const std::string& url)
{
    // The parent reads the document on this notice, and the engine cannot answer a read
    // made inside one of its own callbacks or inside a posted-event dispatch (the answer
    // never comes): so the notice goes out from a timer, right after the callback.
    QTimer::singleShot(1, Qt::PreciseTimer, this, [this, url] {
        CHtmlViewNotice notice(WM_HTMLVIEW_DOCUMENTCOMPLETE, this);
        notice.text = url;
        SendNotice(notice);
    });
}

void CHtmlViewEx::WatchFocusProxy()
{
    QWidget* proxy = m_pBrowser->focusProxy();
    if (proxy && proxy != m_watchedProxy) {
        proxy->installEventFilter(this);
        m_watchedProxy = proxy;
    }
}

bool CHtmlViewEx::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pBrowser &&
        (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished)) {
        WatchFocusProxy();
    } else if (watched == m_watchedProxy && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F5)
            return true;  // F5 does nothing; the Refresh button reloads
        if (key->key() == Qt::Key_Tab) {
            CHtmlViewNotice notice(WM_HTMLVIEW_TABKEY, this);
            notice.param1 = 9;
            SendNotice(notice);
        }
    }
    return QFrame::eventFilter(watched, event);
}

void CHtmlViewEx::keyPressEvent(QKeyEvent* event)
{
    // Keys the page did not use stay here, so Enter and Escape never reach the dialog.
    event->accept();
}

void CHtmlViewEx::wheelEvent(QWheelEvent* event)
{
    SetDocScrollPos(Qt::Vertical, GetDocScrollPos(Qt::Vertical) - event->angleDelta().y());
    CHtmlViewNotice notice(WM_HTMLVIEW_MOUSEWHEEL, this);
    notice.param1 = static_cast<long long>(event->modifiers());
    const QPoint point = event->position().toPoint();
    notice.param2 = (point.x() & 0xFFFF) | (static_cast<long long>(point.y() & 0xFFFF) << 16);
    SendNotice(notice);
    QFrame::wheelEvent(event);
}
