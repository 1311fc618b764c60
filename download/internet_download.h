#pragma once
// Background download of one video file with progress reports and stop. A worker thread
// makes the request and reads the body, so the caller's thread never waits for a server:
// an unreachable server or an error status arrives as DN_FAIL.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "download/abort_signal.h"
#include "download/internet_session.h"

// Notification codes.
constexpr int DN_START = 1;     // before the first read; total = Content-Length (0 if none)
constexpr int DN_PROGRESS = 2;  // after a chunk is written, at most every 20 ms, and after the last
                                //   chunk; percent, running total, total
constexpr int DN_COMPLETE = 3;  // the file is complete (percent 100)
constexpr int DN_FAIL = 4;      // failure, stop or cancel; the partial file is gone

// Called on the worker thread, in order: (job id, code, reserved 0, percent, bytes read,
// total bytes, notify window). A nonzero return at DN_START or DN_PROGRESS cancels the
// download. The procedure must not wait for the thread that calls StartDownload or
// StopDownload (post the report to the window instead).
using DownloadNotifyProc = int (*)(int jobId, int code, int reserved, int percent,
                                   uint32_t bytesRead, uint32_t totalBytes, void* notifyWnd);

// Whether a download that failed with this reason may succeed when tried again.
bool IsRetryableDownloadFailure(int reason);

class CInternetDownload : public CInternetSession {
public:
    CInternetDownload();
    ~CInternetDownload() override;  // forced stop: aborts the transfer and joins the worker

    // Stores the callback and the object passed back as its last argument (not while a
    // download runs).
    void SetCallback(DownloadNotifyProc pfnNotify, void* pNotifyWnd);
    // How to process the window's pending events; StopDownload(false) calls it every
    // 10 ms while it waits for the worker. Without it the wait just blocks.
    void SetPendingEventsProc(std::function<void()> processPendingEvents);
    // Receive speed limit of the next StartDownload, in bytes per second; 0: none.
    void SetMaxRate(uint64_t bytesPerSecond);

    // Returns at once. true: the worker runs (request, then body) and exactly one
    // DN_COMPLETE or DN_FAIL follows, whatever happens (refused connection, error status,
    // stall, stop). false: the path is empty or no thread could start; no notification,
    // no file. A download still running is stopped first.
    bool StartDownload(std::string localPath, std::string url, uint16_t port = 80,
                       std::string verb = "GET");
    // Aborts the transfer at once, whatever the server does, and waits for the worker:
    // bForce false processes pending events while it waits (every 10 ms), bForce true
    // just joins. Either way, once it returns the worker's last report (DN_FAIL, or
    // DN_COMPLETE if it had finished) has been made.
    void StopDownload(bool bForce);
    // Closes the request; bResetStop also clears the stop flag. Only while no worker runs
    // (the worker closes its own request).
    void CloseConnection(bool bResetStop);

    // Keep a partial file on failure and continue it at the next start (stand-in).
    void SetResumable(bool resumable) { m_resumable = resumable; }
    static void DeletePartialFile(const std::string& localPath);

    void OnStatusCallback(unsigned long context, unsigned long status, const void* statusInfo,
                          unsigned long statusInfoLength) override;

    int m_nJobId = 0;  // passed back as the first argument of every notification

protected:
    CHttpFile* CurrentRequest() override { return m_pFile; }

private:
    static void DownloadThreadProc(CInternetDownload* pThis);
    int ReceiveFile();
    int Notify(int code, int percent, uint32_t bytesRead, uint32_t totalBytes);
    void WaitForWorker(bool processEvents);

    // The current download's request, set by StartDownload for the worker.
    std::string m_strLocalFile;
    std::string m_strUrl;
    uint16_t m_nPort = 80;
    std::string m_strVerb;
    SessionOptions m_options;        // of the current request; set by StartDownload
    uint64_t m_nMaxRate = 0;         // for the next StartDownload
    std::atomic<int> m_bStop{0};
    CHttpFile* m_pFile = nullptr;  // the open request (its connection with it), owned; the worker's while it runs
    std::thread m_thread;
    std::mutex m_finishedLock;
    std::condition_variable m_evFinished;
    bool m_bFinished = true;
    DownloadNotifyProc m_pfnNotify = nullptr;
    void* m_pNotifyWnd = nullptr;
    std::function<void()> m_processPendingEvents;
    CAbortSignal m_abort;  // makes the worker's blocked request or read give up at once
    bool m_resumable = false;
};
