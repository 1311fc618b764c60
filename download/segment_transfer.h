#pragma once
// The transport of a segmented download: several connections to one address, each asking
// for the piece CSegmentPlan gives it ("Range: bytes=<from>-<to>" with "If-Range") and
// writing it in place into the file. One thread drives all of them with curl_multi_poll;
// the abort signal ends the wait at once. A connection that fails with a reason worth
// another try gives its piece back and the piece is asked for again as RetryPause says
// (download/retry_policy.h). A 429 or 503 while other connections run says the server
// takes no more: the download keeps to fewer, and that failure counts against no piece.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "download/internet_session.h"
#include "download/segment_plan.h"

class CAbortSignal;

enum class SegmentEnd {
    Complete,  // every byte is written
    Stopped,   // the abort signal, or the progress callback asked to stop
    Changed,   // a range was answered with something else (a 200, another range, a redirect):
               // the file is not the one the plan is about
    Failed,    // `reason` says why (an HTTP status, a network error, DOWNLOAD_WRITE_FAILED)
};

struct SegmentJob {
    std::string url;        // the address after redirects; none are followed here
    std::string validator;  // sent as If-Range
    int fd = -1;            // the partial file
    std::string hostKey;    // of the connection budget
    int maxConnections = 1;
    int heldConnections = 1;  // taken from the budget already; updated, given back by the caller
};

class CSegmentTransfer {
public:
    // `progress` runs after bytes were written (the plan's done bytes); true stops.
    // `checkpoint` runs about once a second while bytes come in, to record what is written.
    CSegmentTransfer(CInternetSession& session, const SessionOptions& options, CAbortSignal& abort,
                     CSegmentPlan& plan);
    SegmentEnd Run(SegmentJob& job, const std::function<bool(uint64_t done)>& progress,
                   const std::function<void()>& checkpoint, int& reason);

private:
    CInternetSession& m_session;
    const SessionOptions& m_options;
    CAbortSignal& m_abort;
    CSegmentPlan& m_plan;
};
