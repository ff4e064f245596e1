// Where the threads of FrameThreads spend their time, for tuning: with MVCDEC_THREAD_STATS
// set in the environment, each thread's busy and waiting times are printed to standard error
// when the decoder ends, each with how often it was counted (waits: how often a thread slept).
// Costs one clock read per wait and per slice otherwise.
#pragma once

#include <chrono>
#include <cstdint>

namespace h264::stats {

enum Slot { Busy, WaitRef, WaitJob, WaitSlice, WaitSlot, Output, Parse, Write, SlotCount };

bool enabled();
void add(Slot s, int64_t ns);
// Adds this thread's times to the totals printed at the end, under the given role.
void flushThread(const char* role);
void printAll();
void sampleInFlight(size_t n);

inline int64_t now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Timer {
    Slot slot;
    int64_t start;
    explicit Timer(Slot s) : slot(s), start(enabled() ? now() : 0) {}
    ~Timer()
    {
        if (start)
            add(slot, now() - start);
    }
};

} // namespace h264::stats
