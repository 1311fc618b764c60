#include "download/segment_transfer.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <list>
#include <map>
#include <memory>
#include <optional>

#include "download/abort_signal.h"
#include "download/connection_budget.h"
#include "download/http_client.h"
#include "download/internet_download.h"
#include "download/http_file.h"
#include "download/retry_policy.h"
#include "util/text_helpers.h"

namespace {

using Clock = std::chrono::steady_clock;

// A checkpoint after this long with bytes written since the last.
constexpr std::chrono::seconds CHECKPOINT_INTERVAL{1};
// The longest wait in curl_multi_poll: the time-outs are checked at least this often.
constexpr int POLL_SLICE_MS = 100;

// One connection and the piece it fetches.
struct Connection {
    CSegmentPlan* plan = nullptr;
    int fd = -1;
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
    int piece = -1;
    uint64_t from = 0;  // the range asked for: [from, to)
    uint64_t to = 0;
    Clock::time_point started;
    Clock::time_point lastActivity;
    bool headersDone = false;
    bool accepted = false;   // a 206 of the range asked for
    bool cutByPlan = false;  // the piece was split and its end is written
    bool changed = false;    // the answer was no range of this file
    bool rateJoined = false;
    int status = 0;
    int writeErrno = 0;
    int pauseMs = 0;  // the longest pause of the speed limit
    uint64_t buffer = MAX_READ_SIZE;  // libcurl's receive buffer
    std::string contentRange;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* c = static_cast<Connection*>(self);
    const size_t n = size * count;
    c->lastActivity = Clock::now();
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        c->contentRange.clear();
        return n;
    }
    if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
        if (!EqualNoCaseAscii(line.substr(0, colon), "Content-Range")) return n;  // the one header kept
        std::string value(line.substr(colon + 1));
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        c->contentRange = value;
        return n;
    }
    long code = 0;
    curl_easy_getinfo(c->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200) return n;  // the end of a 1xx
    c->headersDone = true;
    c->status = static_cast<int>(code);
    uint64_t first = 0, last = 0, total = 0;
    if (code == 206 && ParseContentRange(c->contentRange, first, last, total) && first == c->from &&
        last < c->to && total == c->plan->Total())
        c->accepted = true;  // (a shorter range than asked leaves the rest to another turn)
    else if (!IsFailureStatus(c->status))
        c->changed = true;  // a 200 (If-Range failed, or ranges are gone), a redirect, another range
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* c = static_cast<Connection*>(self);
    const size_t n = size * count;
    if (!c->accepted) return 0;  // no body of ours: end the transfer
    c->lastActivity = Clock::now();
    const ByteRange left = c->plan->Left(c->piece);
    const size_t take = static_cast<size_t>(std::min<uint64_t>(n, left.Size()));
    size_t done = 0;
    while (done < take) {
        const ssize_t written = ::pwrite(c->fd, data + done, take - done, static_cast<off_t>(left.from + done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            c->writeErrno = written < 0 ? errno : EIO;
            c->plan->Advance(c->piece, done);
            return 0;
        }
        done += static_cast<size_t>(written);
    }
    c->plan->Advance(c->piece, take);
    if (take < n) {
        c->cutByPlan = true;  // the rest belongs to another piece now
        return 0;
    }
    return n;
}

}  // namespace

CSegmentTransfer::CSegmentTransfer(CInternetSession& session, const SessionOptions& options, CAbortSignal& abort,
                                   CSegmentPlan& plan)
    : m_session(session), m_options(options), m_abort(abort), m_plan(plan) {}

SegmentEnd CSegmentTransfer::Run(SegmentJob& job, const std::function<bool(uint64_t)>& progress,
                                 const std::function<void()>& checkpoint, int& reason) {
    CConnectionBudget& budget = CConnectionBudget::Process();
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi) {
        reason = DOWNLOAD_CONNECT_FAILED;
        return SegmentEnd::Failed;
    }
    std::list<Connection> connections;  // stable addresses for the callbacks
    std::map<int, int> failures;        // of each piece
    Clock::time_point notBefore{};      // no new connection before (a pause after a failure)
    Clock::time_point lastCheckpoint = Clock::now();
    uint64_t checkpointed = m_plan.DoneBytes();
    uint64_t reported = checkpointed;
    const std::string ifRange = "If-Range: " + job.validator;

    const auto release = [&](Connection& c) {
        curl_multi_remove_handle(multi.get(), c.curl);
        curl_easy_cleanup(c.curl);
        curl_slist_free_all(c.headers);
        if (c.rateJoined) budget.LeaveRate();
    };
    const auto closeAll = [&] {
        for (Connection& c : connections) release(c);
        connections.clear();
    };
    const auto applyRates = [&] {
        const uint64_t share = budget.RateShare(m_options.maxRecvBytesPerSecond);
        for (Connection& c : connections)
            if (c.rateJoined) c.pauseMs = SetReceiveRate(c.curl, m_options, share, c.buffer);
    };
    const auto open = [&](int piece) {
        Connection& c = connections.emplace_back();
        c.plan = &m_plan;
        c.fd = job.fd;
        c.piece = piece;
        const ByteRange left = m_plan.Left(piece);
        c.from = left.from;
        c.to = left.to;
        c.started = c.lastActivity = Clock::now();
        c.curl = curl_easy_init();
        if (!c.curl) return false;
        CURL* e = c.curl;
        curl_easy_setopt(e, CURLOPT_URL, job.url.c_str());
        SetSessionTransferOptions(e, m_session, m_options);
        c.buffer = ReceiveBufferSize(budget.RateShare(m_options.maxRecvBytesPerSecond));
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(c.buffer));
        // A connection ends with its piece: none lingers idle beyond the host's budget.
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(e, CURLOPT_RANGE, RangeText(c.from, c.to - 1).c_str());
        c.headers = curl_slist_append(AppendRequestHeaders(nullptr), ifRange.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, c.headers);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c.errorBuffer);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &c);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &c);
        curl_easy_setopt(e, CURLOPT_PRIVATE, &c);
        if (m_options.maxRecvBytesPerSecond > 0) {
            budget.JoinRate();
            c.rateJoined = true;
            applyRates();
        }
        return curl_multi_add_handle(multi.get(), e) == CURLM_OK;
    };
    const auto fail = [&](int why) {
        closeAll();
        reason = why;
        return SegmentEnd::Failed;
    };
    // A connection has ended with `result`: its piece goes back to the plan, and the
    // download goes on, retries the piece, or ends.
    std::optional<SegmentEnd> end;
    const auto finish = [&](Connection& c, CURLcode result) {
        m_plan.Release(c.piece);
        int why = 0;
        if (c.writeErrno != 0) {
            why = DOWNLOAD_WRITE_FAILED;
        } else if (c.changed) {
            end = SegmentEnd::Changed;
        } else if (c.headersDone && !c.accepted) {
            why = c.status;  // an error status
        } else if (c.cutByPlan || (result == CURLE_OK && c.accepted)) {
            failures.erase(c.piece);  // done, or the server sent less: the plan has the rest
        } else {
            why = result == CURLE_PARTIAL_FILE ? DOWNLOAD_INCOMPLETE : NetworkError(result);
        }
        if (why == 0) return;
        // A piece that moved before it failed is no lost cause: its tries count afresh.
        if (m_plan.Left(c.piece).from != c.from) failures.erase(c.piece);
        curl_off_t retryAfter = 0;
        curl_easy_getinfo(c.curl, CURLINFO_RETRY_AFTER, &retryAfter);
        int tries = 1;  // a failure no piece is blamed for counts as a first
        const bool othersRun = connections.size() > 1;  // c is still among them
        if ((why == 429 || why == 503) && othersRun)
            // The server will not take this many connections at once: keep to those it took.
            job.maxConnections = static_cast<int>(connections.size()) - 1;
        else
            tries = ++failures[c.piece];
        const std::optional<std::chrono::milliseconds> pause = RetryPause(tries, why, retryAfter);
        if (!pause) {
            reason = why;
            end = SegmentEnd::Failed;
            return;
        }
        notBefore = std::max(notBefore, Clock::now() + *pause);
    };

    for (;;) {
        if (m_abort.Raised()) {
            closeAll();
            return SegmentEnd::Stopped;
        }
        const auto now = Clock::now();
        // Free connections take pieces; more connections when the host has them free.
        if (now >= notBefore) {
            // All pieces are taken before any is asked for, so each asks for its final range.
            std::vector<int> pieces;
            while (static_cast<int>(connections.size() + pieces.size()) < job.maxConnections && m_plan.CanTake()) {
                if (job.heldConnections <= static_cast<int>(connections.size() + pieces.size())) {
                    if (budget.TryTake(job.hostKey, 1) == 0) break;
                    ++job.heldConnections;
                }
                pieces.push_back(m_plan.Take());
            }
            for (const int piece : pieces)
                if (!open(piece)) return fail(DOWNLOAD_CONNECT_FAILED);
        }
        // Connections no piece needs go back to the host's budget (one stays with the download).
        const int needed = std::max(1, static_cast<int>(connections.size()) + (m_plan.CanTake() ? 1 : 0));
        if (job.heldConnections > needed) {
            budget.Give(job.hostKey, job.heldConnections - needed);
            job.heldConnections = needed;
        }
        if (connections.empty() && !m_plan.CanTake()) {
            if (m_plan.Complete()) return SegmentEnd::Complete;
            return fail(DOWNLOAD_INCOMPLETE);
        }

        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return fail(DOWNLOAD_CONNECT_FAILED);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Connection* c = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&c));
            finish(*c, msg->data.result);
            release(*c);
            connections.remove_if([c](const Connection& other) { return &other == c; });
            applyRates();
        }
        // Time-outs: the response headers, and a connection that has gone quiet.
        const auto after = Clock::now();
        for (auto it = connections.begin(); it != connections.end() && !end;) {
            const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(after - it->lastActivity).count();
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(after - it->started).count();
            const bool late = it->headersDone ? idle >= m_options.receiveTimeoutMs + it->pauseMs
                                              : waited >= m_options.headersTimeoutMs;
            if (!late) {
                ++it;
                continue;
            }
            finish(*it, CURLE_OPERATION_TIMEDOUT);
            release(*it);
            it = connections.erase(it);
            applyRates();
        }
        if (end) {
            closeAll();
            return *end;
        }
        const uint64_t done = m_plan.DoneBytes();
        if (done != reported) {
            reported = done;
            if (progress && progress(done)) {
                closeAll();
                return SegmentEnd::Stopped;
            }
        }
        if (done != checkpointed && after - lastCheckpoint >= CHECKPOINT_INTERVAL) {
            checkpointed = done;
            lastCheckpoint = after;
            if (checkpoint) checkpoint();
        }

        long waitMs = -1;
        curl_multi_timeout(multi.get(), &waitMs);
        if (waitMs < 0 || waitMs > POLL_SLICE_MS) waitMs = POLL_SLICE_MS;
        if (after < notBefore)
            waitMs = std::min<long>(waitMs, std::chrono::duration_cast<std::chrono::milliseconds>(notBefore - after).count() + 1);
        curl_waitfd abortFd{m_abort.Fd(), CURL_WAIT_POLLIN, 0};
        curl_multi_poll(multi.get(), m_abort.Fd() >= 0 ? &abortFd : nullptr, m_abort.Fd() >= 0 ? 1 : 0,
                        static_cast<int>(waitMs), nullptr);
    }
}
