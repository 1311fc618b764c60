#include "download/connection_budget.h"

#include <algorithm>
#include <chrono>

#include "download/abort_signal.h"
#include "download/http_client.h"
#include "util/text_helpers.h"

namespace {
// A waiting download looks at its stop flag this often.
constexpr std::chrono::milliseconds ABORT_CHECK{20};
}  // namespace

std::string BudgetKey(const std::string& url, uint16_t port) {
    std::string host = url;
    std::string object;
    bool secure = false;
    SplitUrl(host, object, port, &secure);
    return LowerAscii(host) + ":" + std::to_string(port != 0 ? port : secure ? 443 : 80);
}

CConnectionBudget& CConnectionBudget::Process() {
    static CConnectionBudget budget;
    return budget;
}

void CConnectionBudget::SetPerHostLimit(int connections) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_nPerHost = std::max(1, connections);
    m_freed.notify_all();
}

int CConnectionBudget::PerHostLimit() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nPerHost;
}

int CConnectionBudget::TryTake(const std::string& hostKey, int want) {
    std::lock_guard<std::mutex> lock(m_lock);
    int& used = m_inUse[hostKey];
    const int taken = std::clamp(m_nPerHost - used, 0, std::max(0, want));
    used += taken;
    return taken;
}

bool CConnectionBudget::TakeOne(const std::string& hostKey, const CAbortSignal& abort) {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (abort.Raised()) return false;
        int& used = m_inUse[hostKey];
        if (used < m_nPerHost) {
            ++used;
            return true;
        }
        m_freed.wait_for(lock, ABORT_CHECK);
    }
}

void CConnectionBudget::Give(const std::string& hostKey, int connections) {
    if (connections <= 0) return;
    std::lock_guard<std::mutex> lock(m_lock);
    int& used = m_inUse[hostKey];
    used = std::max(0, used - connections);
    if (used == 0) m_inUse.erase(hostKey);
    m_freed.notify_all();
}

int CConnectionBudget::InUse(const std::string& hostKey) const {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_inUse.find(hostKey);
    return found == m_inUse.end() ? 0 : found->second;
}

void CConnectionBudget::JoinRate() {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_nLimited;
}

void CConnectionBudget::LeaveRate() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_nLimited = std::max(0, m_nLimited - 1);
}

uint64_t CConnectionBudget::RateShare(uint64_t limit) const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (limit == 0) return 0;
    return std::max<uint64_t>(1, limit / static_cast<uint64_t>(std::max(1, m_nLimited)));
}
