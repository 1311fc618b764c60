#pragma once
// The requests a test server received, with their headers, in arrival order. Thread-safe:
// the server's threads add, the test reads.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
}

namespace sample_sites {

struct LoggedRequest {
    std::string method;
    std::string target;  // "/path?query" as received
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of a header ("" when absent); the name without case.
    std::string Header(std::string_view name) const;
};

class RequestLog {
public:
    void Add(const httplib::Request& req);
    std::vector<LoggedRequest> Entries() const;
    // Entries whose target starts with `targetPrefix`.
    std::vector<LoggedRequest> Matching(std::string_view targetPrefix) const;
    void Clear();

    // Counts a request as being answered for as long as the token lives (a route keeps it
    // with its body), so that the log knows the most answered at once.
    std::shared_ptr<void> Answering();
    int MostAnsweredAtOnce() const;
    int AnsweredNow() const;

private:
    mutable std::mutex m_lock;
    std::vector<LoggedRequest> m_entries;
    int m_nAnswering = 0;
    int m_nMostAnswering = 0;
};

}  // namespace sample_sites
