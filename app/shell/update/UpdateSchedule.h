#pragma once

#include <QtGlobal>

#include <optional>

namespace veltrine {

// The shortest wait before an automatic check, in seconds.
inline constexpr qint64 minimumCheckDelay = 10 * 60;

// Seconds until the next automatic update check; none while automatic
// checks are off. Without a last check (the first launch) one interval;
// otherwise what is left of the interval since the last check, but at least
// ten minutes (an overdue check never runs at start-up) and at most one
// interval (a last check in the future, after the clock was set back, does
// not postpone checks further). Times are seconds since 1970.
std::optional<qint64> nextCheckDelay(qint64 now, std::optional<qint64> lastCheck, qint64 interval,
                                     bool automatic);

} // namespace veltrine
