#pragma once

#include <chrono>
#include <mutex>

namespace veltrine {

// When the conversion script last printed something. Written by the thread
// that reads its output, read by the stop watchdog.
class OutputHeartbeat {
public:
    using Clock = std::chrono::steady_clock;

    void beat(Clock::time_point now = Clock::now())
    {
        std::lock_guard lock(m_lock);
        m_time = now;
    }

    // The distant past until the first beat.
    Clock::time_point time() const
    {
        std::lock_guard lock(m_lock);
        return m_time;
    }

private:
    mutable std::mutex m_lock;
    Clock::time_point m_time = Clock::time_point::min();
};

} // namespace veltrine
