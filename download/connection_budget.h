#pragma once
// What the downloads of the process share: connections to each host, and the receive
// speed limit.
//
// Connections: at most PerHostLimit() to one host (host:port) across all downloads. A
// download takes one connection before its first request and waits for it when the host
// has none free (a stop ends the wait); further connections it takes only when they are
// free, never waiting, and gives back what it no longer needs. So a later download of a
// busy host starts as soon as one connection is given back, and no download ever exceeds
// the limit.
//
// Speed: every connection that runs under a receive limit joins the share; each gets the
// limit divided by the number of such connections in the process.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class CAbortSignal;

// "host:port" an address's connections count on (the scheme's port when it names none, or
// `port` when that is not 0), read as a request reads it.
std::string BudgetKey(const std::string& url, uint16_t port = 0);

class CConnectionBudget {
public:
    static CConnectionBudget& Process();

    void SetPerHostLimit(int connections);  // at least 1
    int PerHostLimit() const;

    // Takes up to `want` connections to `hostKey` that are free now; returns how many.
    int TryTake(const std::string& hostKey, int want);
    // Waits until a connection to `hostKey` is free and takes it; false when `abort` was
    // raised first (nothing taken).
    bool TakeOne(const std::string& hostKey, const CAbortSignal& abort);
    void Give(const std::string& hostKey, int connections);
    int InUse(const std::string& hostKey) const;

    // The speed share: JoinRate when a limited connection starts, LeaveRate when it ends.
    void JoinRate();
    void LeaveRate();
    // A limited connection's part of `limit` (bytes per second) now; 0 stays 0.
    uint64_t RateShare(uint64_t limit) const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_freed;
    std::map<std::string, int> m_inUse;
    int m_nPerHost = 4;
    int m_nLimited = 0;
};
