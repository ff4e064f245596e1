#pragma once

// Where each thread's time goes: reading eyes, encoding, rewriting layer 1,
// writing the movie, or waiting on another thread. Off unless the variable
// LUMIVEX_TIMELINE names a file; then the totals are written there when the
// program ends (see bench/bench_lumivex.sh). Timing costs two clock reads
// per span, a few spans per frame.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace lumivex::av {

class Timeline {
public:
    static Timeline& shared();

    bool enabled() const { return !m_path.empty(); }
    void add(const std::string& thread, const char* activity, double seconds);
    // Writes each thread's totals beside the run's wall time.
    void write();

    // Counts the time from here to the end of the scope.
    class Span {
    public:
        Span(const char* thread, const char* activity) : m_thread(thread), m_activity(activity)
        {
            if (Timeline::shared().enabled())
                m_start = std::chrono::steady_clock::now();
        }
        ~Span()
        {
            if (Timeline::shared().enabled())
                Timeline::shared().add(
                    m_thread, m_activity,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start)
                        .count());
        }
        Span(const Span&) = delete;
        Span& operator=(const Span&) = delete;

    private:
        const char* m_thread;
        const char* m_activity;
        std::chrono::steady_clock::time_point m_start;
    };

private:
    Timeline();

    std::string m_path;
    std::chrono::steady_clock::time_point m_start;
    std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::pair<double, long long>> m_totals;
};

} // namespace lumivex::av
