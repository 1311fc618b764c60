#include "sites/headless_resolver.h"

#include <QEventLoop>

#include <algorithm>

#include "sites/tovalin_page.h"
#include "util/site_hosts.h"

namespace {

// The longest a page may take to load before it counts as not loaded.
constexpr int kLoadDeadlineMs = 60000;

}  // namespace

CHeadlessResolver::CHeadlessResolver(QObject* parent) : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_deadline.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, &CHeadlessResolver::Answer);
    connect(&m_deadline, &QTimer::timeout, this, &CHeadlessResolver::Answer);
}

CHeadlessResolver::~CHeadlessResolver() = default;

void CHeadlessResolver::Start(const std::string& address, int waitSeconds, Done done)
{
    m_done = std::move(done);
    m_nWaitSeconds = std::max(0, waitSeconds);
    m_page = std::make_unique<CTovalinPage>();
    m_page->SetHomeUrl(address);
    m_page->SetServices(ServicesForAddress(address, CurrentSiteHosts()), kWebSite);
    connect(m_page.get(), &CTovalinPage::StatusChanged, this, [this] {
        switch (m_page->StatusLine()->GetState()) {
        case CPageStatusLine::Found:
        case CPageStatusLine::Failed:
            // Not from inside the page's own signal: the answer may destroy the page.
            QTimer::singleShot(0, this, &CHeadlessResolver::Answer);
            break;
        case CPageStatusLine::NotFound:
        case CPageStatusLine::Unsavable:
            if (!m_settle.isActive())
                m_settle.start(m_nWaitSeconds * 1000);
            break;
        default:
            m_settle.stop();
        }
    });
    m_deadline.start(kLoadDeadlineMs + m_nWaitSeconds * 1000);
    m_page->OnSetActive();
    if (!m_page->HtmlView())
        QTimer::singleShot(0, this, &CHeadlessResolver::Answer);
}

void CHeadlessResolver::Answer()
{
    if (!m_page || !m_done)
        return;
    m_settle.stop();
    m_deadline.stop();
    HeadlessAnswer answer;
    const CTovalinPage& page = *m_page;
    if (!page.HtmlView()) {
        answer.outcome = HeadlessAnswer::EngineFailed;
        answer.reason = "the browser engine could not be started";
    } else {
        switch (page.StatusLine()->GetState()) {
        case CPageStatusLine::Found:
            answer.outcome = HeadlessAnswer::Found;
            answer.site = page.Site();
            answer.title = page.Title();
            answer.address = page.FlvUrl();
            answer.kind = page.Kind();
            answer.pageUrl = page.PageUrl();
            answer.referer = page.Referer();
            break;
        case CPageStatusLine::Failed:
            answer.outcome = HeadlessAnswer::LoadFailed;
            answer.reason = page.LoadError();
            break;
        case CPageStatusLine::NotFound:
        case CPageStatusLine::Unsavable:
            answer.outcome = HeadlessAnswer::Nothing;
            answer.reason = page.StatusLine()->StateText();
            break;
        default:
            answer.outcome = HeadlessAnswer::TimedOut;
            answer.reason = "no answer within " + std::to_string(kLoadDeadlineMs / 1000 + m_nWaitSeconds) + " s";
        }
    }
    Done done = std::move(m_done);
    m_done = nullptr;
    m_page.reset();
    done(answer);
}

HeadlessAnswer ResolveHeadless(const std::string& address, int waitSeconds)
{
    HeadlessAnswer answer;
    QEventLoop loop;
    CHeadlessResolver resolver;
    resolver.Start(address, waitSeconds, [&](const HeadlessAnswer& found) {
        answer = found;
        loop.quit();
    });
    loop.exec();
    return answer;
}
