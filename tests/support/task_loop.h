#pragma once
// A small event loop for the download queue without a window: tasks posted from any thread
// run on the thread that calls RunFor/RunUntil, in order; delayed tasks when their time comes.
#include "queue/download_queue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

class CTaskLoop : public IQueueHost {
public:
    using Clock = std::chrono::steady_clock;

    void Post(std::function<void()> task) override
    {
        {
            std::lock_guard lock(m_lock);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_all();
    }
    void PostDelayed(int ms, std::function<void()> task) override
    {
        std::lock_guard lock(m_lock);
        m_timers.emplace(Clock::now() + std::chrono::milliseconds(ms), std::move(task));
    }

    // Runs tasks until done() holds (checked after every task) or `ms` have passed; the
    // last value of done().
    bool RunUntil(const std::function<bool()>& done, int ms = 60000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(m_lock);
                auto wake = deadline;
                if (!m_timers.empty() && m_timers.begin()->first < wake)
                    wake = m_timers.begin()->first;
                m_wake.wait_until(lock, wake, [&] { return !m_tasks.empty() || Clock::now() >= wake; });
                if (!m_tasks.empty()) {
                    task = std::move(m_tasks.front());
                    m_tasks.pop_front();
                } else if (!m_timers.empty() && m_timers.begin()->first <= Clock::now()) {
                    task = std::move(m_timers.begin()->second);
                    m_timers.erase(m_timers.begin());
                } else if (Clock::now() >= deadline) {
                    return done();
                }
            }
            if (task)
                task();
        }
        return true;
    }
    void RunFor(int ms)
    {
        RunUntil([] { return false; }, ms);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::multimap<Clock::time_point, std::function<void()>> m_timers;
};
