#include "queue/rate_meter.h"

#include <cmath>
#include <cstdio>

void CRateMeter::Add(uint64_t total, Clock::time_point now)
{
    // A total below the last one is a new start (a download begun again).
    if (!m_samples.empty() && total < m_samples.back().second)
        m_samples.clear();
    m_samples.emplace_back(now, total);
    while (m_samples.size() > 2 && now - m_samples[1].first >= kWindow)
        m_samples.pop_front();
}

double CRateMeter::Rate() const
{
    if (m_samples.size() < 2)
        return 0;
    const auto& [firstTime, firstTotal] = m_samples.front();
    const auto& [lastTime, lastTotal] = m_samples.back();
    const double seconds = std::chrono::duration<double>(lastTime - firstTime).count();
    return seconds < 0.2 ? 0 : static_cast<double>(lastTotal - firstTotal) / seconds;
}

int64_t CRateMeter::SecondsLeft(uint64_t total, uint64_t size) const
{
    const double rate = Rate();
    if (size == 0 || total > size || rate <= 0)
        return -1;
    return static_cast<int64_t>(std::ceil(static_cast<double>(size - total) / rate));
}

std::string FormatRate(double bytesPerSecond)
{
    char text[32];
    const double kb = bytesPerSecond / 1024;
    if (kb < 1000)
        std::snprintf(text, sizeof text, "%.0f KB/s", kb);
    else
        std::snprintf(text, sizeof text, "%.1f MB/s", kb / 1024);
    return text;
}

std::string FormatTimeLeft(int64_t seconds)
{
    char text[32];
    if (seconds < 0)
        seconds = 0;
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}
