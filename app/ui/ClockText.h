#pragma once

#include <QString>

#include <cstdint>

namespace veltrine {

// Elapsed and remaining times as "HH:MM:SS"; hours grow past two digits.
// A negative count (more frames came than expected) shows as 00:00:00.
QString clockText(std::int64_t seconds);

} // namespace veltrine
