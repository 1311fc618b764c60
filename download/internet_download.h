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
#include "download/http_client.h"
#include "download/internet_session.h"
#include "download/request_session.h"

// Notification codes.
constexpr int DN_START = 1;     // before the first read; total = the whole file's size (0 if unknown)
constexpr int DN_PROGRESS = 2;  // after a chunk is written, at most every 20 ms, and after the last
                                //   chunk; percent, running total, total (bytes already there count)
constexpr int DN_COMPLETE = 3;  // the file is complete (percent 100)
constexpr int DN_FAIL = 4;      // failure, stop or cancel, with its reason (below); the partial
                                //   file is gone unless the download is resumable

// Called on the worker thread, in order: (job id, code, reserved, percent, bytes read,
// total bytes, notify window). `reserved` is 0 except for DN_FAIL, where it says why. A
// nonzero return at DN_START or DN_PROGRESS cancels the download. The procedure must not
// wait for the thread that calls StartDownload or StopDownload (post the report to the
// window instead).
using DownloadNotifyProc = int (*)(int jobId, int code, int reserved, int percent,
                                   uint64_t bytesRead, uint64_t totalBytes, void* notifyWnd);

// Why a download failed (the `reserved` argument of DN_FAIL):
//   0                            stopped by StopDownload, or cancelled by the callback
//   an HTTP status (404, 503...) the server answered with that error status
//   INTERNET_ERROR_BASE + code   a network error, `code` libcurl's (12007 refused, 12028
//                                time-out, 12056 connection reset...)
//   DOWNLOAD_INCOMPLETE          the body was empty or cut short
//   DOWNLOAD_CREATE_FAILED, DOWNLOAD_WRITE_FAILED   the local file could not be created or written
//   DOWNLOAD_CONNECT_FAILED      the address cannot make a request (no host; a relative redirect)
//   DOWNLOAD_STATUS_FAILED       the reply was no HTTP response
// True when trying again may help: network errors (but not a refused scheme, a malformed
// address, a redirect loop or a certificate the server cannot prove), a cut body, a reply
// that was no HTTP and 5xx statuses. False for 0, other statuses (4xx), the local file's
// errors and addresses that cannot make a request.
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
    // Resumable mode of the next StartDownload (off at first). On: a failed, stopped or
    // cancelled download keeps its partial file, and beside it (localPath + ".validator")
    // the validator its server gave (ETag, else Last-Modified), written when the response
    // headers arrive. A later start of the same localPath that finds a non-empty file and
    // a validator asks for the rest ("Range: bytes=<size>-" with "If-Range"), and appends
    // when the server answers 206 with a Content-Range that starts there and names the
    // total; any other answer (200, another range, no validator) starts from byte 0
    // without a word. A complete download removes the validator file. Off: a failure
    // deletes the partial file.
    void SetResumable(bool resumable);
    // What every request of the next StartDownload sends: the page's session.
    void SetSession(RequestSession session) { m_session = std::move(session); }
    // Connections the next StartDownload may use for one file (at least 1).
    void SetConnections(int connections) { m_nConnections = connections < 1 ? 1 : connections; }
    // Deletes a partial file and its validator (a job that will not be resumed). Not while
    // a download of that path runs.
    static void DeletePartialFile(const std::string& localPath);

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

    void OnStatusCallback(unsigned long context, unsigned long status, const void* statusInfo,
                          unsigned long statusInfoLength) override;

    int m_nJobId = 0;  // passed back as the first argument of every notification

protected:
    CHttpFile* CurrentRequest() override { return m_pFile; }

private:
    static void DownloadThreadProc(CInternetDownload* pThis);
    // The worker's download: DOWNLOAD_OK, or the reason of its failure.
    int ReceiveFile();
    // Makes the request, for the body from byte `rangeFrom` on (with If-Range `validator`)
    // when that is above 0. 0 when a response is in; else the reason of the failure.
    int Request(uint64_t rangeFrom, const std::string& validator);
    // Receives the body into the file (appended after `offset` bytes); the result as for
    // ReceiveFile.
    int ReceiveBodyInto(int fd, uint64_t offset, uint64_t totalBytes);
    int Notify(int code, int percent, uint64_t bytesRead, uint64_t totalBytes, int reserved = 0);
    void WaitForWorker(bool processEvents);

    // The current download's request, set by StartDownload for the worker.
    std::string m_strLocalFile;
    std::string m_strUrl;
    uint16_t m_nPort = 80;
    std::string m_strVerb;
    SessionOptions m_options;        // of the current request; set by StartDownload
    bool m_bResume = false;          // of the current download
    uint64_t m_nMaxRate = 0;         // for the next StartDownload
    bool m_bResumable = false;       // for the next StartDownload
    RequestSession m_session;        // for the next StartDownload
    int m_nConnections = 1;          // for the next StartDownload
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
};
