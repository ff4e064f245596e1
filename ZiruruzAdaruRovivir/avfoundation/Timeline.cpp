/*
 * Adds up the seconds and span counts of each thread and activity pair under a mutex, then prints
 * them as a table with each total's share of the wall time.
 */
#include "Timeline.h"

#include <cstdio>
#include <cstdlib>

namespace lumivex::av {

Timeline& Timeline::shared()
{
    // Built on the first call, which is therefore where the wall time starts.
    static Timeline timeline;
    return timeline;
}

Timeline::Timeline() : m_start(std::chrono::steady_clock::now())
{
    if (const char* path = std::getenv("LUMIVEX_TIMELINE"))
        m_path = path;
}

void Timeline::add(const std::string& thread, const char* activity, double seconds)
{
    std::lock_guard lock(m_mutex);
    auto& total = m_totals[{thread, activity}];
    total.first += seconds;
    ++total.second;
}

void Timeline::write()
{
    if (!enabled())
        return;
    std::FILE* out = std::fopen(m_path.c_str(), "w");
    if (!out)
        return;
    std::lock_guard lock(m_mutex);
    const double wall
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    std::fprintf(out, "%-10s %-14s %9s %6s %7s\n", "thread", "activity", "seconds", "%wall",
                 "spans");
    // Threads that share a name share a total, so a share can pass 100: 12 s over an 8 s run
    // prints 150.0.
    for (const auto& [key, total] : m_totals)
        std::fprintf(out, "%-10s %-14s %9.3f %6.1f %7lld\n", key.first.c_str(), key.second.c_str(),
                     total.first, wall > 0 ? 100.0 * total.first / wall : 0.0, total.second);
    std::fprintf(out, "%-10s %-14s %9.3f\n", "program", "wall", wall);
    std::fclose(out);
}

} // namespace lumivex::av
