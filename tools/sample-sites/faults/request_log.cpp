#include "request_log.h"

#include <httplib.h>

#include <algorithm>

#include "util/text_helpers.h"

namespace sample_sites {

std::string LoggedRequest::Header(std::string_view name) const {
    const auto sameName = [name](const std::pair<std::string, std::string>& header) {
        return EqualNoCaseAscii(header.first, name);
    };
    const auto found = std::find_if(headers.begin(), headers.end(), sameName);
    return found == headers.end() ? std::string() : found->second;
}

void RequestLog::Add(const httplib::Request& req) {
    LoggedRequest entry{req.method, req.target, {req.headers.begin(), req.headers.end()}};
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries.push_back(std::move(entry));
}

std::vector<LoggedRequest> RequestLog::Entries() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_entries;
}

std::vector<LoggedRequest> RequestLog::Matching(std::string_view targetPrefix) const {
    std::vector<LoggedRequest> matching;
    std::lock_guard<std::mutex> lock(m_lock);
    for (const LoggedRequest& entry : m_entries)
        if (std::string_view(entry.target).starts_with(targetPrefix)) matching.push_back(entry);
    return matching;
}

void RequestLog::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_entries.clear();
    m_nMostAnswering = m_nAnswering;
}

std::shared_ptr<void> RequestLog::Answering() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_nMostAnswering = std::max(m_nMostAnswering, ++m_nAnswering);
    }
    return std::shared_ptr<void>(nullptr, [this](void*) {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_nAnswering;
    });
}

int RequestLog::AnsweredNow() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nAnswering;
}

int RequestLog::MostAnsweredAtOnce() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nMostAnswering;
}

}  // namespace sample_sites
