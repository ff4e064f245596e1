#pragma once

#include <QString>

#include <cstdint>

namespace veltrine {

// A size for console lines, in decimal units (1 KB = 1000 bytes) and the C
// locale: "512 bytes", "1 byte", "980 KB", "12.5 MB", "43.02 GB", "2 GB".
// Bytes and KB show no fraction, MB one digit, GB and TB two; trailing zeros
// are dropped. Negative sizes count as 0.
QString formatByteCount(std::int64_t bytes);

} // namespace veltrine
