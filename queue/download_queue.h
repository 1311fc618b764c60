#pragma once
// The download list and the runner that works through it by itself: it downloads each
// job's video, converts it when the job asks for a device file, puts the result in the save
// folder and goes on with the next job. "Downloads" jobs download at once (default 2) and
// "Conversions" convert at once (default 1), so while one video converts the next ones
// download; finished files still reach the save folder in list order. The list is written to
// a journal at every change and comes back after a restart; network failures are retried, an
// address the server refuses (401, 403, 404, 410) is fetched anew from the job's page once,
// and a job that still fails stays in the list with its reason.
//
// Everything here runs on one thread, the queue's (the window's, in the program). The
// engines report on their own threads; their reports are handed to the host, which runs
// them on the queue's thread in arrival order. What the queue has to show goes to its view.
#include "convert/stream_fetch.h"
#include "convert/video_converter.h"
#include "download/internet_download.h"
#include "download/request_session.h"
#include "queue/download_job.h"
#include "queue/queue_journal.h"
#include "queue/rate_meter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Runs the queue's work on the queue's thread.
class IQueueHost {
public:
    virtual ~IQueueHost() = default;
    // Runs task after what is already waiting; may be called from any thread.
    virtual void Post(std::function<void()> task) = 0;
    // Runs task after `ms` milliseconds; called on the queue's thread.
    virtual void PostDelayed(int ms, std::function<void()> task) = 0;
};

// What the queue shows. Called on the queue's thread.
class IQueueView {
public:
    virtual ~IQueueView() = default;
    virtual void OnJobAdded(const DownloadJob& job) = 0;
    virtual void OnJobRemoved(uint32_t id) = 0;
    // The job's state or percentage changed (its row's state text).
    virtual void OnJobChanged(const DownloadJob& job) = 0;
    // The progress label and bar: always one step, one percentage.
    virtual void OnProgress(const std::string& label, int percent) = 0;
    // The list started or stopped running (the caption of the Download/Stop button).
    virtual void OnRunningChanged(bool running) = 0;
    // A message box: a string of the table, or a text of its own (stringId 0).
    virtual void OnMessage(unsigned stringId, const std::string& text) = 0;
    // The save folder is not set (113) or gone (116): the view says so and lets the user
    // choose one; the list stops.
    virtual void OnSaveFolderProblem(unsigned stringId) = 0;
};

// The browser's side of a job's requests. Called on the queue's thread.
class IJobSessions {
public:
    virtual ~IJobSessions() = default;
    // What the job's requests send now: the browser's User-Agent, the job's Referer and the
    // cookies the browser holds (taken at each start, never from the journal).
    virtual RequestSession SessionFor(const DownloadJob& job) = 0;
    // Loads the job's page again without a window; `done` runs later on the queue's thread
    // with the fresh address of its video and the page or frame it was found in (an empty
    // address: none was found). `done` may be dropped when the queue is gone.
    using RefreshDone = std::function<void(const std::string& address, const std::string& referer)>;
    virtual void RefreshAddress(const DownloadJob& job, RefreshDone done) = 0;
};

class CDownloadQueue {
public:
    // Messages of the string table the queue shows.
    enum : unsigned {
        IDS_NO_SAVE_FOLDER = 113,
        IDS_SAVE_FOLDER_MISSING = 116,
        IDS_ALL_DONE = 117,
        IDS_CANCELLED = 118,
        IDS_CONVERT_FAILED = 119,
        IDS_NOTHING_TO_DOWNLOAD = 134,
    };
    // Pauses before the second, third and fourth attempt of a download.
    static constexpr int kRetryPausesMs[] = {1000, 4000, 10000};

    CDownloadQueue(IQueueHost& host, IQueueView& view, std::string journalPath = CQueueJournal::DefaultPath());
    // Stops the engines (a partial download is kept for later, a partial conversion
    // output removed) and leaves the unfinished jobs in the journal.
    ~CDownloadQueue();
    CDownloadQueue(const CDownloadQueue&) = delete;
    CDownloadQueue& operator=(const CDownloadQueue&) = delete;

    // Brings back the jobs of the journal as waiting jobs; nothing starts. Returns how many.
    int Restore();

    // Appends the job (its id and token are given here) and starts the list when it is idle.
    uint32_t Add(DownloadJob job);
    // Deletes a job that is not running, with the files it left in the cache folder.
    // false for a running job (it stays).
    bool Delete(uint32_t id);

    // The Download/Stop button: stops a running list; otherwise starts it (failed jobs are
    // tried again), or says there is nothing to download.
    void DownloadOrStop();
    // Stops everything that runs; the jobs wait again. Says 118 (after 119 when a conversion
    // was cut short); closing: the window is going, so 118 is the only message.
    void Stop(bool closing = false);
    // While held (a question is open), nothing new starts and no message is shown; the
    // messages held back are shown when the hold ends.
    void SetHold(bool hold);

    void SetSaveFolder(const std::string& folder) { m_saveFolder = folder; }
    // Who gives the jobs' requests the browser's session and fresh addresses; none: the
    // requests go without and a refused address fails at once.
    void SetSessions(IJobSessions* sessions) { m_sessions = sessions; }
    // How the window's pending events are processed while a stop waits for a download.
    void SetPendingEventsProc(const std::function<void()>& processPendingEvents);
    // The encoder every conversion runs (tests).
    void SetEncoderPath(const std::string& path);
    // false: a download waits until the conversion before it has finished (for comparison).
    void SetPipelined(bool pipelined) { m_pipelined = pipelined; }

    bool IsRunning() const { return m_running; }
    bool IsConverting() const;
    bool IsDownloading() const;

    const std::vector<std::unique_ptr<DownloadJob>>& Jobs() const { return m_jobs; }
    DownloadJob* FindJob(uint32_t id) const;
    // The first job of the list; null when it is empty.
    DownloadJob* NextJob() const { return m_jobs.empty() ? nullptr : m_jobs.front().get(); }

    // The text of the job's state column ("대기", "다운로드 42 %, 1.2 MB/s", "실패: 404 없음"...).
    static std::string StateText(const DownloadJob& job);
    // The progress label of a download that has read bytesRead of totalBytes (0: unknown),
    // with its rate and time left when known, and of a conversion.
    static std::string DownloadLabel(const DownloadJob& job, uint64_t bytesRead, uint64_t totalBytes);
    static std::string ConversionLabel(int percent, bool mp4 = false);
    // Why a download failed, from the reason of its DN_FAIL report ("404 없음", "시간 초과"...).
    static std::string DownloadFailureText(int reason);
    // Why a stream's fetch failed, from the code of its failure event ("스트림을 받지 못함"
    // for a stream that could not be had, "파일 쓰기 오류"...).
    static std::string StreamFailureText(int code);
    // Statuses that say the address is no longer good (a signed address that expired).
    static bool IsRefusedAddress(int reason);

private:
    // One download at a time of one job: the file downloader or the stream fetch. A job
    // holds its transfer while it downloads, waits to retry or has its address refreshed.
    struct Transfer {
        CDownloadQueue* queue = nullptr;
        DownloadJob* job = nullptr;
        // Numbers each download: reports of an earlier one are dropped (read by the engines' threads).
        std::atomic<int> serial{0};
        uint64_t bytesRead = 0;
        uint64_t totalBytes = 0;
        CRateMeter rate;
        CInternetDownload file;
        CStreamFetch stream;
    };
    // One conversion at a time of one job.
    struct Conversion {
        CDownloadQueue* queue = nullptr;
        DownloadJob* job = nullptr;
        std::atomic<int> serial{0};
        CVideoConverter converter;
    };

    static int OnDownloadNotify(int serial, int code, int reason, int percent, uint64_t bytesRead,
                                uint64_t totalBytes, void* transfer);
    // The stream fetch's and the converter's events, with the serial of their run.
    template <class Slot, void (CDownloadQueue::*Handle)(Slot&, int, const ConvertEvent&)>
    static int OnEngineEvent(void* slot, const ConvertEvent* event);
    // Runs task on the queue's thread unless the queue is gone by then.
    void Post(std::function<void()> task);
    void PostPump();

    // retryFailed: failed jobs wait again and are tried anew (the Download button).
    void StartRun(bool retryFailed);
    void EndRun();
    void Pump();
    bool CheckSaveFolder();
    // The first job of the list waiting for a transfer (or a conversion); null when none.
    DownloadJob* NextToDownload() const;
    DownloadJob* NextToConvert() const;
    void StartDownload(DownloadJob& job, Transfer& transfer);
    void StartConversion(DownloadJob& job, Conversion& conversion);
    void HandleDownloadReport(Transfer& transfer, int serial, int code, int reason, int percent, uint64_t bytesRead,
                              uint64_t totalBytes);
    void HandleConvertEvent(Conversion& conversion, int serial, const ConvertEvent& event);
    // The events of a stream's fetch, the download step of an HLS or DASH job.
    void HandleStreamEvent(Transfer& transfer, int serial, const ConvertEvent& event);
    void DownloadFinished(DownloadJob& job, Transfer& transfer);
    // reasonText: the failure's text when it is not a download reason (a stream's).
    void DownloadFailed(DownloadJob& job, Transfer& transfer, int reason, const std::string& reasonText = {});
    // Loads the job's page again for a fresh address; false when the job cannot have one.
    bool RefreshAddress(DownloadJob& job, Transfer& transfer, int reason, const std::string& reasonText);
    void ReleaseTransfer(Transfer& transfer);
    // Starts the job's download again on the transfer it holds, once a pause or a page load
    // is over, unless the job moved on meanwhile; while the list is stopped or held the job
    // waits instead.
    void ResumeOnTransfer(uint32_t id, JobState expected, Transfer& transfer);
    void ConversionFailed(DownloadJob& job, Conversion& conversion, int code);
    void FinishInOrder();
    // force: end the downloads at once (destruction) instead of waiting for their workers.
    void StopEngines(bool force);
    // Stops what runs and turns the list idle, without a word.
    void Halt();
    void Message(unsigned stringId, const std::string& text = {});
    void Changed(DownloadJob& job);
    void ShowProgress();
    void SaveJournal();
    std::string NewToken() const;

    IQueueHost& m_host;
    IQueueView& m_view;
    IJobSessions* m_sessions = nullptr;
    CQueueJournal m_journal;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // What the engines' threads copy: never the shared pointer the destructor resets.
    const std::weak_ptr<int> m_weakAlive = m_alive;

    std::vector<std::unique_ptr<DownloadJob>> m_jobs;
    uint32_t m_nextId = 1;
    std::string m_saveFolder;
    bool m_running = false;
    bool m_pipelined = true;
    bool m_hold = false;
    bool m_stopping = false;
    bool m_pumpPosted = false;
    std::vector<std::pair<unsigned, std::string>> m_heldMessages;

    // Declared last: destroyed first, they stop their threads before anything else goes.
    std::vector<std::unique_ptr<Conversion>> m_conversions;
    std::vector<std::unique_ptr<Transfer>> m_transfers;
};
