// A stream's requests over libcurl's multi interface.
#include "convert/stream_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>

#include "download/connection_budget.h"
#include "download/http_client.h"
#include "download/http_file.h"
#include "download/retry_policy.h"

namespace {

using Clock = std::chrono::steady_clock;

// Limits of a manifest or playlist.
constexpr size_t kMaxTextBytes = 16 * 1024 * 1024;
constexpr long kTextTimeoutSeconds = 60;
constexpr long kConnectTimeoutSeconds = 15;
// A body that brings less than this in this time is cut (and tried again).
constexpr long kLowSpeedBytes = 1024;
constexpr long kLowSpeedSeconds = 20;
// The low-speed cut of every request, which the speed limit's pauses widen.
constexpr SessionOptions kLowSpeedCut = {0, 0, 0, 0, 0, 0, 0, kLowSpeedBytes, kLowSpeedSeconds};
// A piece waiting for a connection of its host (other downloads hold them all) looks again
// this often.
constexpr std::chrono::milliseconds kBusyHostLook{20};

void InitCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

struct CStreamTransfer::Job {
    const StreamPiece* piece = nullptr;
    std::string path;  // empty: into body
    std::string body;
    std::string finalUrl;
    FILE* file = nullptr;
    CURL* easy = nullptr;
    int tries = 0;
    Clock::time_point readyAt;
    // The part of the body that is kept: all of it, or the asked range when a server sends
    // the whole resource (200) for a range request.
    bool sliceChecked = false;
    unsigned long long skip = 0;
    unsigned long long keep = ~0ULL;
    bool writeError = false;
    bool active = false;  // its request is in the multi
    std::string hostKey;  // the connection of the budget it holds while active
    bool rateJoined = false;  // in the budget's speed share while active
    unsigned long long received = 0;  // body bytes of this try

    static size_t Write(char* data, size_t size, size_t count, void* self)
    {
        auto* job = static_cast<Job*>(self);
        const size_t bytes = size * count;
        job->received += bytes;
        if (!job->sliceChecked) {
            job->sliceChecked = true;
            long status = 0;
            curl_easy_getinfo(job->easy, CURLINFO_RESPONSE_CODE, &status);
            unsigned long long first = 0, last = 0;
            if (status == 200 && std::sscanf(job->piece->range.c_str(), "%llu-%llu", &first, &last) == 2) {
                job->skip = first;
                job->keep = last - first + 1;
            } else if (status >= 300) {
                job->keep = 0;  // an error page is not the piece
            }
        }
        size_t offset = 0;
        if (job->skip) {
            offset = static_cast<size_t>(std::min<unsigned long long>(job->skip, bytes));
            job->skip -= offset;
        }
        const size_t take = static_cast<size_t>(std::min<unsigned long long>(bytes - offset, job->keep));
        job->keep -= take;
        if (take == 0)
            return bytes;
        if (!job->file) {
            if (job->body.size() + take > kMaxTextBytes)
                return 0;  // ends the transfer with an error
            job->body.append(data + offset, take);
            return bytes;
        }
        if (std::fwrite(data + offset, 1, take, job->file) != take) {
            job->writeError = true;
            return 0;
        }
        return bytes;
    }
};

CStreamTransfer::CStreamTransfer(const RequestSession& session, int connections, const std::atomic<int>& cancel,
                                 uint64_t maxRate)
    : m_session(session), m_connections(std::max(1, connections)), m_maxRate(maxRate), m_cancel(cancel)
{
    InitCurl();
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(m_connections));
    curl_multi_setopt(m_multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(m_connections));
}

CStreamTransfer::~CStreamTransfer()
{
    for (CURL* easy : m_handles)
        curl_easy_cleanup(easy);
    curl_multi_cleanup(m_multi);
}

void CStreamTransfer::Wake()
{
    curl_multi_wakeup(m_multi);
}

CURL* CStreamTransfer::NewHandle()
{
    CURL* easy = curl_easy_init();
    if (!easy)
        return nullptr;
    m_handles.push_back(easy);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(MAX_REDIRECTS));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    SetLowSpeedCut(easy, kLowSpeedCut);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Job::Write);
    m_session.Apply(easy);
    return easy;
}

bool CStreamTransfer::StartJob(Job& job, CURL* easy)
{
    job.easy = easy;
    job.body.clear();
    job.sliceChecked = false;
    job.skip = 0;
    job.keep = ~0ULL;
    job.writeError = false;
    job.received = 0;
    if (!job.path.empty()) {
        job.file = std::fopen(job.path.c_str(), "wb");
        if (!job.file) {
            m_writeFailed = true;
            return false;
        }
    }
    ++job.tries;
    job.active = true;
    curl_easy_setopt(easy, CURLOPT_URL, job.piece->url.c_str());
    curl_easy_setopt(easy, CURLOPT_RANGE, job.piece->range.empty() ? nullptr : job.piece->range.c_str());
    // A text may come compressed; media are not worth it.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, job.path.empty() ? "" : nullptr);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, job.path.empty() ? kTextTimeoutSeconds : 0L);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &job);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &job);
    if (curl_multi_add_handle(m_multi, easy) == CURLM_OK)
        return true;
    job.active = false;
    if (job.file)
        std::fclose(job.file);
    job.file = nullptr;
    return false;
}

bool CStreamTransfer::Run(std::vector<Job>& jobs, const std::function<void(double)>& progress)
{
    // Tells the share done when a piece is in, or now and then while pieces come in.
    Clock::time_point reported = Clock::now();
    auto report = [&](size_t finished, bool now) {
        if (!progress || (!now && Clock::now() - reported < std::chrono::milliseconds(250)))
            return;
        reported = Clock::now();
        double share = static_cast<double>(finished);
        for (const Job& job : jobs) {
            curl_off_t length = -1;
            if (job.active && curl_easy_getinfo(job.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                length > 0)
                share += std::min(1.0, static_cast<double>(job.received) / static_cast<double>(length));
        }
        progress(std::min(1.0, share / static_cast<double>(jobs.size())));
    };
    m_writeFailed = false;
    std::deque<Job*> waiting;  // not started or to be tried again, in piece order
    for (Job& job : jobs)
        waiting.push_back(&job);
    std::vector<CURL*> idle = m_handles;  // every handle is free between runs
    CConnectionBudget& budget = CConnectionBudget::Process();
    // The limit's share of every limited request in flight, after one has come or gone.
    const auto applyRates = [&] {
        const uint64_t share = budget.RateShare(m_maxRate);
        for (Job& job : jobs)
            if (job.active && job.rateJoined)
                SetReceiveRate(job.easy, kLowSpeedCut, share, ReceiveBufferSize(share));
    };
    const auto giveBack = [&](Job& job) {
        budget.Give(job.hostKey, 1);
        job.hostKey.clear();
        if (job.rateJoined) {
            job.rateJoined = false;
            budget.LeaveRate();
            applyRates();
        }
    };
    size_t active = 0;
    size_t finished = 0;
    bool failed = false;
    while (!failed && !m_cancel && (active > 0 || !waiting.empty())) {
        // Starts what may start: the first ready pieces, on free connections of their hosts.
        const Clock::time_point now = Clock::now();
        for (auto it = waiting.begin(); it != waiting.end() && active < static_cast<size_t>(m_connections);) {
            Job* job = *it;
            if (job->readyAt > now) {
                ++it;
                continue;
            }
            const std::string key = BudgetKey(job->piece->url);
            if (budget.TryTake(key, 1) == 0) {
                job->readyAt = now + kBusyHostLook;
                ++it;
                continue;
            }
            job->hostKey = key;
            CURL* easy = idle.empty() ? NewHandle() : idle.back();
            if (!idle.empty())
                idle.pop_back();
            if (easy && m_maxRate > 0) {
                budget.JoinRate();
                job->rateJoined = true;
                // Small reads keep the limit's bursts short; the size holds for the request.
                const uint64_t buffer = ReceiveBufferSize(budget.RateShare(m_maxRate));
                curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(buffer));
            }
            if (!easy || !StartJob(*job, easy)) {
                giveBack(*job);
                failed = true;
                break;
            }
            ++active;
            it = waiting.erase(it);
            if (job->rateJoined)
                applyRates();
        }
        if (failed)
            break;
        int running = 0;
        curl_multi_perform(m_multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* easy = message->easy_handle;
            const CURLcode result = message->data.result;
            Job* job = nullptr;
            curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&job));
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            curl_off_t retryAfter = 0;
            curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retryAfter);
            char* effective = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
                job->finalUrl = effective;
            curl_multi_remove_handle(m_multi, easy);
            job->active = false;
            giveBack(*job);
            idle.push_back(easy);
            --active;
            bool closedWell = true;
            if (job->file) {
                closedWell = std::fclose(job->file) == 0;
                job->file = nullptr;
            }
            if (job->writeError || !closedWell) {
                m_writeFailed = true;
                failed = true;
                break;
            }
            if (result == CURLE_OK && status >= 200 && status < 300) {
                report(++finished, true);
                continue;
            }
            const int reason = result == CURLE_OK ? static_cast<int>(status) : NetworkError(result);
            if (const auto pause = RetryPause(job->tries, reason, retryAfter)) {
                job->readyAt = Clock::now() + *pause;
                // Back in piece order, so that the early pieces keep coming first.
                auto at = std::upper_bound(waiting.begin(), waiting.end(), job,
                                           [](const Job* a, const Job* b) { return a < b; });
                waiting.insert(at, job);
                continue;
            }
            failed = true;
            break;
        }
        if (failed || m_cancel || (active == 0 && waiting.empty()))
            break;
        report(finished, false);
        // Sleeps until a socket is ready, a piece may start on a free connection (at once
        // when one is waiting now), or Wake.
        long timeout = 1000;
        if (active < static_cast<size_t>(m_connections) && !waiting.empty()) {
            const Clock::time_point first = (*std::min_element(waiting.begin(), waiting.end(), [](const Job* a, const Job* b) {
                return a->readyAt < b->readyAt;
            }))->readyAt;
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
            timeout = std::clamp<long>(static_cast<long>(wait), 0, 1000);
        }
        if (timeout > 0)
            curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(timeout), nullptr);
    }
    // Whatever still runs is stopped; its file stays for the caller to remove with the folder.
    for (Job& job : jobs) {
        if (job.active) {
            curl_multi_remove_handle(m_multi, job.easy);
            giveBack(job);
        }
        if (job.file)
            std::fclose(job.file);
        job.active = false;
        job.file = nullptr;
    }
    return !failed && !m_cancel;
}

std::optional<std::string> CStreamTransfer::FetchText(const std::string& url, std::string& finalUrl)
{
    const StreamPiece piece{url, {}};
    std::vector<Job> jobs(1);
    jobs[0].piece = &piece;
    if (!Run(jobs, {}))
        return std::nullopt;
    finalUrl = jobs[0].finalUrl;
    return std::move(jobs[0].body);
}

bool CStreamTransfer::FetchFiles(const std::vector<StreamPiece>& pieces, const std::vector<std::string>& paths,
                                 const std::function<void(double)>& progress)
{
    std::vector<Job> jobs(std::min(pieces.size(), paths.size()));
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].piece = &pieces[i];
        jobs[i].path = paths[i];
    }
    return Run(jobs, progress);
}
