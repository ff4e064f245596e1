// Inverse frame zig-zag scans (8.5.6, Figure 8-8; 8.5.7, Figure 8-9): scan index -> raster position.
#pragma once

#include <array>
#include <cstdint>

namespace h264 {

inline constexpr std::array<uint8_t, 16> zigzag4x4 = {0, 1,  4,  8,  5, 2,  3,  6,
                                                      9, 12, 13, 10, 7, 11, 14, 15};

inline constexpr std::array<uint8_t, 64> zigzag8x8 = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

} // namespace h264
