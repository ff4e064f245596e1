// The arithmetic of motion vector prediction (8.4.1.3) and of the POC-distance scaling
// shared by temporal direct (8.4.1.2.3) and implicit weights (8.4.2.3.1).
#pragma once

#include "macroblock/Macroblock.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace h264 {

// Motion data of one neighbouring partition (8.4.1.3.2): `available` is the partition's
// availability; refIdx is -1 (and mv zero) for an intra partition or a list it does not use.
struct MvNeighbour {
    bool available = false;
    int refIdx = -1;
    Mv mv;
};

// Which directional rule of 8.4.1.3 applies to the partition.
enum class MvpShape : uint8_t { Median, Top16x8, Bottom16x8, Left8x16, Right8x16 };

inline int median3(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// mvpLX of 8.4.1.3 from neighbours A, B and C (C already replaced by D when unavailable).
inline Mv predictMv(MvNeighbour a, MvNeighbour b, MvNeighbour c, int refIdx, MvpShape shape)
{
    switch (shape) {
    case MvpShape::Top16x8:
        if (b.refIdx == refIdx)
            return b.mv;
        break;
    case MvpShape::Bottom16x8:
    case MvpShape::Left8x16:
        if (a.refIdx == refIdx)
            return a.mv;
        break;
    case MvpShape::Right8x16:
        if (c.refIdx == refIdx)
            return c.mv;
        break;
    case MvpShape::Median:
        break;
    }
    // 8.4.1.3.1
    if (!b.available && !c.available && a.available) {
        b = a;
        c = a;
    }
    const int matches = (a.refIdx == refIdx) + (b.refIdx == refIdx) + (c.refIdx == refIdx);
    if (matches == 1)
        return a.refIdx == refIdx ? a.mv : b.refIdx == refIdx ? b.mv : c.mv;
    return {int16_t(median3(a.mv.x, b.mv.x, c.mv.x)), int16_t(median3(a.mv.y, b.mv.y, c.mv.y))};
}

// MinPositive of 8-184.
inline int minPositive(int x, int y) { return x >= 0 && y >= 0 ? std::min(x, y) : std::max(x, y); }

// DistScaleFactor of 8-195..8-197 from the POCs of the current picture and of the two
// references (pic0 of list 0, pic1 of list 1), before any long-term rule.
inline int distScaleFactor(int32_t pocCur, int32_t poc0, int32_t poc1)
{
    // POCs of a damaged stream may lie far apart: differences in 64 bits before clipping.
    const int tb = int(std::clamp<int64_t>(int64_t(pocCur) - poc0, -128, 127));
    const int td = int(std::clamp<int64_t>(int64_t(poc1) - poc0, -128, 127));
    if (td == 0)
        return 256; // unused: the callers handle td == 0 themselves
    const int tx = (16384 + std::abs(td / 2)) / td;
    return std::clamp((tb * tx + 32) >> 6, -1024, 1023);
}

// Implicit weight w0 of 8.4.2.3.1 (w1 = 64 - w0).
inline int implicitWeight0(int32_t pocCur, int32_t poc0, int32_t poc1, bool longTerm0,
                           bool longTerm1)
{
    if (poc1 == poc0 || longTerm0 || longTerm1)
        return 32;
    const int dsf = distScaleFactor(pocCur, poc0, poc1) >> 2;
    if (dsf < -64 || dsf > 128)
        return 32;
    return 64 - dsf;
}

} // namespace h264
