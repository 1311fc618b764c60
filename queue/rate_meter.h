#pragma once
// How fast a download goes and how long it has left: a rate over the last few seconds, so
// that one slow or fast moment does not swing what the user reads.
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

class CRateMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kWindow{5000};

    void Reset() { m_samples.clear(); }
    // The running total of bytes at `now`.
    void Add(uint64_t total, Clock::time_point now = Clock::now());
    // Bytes per second over the window; 0 until two samples are a moment apart.
    double Rate() const;
    // Seconds until `size` at the current rate; -1 when the size or the rate is unknown.
    int64_t SecondsLeft(uint64_t total, uint64_t size) const;

private:
    std::deque<std::pair<Clock::time_point, uint64_t>> m_samples;
};

// "850 KB/s", "12.3 MB/s" (1024-based, as the byte counts the labels show).
std::string FormatRate(double bytesPerSecond);
// "0:42", "12:05", "1:02:03".
std::string FormatTimeLeft(int64_t seconds);
