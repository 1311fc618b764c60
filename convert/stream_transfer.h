#pragma once
// The requests of a stream fetch over libcurl: a manifest or playlist read into memory, and
// pieces (segments, initialization segments, keys) written into files, several at a time on
// one thread (curl multi). Every request carries the page's session, follows http(s)
// redirects up to the program's limit, and a piece that fails is tried again as RetryPause
// says (download/retry_policy.h). Requests in flight to one host count on the process's
// connection budget with the downloads'. Waits end at once when the cancel flag is raised
// and Wake is called.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convert/stream_pieces.h"
#include "download/curl_session.h"
#include "download/request_session.h"

typedef void CURL;
typedef void CURLM;

class CStreamTransfer {
public:
    // At most `connections` requests at once (at least 1); with `maxRate` (bytes per second,
    // 0: none) each request in flight joins the process's shared receive limit.
    CStreamTransfer(const RequestSession& session, int connections, const std::atomic<int>& cancel,
                    uint64_t maxRate = 0);
    ~CStreamTransfer();
    CStreamTransfer(const CStreamTransfer&) = delete;
    CStreamTransfer& operator=(const CStreamTransfer&) = delete;

    // The body of a manifest or playlist (a few MB at most); nothing on failure or cancel.
    // finalUrl receives the address after redirects.
    std::optional<std::string> FetchText(const std::string& url, std::string& finalUrl);
    // Fetches pieces[i] into the file paths[i] (created or emptied), the earlier pieces
    // first. `progress` is called with the share done (0..1: whole pieces, and of the pieces
    // under way the part of their length that is in) when a piece is in and a few times a
    // second. False when a piece was given up, a file could not be written, or on cancel;
    // the others are stopped then.
    bool FetchFiles(const std::vector<StreamPiece>& pieces, const std::vector<std::string>& paths,
                    const std::function<void(double share)>& progress);
    // Wakes a wait of the thread that fetches (any thread may call it).
    void Wake();

    // The last failure was a file that could not be written (a full disk), not the network.
    bool WriteFailed() const { return m_writeFailed; }

private:
    struct Job;
    bool Run(std::vector<Job>& jobs, const std::function<void(double)>& progress);
    bool StartJob(Job& job, CURL* easy);
    CURL* NewHandle();

    CSessionShare m_session;  // one cookie jar for all requests: a cookie a server sets counts for the next
    const int m_connections;
    const uint64_t m_maxRate;
    const std::atomic<int>& m_cancel;
    CURLM* m_multi = nullptr;
    std::vector<CURL*> m_handles;  // all made; reused for one request after another
    bool m_writeFailed = false;
};
