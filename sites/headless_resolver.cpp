#include "sites/headless_resolver.h"

#include <QEventLoop>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>

#include "sites/tovalin_page.h"
#include "util/site_hosts.h"

namespace {

// The longest a page may take to load before it counts as not loaded.
constexpr int kLoadDeadlineMs = 60000;

// The page has answered and shows no video (yet).
bool Settled(CPageStatusLine::State state)
{
    return state == CPageStatusLine::NotFound || state == CPageStatusLine::Unsavable ||
           state == CPageStatusLine::ClickToPlay;
}

}  // namespace

CHeadlessLoad::CHeadlessLoad(const std::string& address, int waitSeconds, bool followPlayerPages, QObject* parent)
    : QObject(parent), m_nWaitSeconds(std::max(0, waitSeconds))
{
    m_page = std::make_unique<CTovalinPage>();
    m_page->SetHomeUrl(address);
    m_page->SetServices(ServicesForAddress(address, CurrentSiteHosts()), kWebSite);
    m_page->SetFollowsPlayerPages(followPlayerPages);
    m_settle.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        m_bWaited = true;
        if (Settled(m_page->StatusLine()->GetState()))
            Finish();
    });
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &CHeadlessLoad::Finish);
    connect(m_page.get(), &CTovalinPage::StatusChanged, this, &CHeadlessLoad::OnStatus);
}

CHeadlessLoad::~CHeadlessLoad()
{
    m_page->disconnect(this);
}

void CHeadlessLoad::Start()
{
    m_deadline.start(kLoadDeadlineMs + m_nWaitSeconds * 1000);
    m_page->OnSetActive();
    if (m_page->HtmlView())
        m_page->HtmlView()->Browser()->page()->setAudioMuted(true);  // no window, no sound
    if (!m_page->HtmlView()) {
        m_answer.outcome = HeadlessAnswer::EngineFailed;
        m_answer.reason = "the browser engine could not be started";
        m_bDone = true;
        m_deadline.stop();
        emit Finished();
    }
}

void CHeadlessLoad::OnStatus()
{
    if (m_bDone)
        return;
    const CPageStatusLine::State state = m_page->StatusLine()->GetState();
    if (state == CPageStatusLine::Found || state == CPageStatusLine::Failed) {
        Finish();
    } else if (Settled(state)) {
        // The wait counts from the first answer: a page that keeps changing cannot stretch it.
        if (!m_settle.isActive() && !m_bWaited)
            m_settle.start(m_nWaitSeconds * 1000);
        if (m_bWaited)
            Finish();
    }
}

void CHeadlessLoad::Finish()
{
    if (m_bDone)
        return;
    m_bDone = true;
    m_settle.stop();
    m_deadline.stop();
    const CTovalinPage& page = *m_page;
    switch (page.StatusLine()->GetState()) {
    case CPageStatusLine::Found:
        m_answer.outcome = HeadlessAnswer::Found;
        m_answer.site = page.Site();
        m_answer.title = page.Title();
        m_answer.address = page.FlvUrl();
        m_answer.kind = page.Kind();
        m_answer.pageUrl = page.PageUrl();
        m_answer.referer = page.Referer();
        break;
    case CPageStatusLine::Failed:
        m_answer.outcome = HeadlessAnswer::LoadFailed;
        m_answer.reason = page.LoadError();
        break;
    case CPageStatusLine::NotFound:
    case CPageStatusLine::Unsavable:
    case CPageStatusLine::ClickToPlay:
        m_answer.outcome = HeadlessAnswer::Nothing;
        m_answer.reason = page.StatusLine()->StateText();
        m_answer.clickToPlay = page.StatusLine()->GetState() == CPageStatusLine::ClickToPlay;
        break;
    default:
        m_answer.outcome = HeadlessAnswer::TimedOut;
        m_answer.reason = "no answer within " + std::to_string(kLoadDeadlineMs / 1000 + m_nWaitSeconds) + " s";
    }
    m_page->disconnect(this);
    // A player found, or not, stops here: nothing plays on without a window.
    if (m_page->HtmlView())
        m_page->HtmlView()->Navigate2("about:blank");
    emit Finished();
}

HeadlessAnswer ResolveHeadless(const std::string& address, int waitSeconds, const std::function<bool()>& stop)
{
    CHeadlessLoad load(address, waitSeconds);
    QEventLoop loop;
    QObject::connect(&load, &CHeadlessLoad::Finished, &loop, &QEventLoop::quit);
    QTimer tick;
    if (stop) {
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (stop())
                loop.quit();
        });
        tick.start(100);
    }
    load.Start();
    if (!load.IsDone())
        loop.exec();
    return load.Answer();
}
