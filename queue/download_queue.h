#pragma once
// The download list and the runner that works through it by itself: it downloads each
// job's video, converts it when the job asks for a device file, puts the result in the save
// folder and goes on with the next job. One download and one conversion run at a time, so
// while one video converts the next one downloads. The list is written to a journal at every
// change and comes back after a restart; network failures are retried and a job that still
// fails stays in the list with its reason.
//
// Everything here runs on one thread, the queue's (the window's, in the program). The
// engines report on their own threads; their reports are handed to the host, which runs
// them on the queue's thread in arrival order. What the queue has to show goes to its view.
#include "convert/stream_fetch.h"
#include "convert/video_converter.h"
#include "download/internet_download.h"
#include "queue/download_job.h"
#include "queue/queue_journal.h"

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
    // false: a download waits until the conversion before it has finished (for comparison).
    void SetPipelined(bool pipelined) { m_pipelined = pipelined; }

    bool IsRunning() const { return m_running; }
    bool IsConverting() const { return m_convertJob != nullptr; }
    bool IsDownloading() const { return m_downloadJob != nullptr; }

    const std::vector<std::unique_ptr<DownloadJob>>& Jobs() const { return m_jobs; }
    DownloadJob* FindJob(uint32_t id) const;
    // The first job of the list; null when it is empty.
    DownloadJob* NextJob() const { return m_jobs.empty() ? nullptr : m_jobs.front().get(); }

    // The text of the job's state column ("대기", "다운로드 42 %", "실패: 404"...).
    static std::string StateText(const DownloadJob& job);
    // The progress label of a download that has read bytesRead of totalBytes (0: unknown),
    // and of a conversion.
    static std::string DownloadLabel(const DownloadJob& job, uint64_t bytesRead, uint64_t totalBytes);
    static std::string ConversionLabel(int percent, bool mp4 = false);
    // Why a download failed, from the reason of its DN_FAIL report ("404", "시간 초과"...).
    static std::string DownloadFailureText(int reason);

    CInternetDownload& Downloader() { return m_downloader; }
    CVideoConverter& Converter() { return m_converter; }

private:
    static int OnDownloadNotify(int serial, int code, int reason, int percent, uint64_t bytesRead,
                                uint64_t totalBytes, void* queue);
    // The converter's and the stream fetch's events, with the serial of their run.
    template <std::atomic<int> CDownloadQueue::*Serial, void (CDownloadQueue::*Handle)(int, const ConvertEvent&)>
    static int OnEngineEvent(void* queue, const ConvertEvent* event);
    // Runs task on the queue's thread unless the queue is gone by then.
    void Post(std::function<void()> task);
    void PostPump();

    // retryFailed: failed jobs wait again and are tried anew (the Download button).
    void StartRun(bool retryFailed);
    void EndRun();
    void Pump();
    bool CheckSaveFolder();
    void StartDownload(DownloadJob& job);
    void StartConversion(DownloadJob& job);
    void HandleDownloadReport(int serial, int code, int reason, int percent, uint64_t bytesRead, uint64_t totalBytes);
    void HandleConvertEvent(int serial, const ConvertEvent& event);
    // The events of a stream's fetch, the download step of an HLS job.
    void HandleStreamEvent(int serial, const ConvertEvent& event);
    void DownloadFinished(DownloadJob& job);
    void DownloadFailed(DownloadJob& job, int reason);
    void ConversionFailed(DownloadJob& job, int code);
    void FinishInOrder();
    // force: end the download at once (destruction) instead of waiting for its worker.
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
    CQueueJournal m_journal;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    std::vector<std::unique_ptr<DownloadJob>> m_jobs;
    uint32_t m_nextId = 1;
    std::string m_saveFolder;
    bool m_running = false;
    bool m_pipelined = true;
    bool m_hold = false;
    bool m_stopping = false;
    bool m_pumpPosted = false;
    std::vector<std::pair<unsigned, std::string>> m_heldMessages;

    DownloadJob* m_downloadJob = nullptr;  // the job whose video is being fetched
    DownloadJob* m_convertJob = nullptr;   // the job being converted
    uint32_t m_retryJob = 0;               // a job waiting out its pause before another attempt
    // Numbers each download: reports of an earlier one are dropped (read by the stream's threads).
    std::atomic<int> m_downloadSerial{0};
    std::atomic<int> m_convertSerial{0};  // the same for conversions (read by the encoder's threads)
    uint64_t m_bytesRead = 0;
    uint64_t m_totalBytes = 0;

    // Declared last: destroyed first, they stop their threads before anything else goes.
    CVideoConverter m_converter;
    CInternetDownload m_downloader;
    CStreamFetch m_hls;  // the download step of HLS jobs
};
