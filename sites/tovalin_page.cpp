#include "sites/tovalin_page.h"
#include "platform/wait_cursor.h"

#include <QApplication>
#include <QFrame>
#include <QPalette>
#include <QThreadPool>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <mutex>

#include "platform/dialog_builder.h"
#include "platform/resizable_layout.h"
#include "resources/dialog_templates.h"
#include "sites/headless_resolver.h"
#include "sites/html_view_notice.h"
#include "sites/page_video_info_event.h"
#include "sites/site_rules.h"

namespace {

constexpr int IDC_BROWSER_FRAME = 1004;

// Child identifiers of the browser views, shared by all pages of the program.
int g_nextViewId = 2001;

// How long a player page that shows nothing yet is watched for its player to start.
constexpr int kPlayerPageWaitSeconds = 5;

// The worker threads of every page's resolutions. A metadata fetch may stall until its
// time-out, so several pages get threads of their own.
QThreadPool& ResolverPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool(qApp);
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}

// A worker's answer, posted to the page.
class PageAnswerEvent : public QEvent {
public:
    PageAnswerEvent(unsigned resolution, PageAnswer answer)
        : QEvent(Type()), resolution(resolution), answer(std::move(answer))
    {
    }
    static QEvent::Type Type()
    {
        static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    unsigned resolution;
    PageAnswer answer;
};

}  // namespace

// Where a worker posts its answer: the page while it lives, nothing after.
struct CTovalinPage::AnswerMailbox {
    std::mutex mutex;
    CTovalinPage* page = nullptr;
};

CTovalinPage::CTovalinPage(QWidget* parent) : QWidget(parent), m_mailbox(std::make_shared<AnswerMailbox>())
{
    m_mailbox->page = this;
    BuildDialog(this, IDD_TOVALIN_PAGE);
    m_pStatus = new CPageStatusLine(this);
    m_pLayout = new CResizableLayout(this);
    m_pLayout->AddAnchor(IDC_BROWSER_FRAME, TOP_LEFT, BOTTOM_RIGHT);
    connect(m_pLayout, &CResizableLayout::Arranged, this, &CTovalinPage::PlaceView);
    // The page paints its area in the colour of button faces.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);
}

CTovalinPage::~CTovalinPage()
{
    // A worker still fetching for this page posts nowhere once this is done.
    std::lock_guard<std::mutex> lock(m_mailbox->mutex);
    m_mailbox->page = nullptr;
}

void CTovalinPage::SetServices(std::vector<SiteService> services, std::string siteName)
{
    m_services = std::move(services);
    m_strSiteName = std::move(siteName);
}

int CTovalinPage::OnInitDialog()
{
    if (m_pHtmlView) {
        delete m_pHtmlView.data();
        m_pHtmlView = nullptr;
    }
    auto* view = new CHtmlViewEx();
    if (!view->Create(rect(), this, g_nextViewId++)) {
        delete view;
        return -1;
    }
    view->setFrameStyle(QFrame::Panel | QFrame::Sunken);  // a thin static edge
    view->setLineWidth(1);
    m_pHtmlView = view;
    WatchView();
    PlaceView();
    GoHome();
    return 1;
}

void CTovalinPage::OnSetActive()
{
    if (!m_bInitialized) {
        m_bInitialized = true;
        OnInitDialog();
    }
    SendVideoInfo(m_strFlvUrl, m_strTitle);
}

void CTovalinPage::SetTopBar(QWidget* bar)
{
    m_pTopBar = bar;
    PlaceView();
}

void CTovalinPage::PlaceView()
{
    // The browser fills frame 1004 between the top bar (if any) and the status line.
    QWidget* frame = GetDlgItem(this, IDC_BROWSER_FRAME);
    QRect area = frame ? frame->geometry() : rect();
    if (m_pTopBar) {
        const int height = m_pTopBar->sizeHint().height();
        m_pTopBar->setGeometry(area.left(), area.top(), area.width(), height);
        area.setTop(area.top() + height + 2);
    }
    const int statusHeight = m_pStatus->height();
    m_pStatus->setGeometry(area.left(), area.bottom() - statusHeight + 1, area.width(), statusHeight);
    area.setBottom(area.bottom() - statusHeight);
    if (m_pHtmlView) {
        m_pHtmlView->setGeometry(area);
        m_pHtmlView->update();
    }
}

void CTovalinPage::WatchView()
{
    QWebEnginePage* page = m_pHtmlView->Browser()->page();
    connect(page, &QWebEnginePage::loadStarted, this, [this] {
        m_bLoading = true;
        m_bLoadFailed = false;
        m_strLoadError.clear();
        m_pStatus->SetLoading(0);
        emit StatusChanged();
    });
    connect(page, &QWebEnginePage::loadProgress, this, [this](int percent) {
        if (!m_bLoading)
            return;
        m_pStatus->SetLoading(percent);
        emit StatusChanged();
    });
    connect(page, &QWebEnginePage::loadingChanged, this, &CTovalinPage::OnLoadingChanged);
    connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        const std::string location = url.toString(QUrl::FullyEncoded).toStdString();
        m_pStatus->SetAddress(DisplayAddress(location));
        OnLocationChanged(location);
    });
}

void CTovalinPage::OnLoadingChanged(const QWebEngineLoadingInfo& info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
        return;
    m_bLoading = false;
    m_bNavigating = false;
    const bool httpError = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() >= 400;
    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus || httpError) {
        m_bLoadFailed = true;
        m_strLoadError = httpError ? "HTTP " + std::to_string(info.errorCode()) : info.errorString().toStdString();
    }
    ShowResult();
    // Once more now that the page has loaded: what it read while loading (the page read
    // early, once its script spoke) did not count requests of unknown origin.
    m_bResolveAfterLoad = false;
    ResolveWhenEmpty();
}

std::string CTovalinPage::GetTagValue(const std::string& text, const std::string& tag)
{
    return ::GetTagValue(text, tag);
}

std::string CTovalinPage::FetchMetadataFile(const std::string& address, const std::string& fileName)
{
    return ::FetchMetadataFile(address, fileName);
}

int CTovalinPage::RunViewCommand(const std::function<void(CHtmlViewEx&)>& command)
{
    if (!HasLiveView())
        return 0;
    CWaitCursor wait;
    command(*m_pHtmlView);
    return 1;
}

int CTovalinPage::GoBack()
{
    return RunViewCommand([](CHtmlViewEx& view) { view.GoBack(); });
}

int CTovalinPage::GoForward()
{
    return RunViewCommand([](CHtmlViewEx& view) { view.GoForward(); });
}

int CTovalinPage::Refresh()
{
    return RunViewCommand([](CHtmlViewEx& view) { view.Refresh(); });
}

int CTovalinPage::GoHome()
{
    return RunViewCommand([this](CHtmlViewEx& view) { ShowHome(view); });
}

void CTovalinPage::ShowHome(CHtmlViewEx& view)
{
    view.Navigate2(m_strHomeUrl);
}

bool CTovalinPage::event(QEvent* event)
{
    if (event->type() == PageAnswerEvent::Type()) {
        const auto* answer = static_cast<PageAnswerEvent*>(event);
        OnAnswer(answer->resolution, answer->answer);
        return true;
    }
    switch (static_cast<int>(event->type())) {
    case WM_HTMLVIEW_DOCUMENTCOMPLETE:
        OnDocumentComplete();
        return true;
    case WM_HTMLVIEW_BEFORENAVIGATE: {
        const BeforeNavigateInfo* info = static_cast<CHtmlViewNotice*>(event)->beforeNavigate;
        OnBeforeNavigate(!info || info->isMainFrame);
        return true;
    }
    case WM_HTMLVIEW_MEDIAREQUEST:
    case WM_HTMLVIEW_MEDIASTATE:
        OnMediaNotice(*static_cast<CHtmlViewNotice*>(event));
        return true;
    default:
        return QWidget::event(event);
    }
}

void CTovalinPage::OnDocumentComplete()
{
    if (!m_strFlvUrl.empty()) {
        SendVideoInfo(m_strFlvUrl, m_strTitle);  // the cache: no browser, no network
        ShowResult();
        return;
    }
    ResolveWhenEmpty();
}

void CTovalinPage::ResolveWhenEmpty()
{
    if (!m_strFlvUrl.empty())
        return;
    // Until the next page has loaded, the view may still show the last one: what it reads
    // then is not the next page's.
    if (m_bNavigating) {
        m_bResolveAfterLoad = true;
        return;
    }
    // A document complete during a resolution may bring new content: run again after it.
    if (m_bResolving)
        m_bCompleteAgain = true;
    else
        Resolve();
}

void CTovalinPage::Resolve()
{
    if (!HasLiveView())
        return;
    const unsigned resolution = ++m_nResolution;
    m_bResolving = true;
    m_bCompleteAgain = false;
    ShowResult();
    const bool readsFrame =
        std::find(m_services.begin(), m_services.end(), SiteService::MNCast) != m_services.end();
    QPointer<CTovalinPage> self(this);
    m_pHtmlView->ReadContent(readsFrame ? kMNCastFrameName : "",
                             [self, resolution](const CHtmlViewContent& content) {
                                 if (self)
                                     self->OnContent(resolution, content);
                             });
}

void CTovalinPage::OnContent(unsigned resolution, const CHtmlViewContent& content)
{
    if (resolution != m_nResolution || !m_bResolving)
        return;  // a navigation came in between
    m_strResolvedLocation = content.location;
    PageSnapshot snapshot{content.location, content.markup, content.frameMarkup, content.frames,
                          m_requests,       m_bDrm,         m_bLoading};
    ResolverPool().start([mailbox = m_mailbox, resolution, snapshot = std::move(snapshot),
                          services = m_services, hosts = CurrentSiteHosts()] {
        PageAnswer answer = ResolvePage(services, snapshot, hosts);
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        if (mailbox->page)
            QCoreApplication::postEvent(mailbox->page, new PageAnswerEvent(resolution, std::move(answer)));
    });
}

void CTovalinPage::OnAnswer(unsigned resolution, const PageAnswer& answer)
{
    if (resolution != m_nResolution || !m_bResolving)
        return;  // a navigation voided it
    m_bResolving = false;
    m_bAnswered = true;
    if (answer.title)
        m_strTitle = *answer.title;
    if (!answer.address.empty()) {
        m_strFlvUrl = answer.address;
        m_nKind = answer.kind;
        m_strSite = answer.site;
        m_strPageUrl = m_strResolvedLocation;
        m_strReferer = answer.referer.empty() ? m_strResolvedLocation : answer.referer;
    }
    m_bUnsavable = answer.unsavable;
    m_bClickToPlay = answer.clickToPlay;
    if (m_strFlvUrl.empty() && !answer.playerPage.empty() && m_bFollowsPlayerPages)
        SearchPlayerPage(answer.playerPage, answer.pageTitle);
    SendVideoInfo(m_strFlvUrl, m_strTitle);
    ShowResult();
    if (m_bCompleteAgain) {
        m_bCompleteAgain = false;
        if (m_strFlvUrl.empty())
            Resolve();
    }
}

void CTovalinPage::OnBeforeNavigate(bool isMainFrame)
{
    ++m_nResolution;  // voids a resolution under way
    m_bResolving = false;
    m_bCompleteAgain = false;
    m_bAnswered = false;
    m_bUnsavable = false;
    m_bClickToPlay = false;
    m_strTitle.clear();
    m_strFlvUrl.clear();
    m_strSite.clear();
    m_nKind = VIDEO_FILE;
    if (isMainFrame) {
        m_bNavigating = true;
        m_bResolveAfterLoad = false;
        m_requests.clear();
        m_bDrm = false;
        // Another page: its player page is another one too.
        if (m_playerLoad)
            m_playerLoad->deleteLater();
        m_playerLoad = nullptr;
        m_strPlayerPage.clear();
    }
    SendVideoInfo(std::string(), std::string());
}

void CTovalinPage::OnMediaNotice(const CHtmlViewNotice& notice)
{
    if (notice.Code() == WM_HTMLVIEW_MEDIAREQUEST) {
        const MediaRequest request{notice.text, static_cast<int>(notice.param1), notice.origin};
        // A player asks for its file again and again, in ranges.
        for (const MediaRequest& known : m_requests)
            if (known.address == request.address)
                return;
        m_requests.push_back(request);
    } else {
        if (notice.text == "drm")
            m_bDrm = true;
        // A script of the new page spoke (the view drops what older pages say): its document
        // is there to read, even while a player keeps the load from ending.
        m_bNavigating = false;
    }
    ResolveWhenEmpty();
}

void CTovalinPage::SearchPlayerPage(const std::string& playerPage, const std::string& pageTitle)
{
    m_strPlayerPageTitle = pageTitle;
    if (playerPage == m_strPlayerPage) {
        // Searched already for this page (a frame navigated since): take its answer again.
        if (m_playerLoad && m_playerLoad->IsDone())
            OnPlayerPageAnswer();
        return;
    }
    if (m_playerLoad)
        m_playerLoad->deleteLater();
    m_strPlayerPage = playerPage;
    m_playerLoad = new CHeadlessLoad(playerPage, kPlayerPageWaitSeconds, false, this);
    connect(m_playerLoad, &CHeadlessLoad::Finished, this, &CTovalinPage::OnPlayerPageAnswer);
    m_playerLoad->Start();
}

void CTovalinPage::OnPlayerPageAnswer()
{
    if (!m_playerLoad || !m_strFlvUrl.empty() || m_bResolving)
        return;
    const HeadlessAnswer& found = m_playerLoad->Answer();
    if (found.outcome == HeadlessAnswer::Found) {
        m_strFlvUrl = found.address;
        m_nKind = found.kind;
        m_strSite = kWebSite;
        m_strTitle = m_strPlayerPageTitle.empty() ? found.title : m_strPlayerPageTitle;
        m_strPageUrl = m_strResolvedLocation;
        m_strReferer = found.referer;  // the player page, or its frame
        m_bUnsavable = false;
        m_bClickToPlay = false;
    } else if (found.clickToPlay && !m_bUnsavable) {
        m_bClickToPlay = true;
    }
    SendVideoInfo(m_strFlvUrl, m_strTitle);
    ShowResult();
}

void CTovalinPage::ShowResult()
{
    if (m_bLoading && m_strFlvUrl.empty())
        return;  // the progress stays until the page has loaded, or its video is found
    if (m_pStatus->Address().empty())
        SetStatus(CPageStatusLine::Idle);  // a page of the program's own (the web tab's home)
    else if (!m_strFlvUrl.empty())
        SetStatus(CPageStatusLine::Found, m_nKind);
    else if (m_bLoadFailed)
        SetStatus(CPageStatusLine::Failed);
    else if (m_bResolving || !m_bAnswered || (m_playerLoad && !m_playerLoad->IsDone()))
        SetStatus(CPageStatusLine::Resolving);
    else if (m_bUnsavable)
        SetStatus(CPageStatusLine::Unsavable);
    else if (m_bClickToPlay)
        SetStatus(CPageStatusLine::ClickToPlay);
    else
        SetStatus(CPageStatusLine::NotFound);
}

void CTovalinPage::SetStatus(CPageStatusLine::State state, int kind)
{
    m_pStatus->SetState(state, kind);
    emit StatusChanged();
}

void CTovalinPage::SendVideoInfo(const std::string& flvUrl, const std::string& title)
{
    if (!m_pReceiver)
        return;
    CPageVideoInfoEvent info(flvUrl, title, flvUrl.empty() ? VIDEO_FILE : m_nKind, Site(),
                             flvUrl.empty() ? std::string() : m_strPageUrl, flvUrl.empty() ? std::string() : m_strReferer);
    QCoreApplication::sendEvent(m_pReceiver, &info);
}
