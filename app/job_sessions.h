#pragma once
// The browser's side of the download list's requests: the browser profile's User-Agent and
// cookies for each start, and a fresh address from the job's page, loaded again without a
// window, when the stored one was refused.
#include "queue/download_queue.h"

#include <QObject>
#include <map>
#include <memory>

class CHeadlessLoad;

class CJobSessions : public QObject, public IJobSessions {
    Q_OBJECT
public:
    // How long a page loaded again is watched for its video.
    static constexpr int kRefreshWaitSeconds = 10;

    explicit CJobSessions(QObject* parent = nullptr);
    ~CJobSessions() override;

    RequestSession SessionFor(const DownloadJob& job) override;
    void RefreshAddress(const DownloadJob& job, RefreshDone done) override;

private:
    std::map<uint32_t, CHeadlessLoad*> m_refreshing;  // by job id, owned through Qt
};
