/*
 * Works out the wait in three steps: raise the interval to the minimum, find the due time, then
 * clamp what is left.
 */
#include "UpdateSchedule.h"

#include <algorithm>
#include <limits>

namespace veltrine {

std::optional<qint64> nextCheckDelay(qint64 now, std::optional<qint64> lastCheck, qint64 interval,
                                     bool automatic)
{
    if (!automatic)
        return std::nullopt;
    interval = std::max(interval, minimumCheckDelay);
    if (!lastCheck)
        return interval;
    // Saturating, so absurd stored times cannot overflow.
    const qint64 due = *lastCheck > std::numeric_limits<qint64>::max() - interval
                           ? std::numeric_limits<qint64>::max()
                           : *lastCheck + interval;
    const qint64 left = due < std::numeric_limits<qint64>::min() + now ? minimumCheckDelay
                                                                       : due - now;
    // A daily check last run five days ago has -345600 seconds left and waits 600. The raised
    // interval keeps the clamp's bounds in order.
    return std::clamp(left, minimumCheckDelay, interval);
}

} // namespace veltrine
