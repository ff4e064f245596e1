/*
 * Splits a count of seconds by division and remainder, so 3725 becomes 01:02:05 and 360000 becomes
 * 100:00:00.
 */
#include "ClockText.h"

namespace veltrine {

QString clockText(std::int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    const std::int64_t hours = seconds / 3600;
    const int minutes = static_cast<int>(seconds / 60 % 60);
    const int secs = static_cast<int>(seconds % 60);
    return QString::asprintf("%02lld:%02d:%02d", static_cast<long long>(hours), minutes, secs);
}

} // namespace veltrine
