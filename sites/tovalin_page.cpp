#include "sites/tovalin_page.h"
#include "platform/wait_cursor.h"

#include <QApplication>
#include <QFrame>
#include <QPalette>
#include <QtDebug>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "download/http_client.h"
#include "platform/dialog_builder.h"
#include "platform/resizable_layout.h"
#include "resources/dialog_templates.h"
#include "sites/html_view_ex.h"
#include "sites/html_view_notice.h"
#include "sites/page_video_info_event.h"
#include "sites/site_rules.h"
#include "util/path_helpers.h"

namespace {

constexpr int IDC_BROWSER_FRAME = 1004;

// Child identifiers of the browser views, shared by all pages of the program.
int g_nextViewId = 2001;

// A metadata file name must stay a plain name inside the temporary-download folder.
bool IsBareFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

CTovalinPage::CTovalinPage(QWidget* parent) : QWidget(parent)
{
    BuildDialog(this, IDD_TOVALIN_PAGE);
    m_pLayout = new CResizableLayout(this);
    m_pLayout->AddAnchor(IDC_BROWSER_FRAME, TOP_LEFT, BOTTOM_RIGHT);
    connect(m_pLayout, &CResizableLayout::Arranged, this, &CTovalinPage::PlaceView);
    // The page paints its area in the colour of button faces.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);
}

CTovalinPage::~CTovalinPage() = default;

int CTovalinPage::OnInitDialog()
{
    if (m_pHtmlView) {
        delete m_pHtmlView.data();
        m_pHtmlView = nullptr;
    }
    QWidget* frame = GetDlgItem(this, IDC_BROWSER_FRAME);
    const QRect rect = frame ? frame->geometry() : this->rect();
    auto* view = new CHtmlViewEx();
    if (!view->Create(rect, this, g_nextViewId++)) {
        delete view;
        return -1;
    }
    view->setFrameStyle(QFrame::Panel | QFrame::Sunken);  // a thin static edge
    view->setLineWidth(1);
    m_pHtmlView = view;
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

void CTovalinPage::PlaceView()
{
    QWidget* frame = GetDlgItem(this, IDC_BROWSER_FRAME);
    if (m_pHtmlView && frame) {
        m_pHtmlView->setGeometry(frame->geometry());
        m_pHtmlView->update();
    }
}

std::string CTovalinPage::GetFlvUrl()
{
    return std::string();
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
    return RunViewCommand([this](CHtmlViewEx& view) { view.Navigate2(m_strHomeUrl); });
}

std::string CTovalinPage::GetTagValue(const std::string& text, const std::string& tag)
{
    return ::GetTagValue(text, tag);
}

std::string CTovalinPage::FetchMetadataFile(const std::string& address, const std::string& fileName)
{
    if (!IsBareFileName(fileName))
        return std::string();
    std::string path = GetInternetCacheFolder();
    if (path.empty() || path.back() != '/')
        path += '/';
    path += fileName;
    std::remove(path.c_str());

    CHttpClient client(nullptr, 1, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    std::string errorText;
    const int result = client.DownloadFile(EncodeUnsafeUrlBytes(address), std::string(), nullptr,
                                           path, &errorText, "GET", 80, std::string(), std::string());
    if (result != DOWNLOAD_OK)
        return std::string();
    return path;
}

bool CTovalinPage::ReadTextFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

void CTovalinPage::TraceFetchError(const std::string& address)
{
    qDebug("httpClient.DownloadFile Error!! URL = %s", address.c_str());
}

std::string CTovalinPage::ResolveGuarded(const std::function<std::string()>& resolve,
                                         bool clearOnError)
{
    if (!m_strFlvUrl.empty())
        return m_strFlvUrl;
    try {
        return resolve();
    } catch (...) {
        if (clearOnError)
            m_strFlvUrl.clear();
        return std::string();
    }
}

bool CTovalinPage::event(QEvent* event)
{
    switch (static_cast<int>(event->type())) {
    case WM_HTMLVIEW_DOCUMENTCOMPLETE:
        OnDocumentComplete();
        return true;
    case WM_HTMLVIEW_BEFORENAVIGATE:
        OnBeforeNavigate();
        return true;
    default:
        return QWidget::event(event);
    }
}

void CTovalinPage::OnDocumentComplete()
{
    // Reading a document waits for the engine, which may deliver further notices meanwhile:
    // a document complete then runs once more after this one, and a navigation voids the
    // result that was being worked out for the document it leaves.
    if (m_bResolving) {
        m_bCompleteAgain = true;
        return;
    }
    m_bResolving = true;
    do {
        m_bCompleteAgain = false;
        const unsigned navigation = m_nNavigation;
        const std::string flvUrl = GetFlvUrl();
        if (navigation != m_nNavigation) {
            m_strFlvUrl.clear();
            m_strTitle.clear();
            continue;
        }
        SendVideoInfo(flvUrl, m_strTitle);
    } while (m_bCompleteAgain);
    m_bResolving = false;
}

void CTovalinPage::OnBeforeNavigate()
{
    ++m_nNavigation;
    m_strTitle.clear();
    m_strFlvUrl.clear();
    SendVideoInfo(std::string(), std::string());
}

void CTovalinPage::SendVideoInfo(const std::string& flvUrl, const std::string& title)
{
    if (!m_pReceiver)
        return;
    CPageVideoInfoEvent info(flvUrl, title);
    QCoreApplication::sendEvent(m_pReceiver, &info);
}
