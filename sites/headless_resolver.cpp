#include "sites/headless_resolver.h"

#include <QEventLoop>
#include <QTimer>

#include "sites/tovalin_page.h"
#include "util/site_hosts.h"

namespace {

// The longest a page may take to load before it counts as not loaded.
constexpr int kLoadDeadlineMs = 60000;

}  // namespace

HeadlessAnswer ResolveHeadless(const std::string& address, int waitSeconds)
{
    HeadlessAnswer answer;
    CTovalinPage page;
    page.SetHomeUrl(address);
    page.SetServices(ServicesForAddress(address, CurrentSiteHosts()), kWebSite);

    QEventLoop loop;
    QTimer settle;  // nothing found yet: a player may still start
    settle.setSingleShot(true);
    QObject::connect(&settle, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&page, &CTovalinPage::StatusChanged, &loop, [&] {
        switch (page.StatusLine()->GetState()) {
        case CPageStatusLine::Found:
        case CPageStatusLine::Failed:
            loop.quit();
            break;
        case CPageStatusLine::NotFound:
        case CPageStatusLine::Unsavable:
            if (!settle.isActive())
                settle.start(std::max(0, waitSeconds) * 1000);
            break;
        default:
            settle.stop();
        }
    });
    deadline.start(kLoadDeadlineMs + std::max(0, waitSeconds) * 1000);
    page.OnSetActive();
    if (!page.HtmlView()) {
        answer.outcome = HeadlessAnswer::EngineFailed;
        answer.reason = "the browser engine could not be started";
        return answer;
    }
    loop.exec();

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
        answer.reason = "no answer within " + std::to_string(kLoadDeadlineMs / 1000 + waitSeconds) + " s";
    }
    return answer;
}
