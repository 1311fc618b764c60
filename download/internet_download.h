#pragma once
// Background download of one video file with progress reports and stop. A worker thread
// makes the request and reads the body, so the caller's thread never waits for a server:
// an unreachable server or an error status arrives as DN_FAIL.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "download/abort_signal.h"
#include "download/curl_session.h"
#include "download/http_client.h"
#include "download/internet_session.h"
#include "download/request_session.h"

struct PartialRecord;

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
//   INTERNET_ERROR_BASE + code   a network error, `code` libcurl's (12006 unknown host,
//                                12007 refused, 12028 time-out: connecting, headers, silence
//                                or a body that barely moves; 12042 no response 5 s after
//                                the request; 12052 nothing came back, 12056 connection
//                                reset, 12001 a redirect to another scheme, 12047 too many
//                                redirects...)
//   DOWNLOAD_INCOMPLETE          the body was empty or cut short
//   DOWNLOAD_CREATE_FAILED, DOWNLOAD_WRITE_FAILED   the local file could not be created or written
//   DOWNLOAD_CONNECT_FAILED      the address cannot make a request (no host, also after a redirect)
//   DOWNLOAD_STATUS_FAILED       the reply was no HTTP response
// Every 4xx and 5xx status is a failure (a body that came with one is never kept as the
// file), as are 203, 204 and 304. A body that brings less than 1 KB in 20 s is cut as a
// time-out (INTERNET_ERROR_BASE + 28), like a connection that stays silent for 3 s.
// download/retry_policy.h says which of them are worth another try.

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
    // Receive speed limit of the next StartDownload, in bytes per second; 0: none. The
    // limit holds for all the limited connections of the process together: each gets an
    // equal share, adjusted as connections come and go.
    void SetMaxRate(uint64_t bytesPerSecond);
    // The page's session every request of the next StartDownload carries (its first
    // request, each redirect, resume and range request): the User-Agent (the program's
    // name when empty), the page as Referer, and the cookies, which libcurl's cookie engine
    // sends where a browser would (not to another host after a redirect). A cookie a
    // server sets on the way goes with the download's later requests. Stays set until the
    // next SetSession; never logged.
    void SetSession(RequestSession session);
    // Connections of the next StartDownload (1 to 16; 1 at first, one connection as it
    // always was). Above 1, the first request asks for a first piece of 64 KiB from the
    // first missing byte on; when the server answers 206 with a Content-Range that fits and
    // a validator, the rest is fetched in pieces (none under 1 MiB) over up to
    // `connections` connections at once, written in place (see CSegmentPlan). A 200 is read
    // on the one connection; a first piece without validator is dropped and the whole file
    // asked for again. Also sets the process's limit per host (CConnectionBudget): no more than
    // this many connections to one host across all downloads; a download waits for its
    // first connection when the host has none free (a stop ends the wait). Its first
    // request counts on the host it asks; pieces count on the host it was redirected to.
    // A download in pieces whose file turns out changed starts over on one connection
    // (its DN_START is not repeated).
    void SetConnections(int connections);
    // The low-speed window of the next StartDownload, in seconds (20 at first): a body that
    // brings less than 1 KB in 20 s is cut. Tests shorten it to see the cut quickly; the
    // bytes per window shrink in step.
    void SetLowSpeedWindow(int seconds);
    // Resumable mode of the next StartDownload (off at first). On: a failed, stopped or
    // cancelled download keeps its partial file, and beside it (localPath + ".validator",
    // see PartialRecord) the validator its server gave (ETag, else Last-Modified), written
    // when the response headers arrive; a download in pieces adds the ranges written, kept
    // up to date about once a second and at the end. A later start of the same localPath
    // that finds a non-empty file and a validator asks for the rest ("Range: bytes=<first
    // missing byte>-" with "If-Range"), and goes on when the server answers 206 with a
    // Content-Range that starts there and names the total (in pieces: every missing range
    // is fetched); any other answer (200, another range, no validator) starts from byte 0
    // without a word, and a 416 asks again for the whole file. A complete download removes
    // the record. Off: a failure deletes the partial file.
    void SetResumable(bool resumable);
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
    int ReceiveWithConnection();  // ReceiveFile once a connection is taken
    // Makes the request, for the bytes `range` names (RangeText; with If-Range `validator`
    // when there is one) or ("") all of them. 0 when a response is in; else the reason of
    // the failure.
    int Request(const std::string& range, const std::string& validator);
    // Reads the open request's body into the file, which holds `offset` bytes the body
    // goes on from; `validator` goes into the record.
    int ReceiveOnOneConnection(uint64_t offset, uint64_t totalBytes, const std::string& validator);
    // Fetches the file in pieces; the open request's answer is the first piece (from
    // `offset` on), which showed that ranges work.
    int ReceiveInPieces(const PartialRecord& record, uint64_t offset, uint64_t totalBytes,
                        const std::string& validator);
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
    int m_nLowSpeedSeconds = 20;     // for the next StartDownload
    int m_nConnectionsNow = 1;       // of the current download
    std::unique_ptr<CSessionShare> m_share;  // of the current download, for all its requests
    std::string m_strHostKey;        // the host the worker's connections count on
    int m_nHeld = 0;                 // connections the worker holds of that host's budget
    bool m_bStartReported = false;   // DN_START went out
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
