#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace veltrine {

class ChildProcess;
class OutputHeartbeat;

// After a stop that keeps the partial output, the script is asked to finish
// and exit. The watchdog ends its process tree when it falls silent: no
// output and no growth of the output's family for `silence`, looked at every
// `poll`. So it ends between `silence` and `silence + poll` after the last
// sign of life, and never sooner than `silence` after the stop.
class StopWatchdog {
public:
    struct Timing {
        std::chrono::milliseconds silence{30000};
        std::chrono::milliseconds poll{5000};
        std::chrono::milliseconds killGrace{1000}; // SIGTERM to SIGKILL
    };

    // Watches on a detached thread of its own (not a pool that is waited for
    // at exit) that holds only the process and the heartbeat; returns at once.
    static void start(std::optional<QString> outputPath, std::shared_ptr<ChildProcess> process,
                      std::shared_ptr<const OutputHeartbeat> heartbeat, Timing timing);

    // The watch itself; returns when the process has exited or was ended.
    // True when the watchdog ended it.
    static bool watch(const std::optional<QString>& outputPath,
                      const std::shared_ptr<ChildProcess>& process,
                      const OutputHeartbeat& heartbeat, const Timing& timing);
};

} // namespace veltrine
