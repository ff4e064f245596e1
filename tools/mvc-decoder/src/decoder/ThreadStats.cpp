/*
 * Counts time in thread-local arrays, so the hot path takes no lock. A thread's figures reach the
 * shared list only when it calls flushThread itself, which must happen before printAll to be
 * reported. The shared list and the in-flight sums are guarded by one mutex.
 */
#include "decoder/ThreadStats.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace h264::stats {

namespace {

struct Totals {
    std::string role;
    int64_t ns[SlotCount] = {};
    int64_t count[SlotCount] = {};
    int64_t cpu = 0;
};

thread_local int64_t t_ns[SlotCount] = {};
thread_local int64_t t_count[SlotCount] = {};
std::mutex g_m;
std::vector<Totals> g_threads;
uint64_t g_inFlightSum = 0, g_inFlightCount = 0;

} // namespace

bool enabled()
{
    // Read once, at the first call; a variable set to an empty string also counts as on.
    static const bool on = std::getenv("MVCDEC_THREAD_STATS") != nullptr;
    return on;
}

void add(Slot s, int64_t ns)
{
    t_ns[s] += ns;
    ++t_count[s];
}

void flushThread(const char* role)
{
    if (!enabled())
        return;
    std::lock_guard<std::mutex> lock(g_m);
    Totals t;
    t.role = role;
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // CPU time since the thread began, not since its last flush: 2 s and 500 ns give 2000000500.
    t.cpu = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    for (int i = 0; i < SlotCount; ++i) {
        t.ns[i] = t_ns[i];
        t.count[i] = t_count[i];
        // Zeroed so that a second flush adds a new entry without counting these times twice.
        t_ns[i] = 0;
        t_count[i] = 0;
    }
    g_threads.push_back(t);
}

void sampleInFlight(size_t n)
{
    if (!enabled())
        return;
    std::lock_guard<std::mutex> lock(g_m);
    g_inFlightSum += n;
    ++g_inFlightCount;
}

void printAll()
{
    if (!enabled())
        return;
    std::lock_guard<std::mutex> lock(g_m);
    // Indexed by Slot, so the order must match the enum.
    static const char* names[SlotCount] = {"busy",     "waitRef", "waitJob", "waitSlice",
                                           "waitSlot", "output",  "push",    "write"};
    for (const Totals& t : g_threads) {
        std::fprintf(stderr, "stats %-8s", t.role.c_str());
        for (int i = 0; i < SlotCount; ++i)
            std::fprintf(stderr, " %s %7.3f/%-5lld", names[i], double(t.ns[i]) * 1e-9,
                         static_cast<long long>(t.count[i]));
        std::fprintf(stderr, " cpu %7.3f", double(t.cpu) * 1e-9);
        std::fprintf(stderr, "\n");
    }
    // Skipped without samples, which would divide by zero.
    if (g_inFlightCount)
        std::fprintf(stderr, "stats in flight at start: %.2f\n",
                     double(g_inFlightSum) / double(g_inFlightCount));
    g_threads.clear();
    g_inFlightSum = g_inFlightCount = 0;
}

} // namespace h264::stats
