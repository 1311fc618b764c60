#include "app/job_sessions.h"

#include "sites/browser_profile.h"
#include "sites/headless_resolver.h"
#include "sites/video_finder.h"

CJobSessions::CJobSessions(QObject* parent) : QObject(parent) {}

CJobSessions::~CJobSessions()
{
    // A load under way ends without an answer.
    for (auto& [id, load] : m_refreshing)
        delete load;
}

RequestSession CJobSessions::SessionFor(const DownloadJob& job)
{
    return CBrowserProfile::Get().SessionFor(job.referer.empty() ? job.pageUrl : job.referer);
}

void CJobSessions::RefreshAddress(const DownloadJob& job, RefreshDone done)
{
    const uint32_t id = job.id;
    if (auto old = m_refreshing.find(id); old != m_refreshing.end()) {
        delete old->second;
        m_refreshing.erase(old);
    }
    auto* load = new CHeadlessLoad(job.pageUrl, kRefreshWaitSeconds, true, this);
    m_refreshing[id] = load;
    const int kind = static_cast<int>(job.mediaKind);
    connect(load, &CHeadlessLoad::Finished, this, [this, id, load, kind, done] {
        m_refreshing.erase(id);
        load->deleteLater();
        // The same page gives the same video; one of another kind is not the job's (a stream
        // known by its body may be named as a plain file).
        const HeadlessAnswer& answer = load->Answer();
        const bool same = answer.outcome == HeadlessAnswer::Found && (answer.kind == kind || answer.kind == VIDEO_FILE);
        done(same ? answer.address : std::string(), same ? answer.referer : std::string());
    });
    load->Start();
}
