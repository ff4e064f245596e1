/*
 * Polls a stopped script for signs of life and ends its process tree after too long a silence. A
 * change in the output family's size or a newer heartbeat moves the last sign forward. The
 * detached thread shares ownership of the process and the heartbeat, so both stay valid however
 * long the watch lasts.
 */
#include "StopWatchdog.h"

#include "ChildProcess.h"
#include "OutputFiles.h"
#include "OutputHeartbeat.h"
#include "ProcessTree.h"

#include <algorithm>
#include <thread>

namespace veltrine {

void StopWatchdog::start(std::optional<QString> outputPath, std::shared_ptr<ChildProcess> process,
                         std::shared_ptr<const OutputHeartbeat> heartbeat, Timing timing)
{
    if (!process || !heartbeat)
        return;
    std::thread([outputPath = std::move(outputPath), process = std::move(process),
                 heartbeat = std::move(heartbeat), timing] {
        watch(outputPath, process, *heartbeat, timing);
    }).detach();
}

bool StopWatchdog::watch(const std::optional<QString>& outputPath,
                         const std::shared_ptr<ChildProcess>& process,
                         const OutputHeartbeat& heartbeat, const Timing& timing)
{
    using Clock = OutputHeartbeat::Clock;
    std::int64_t lastSize = outputFamilySize(outputPath);
    Clock::time_point lastSign = Clock::now();
    // Waiting on the exit instead of sleeping lets the thread go as soon as
    // the script has finished.
    while (!process->waitForExit(timing.poll)) {
        const std::int64_t size = outputFamilySize(outputPath);
        // Shrinking counts as life too, for example when an intermediate is deleted.
        if (size != lastSize) {
            lastSign = Clock::now();
            lastSize = size;
        }
        // Before the first beat this time is the clock's minimum; the maximum then keeps the later
        // time, so the subtraction below cannot overflow.
        lastSign = std::max(lastSign, heartbeat.time());
        if (Clock::now() - lastSign >= timing.silence && process->isRunning()) {
            ProcessTree::terminate(process, timing.killGrace);
            return true;
        }
    }
    return false;
}

} // namespace veltrine
