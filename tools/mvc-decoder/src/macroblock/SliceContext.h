// What the macroblock stages see of the slice being decoded and of the macroblock at hand.
#pragma once

#include "macroblock/Macroblock.h"
#include "syntax/ParameterSets.h"
#include "syntax/SliceHeader.h"

#include <array>
#include <cstdint>

namespace h264 {

struct Picture;
class RowSync;

struct SliceContext {
    const Sps* sps = nullptr;
    const Pps* pps = nullptr;
    const SliceHeader* sh = nullptr;
    int sliceNum = 0; // number of this slice within the picture (MbRecord::sliceNum)
    Picture* cur = nullptr;
    MbRecord* mbs = nullptr; // the current picture's records, widthMbs * heightMbs, raster order
    int widthMbs = 0;
    int heightMbs = 0;

    // RefPicList0/1 after initialisation and modification (8.2.4); entries [0, numRef[X]).
    std::array<std::array<Picture*, 33>, 2> refList{};
    std::array<int, 2> numRef{0, 0};
    std::array<std::array<bool, 33>, 2> refIsLongTerm{};

    ScalingMatrices scaling; // in force for this slice (resolveScaling)

    // Filled by prepareDequant(): LevelScale4x4 / LevelScale8x8 of 8.5.9 per list and qP % 6,
    // raster order. Lists: 0 Y intra, 1 Cb intra, 2 Cr intra, 3 Y inter, 4 Cb inter, 5 Cr inter;
    // 8x8: 0 Y intra, 1 Y inter.
    std::array<std::array<std::array<int32_t, 16>, 6>, 6> levelScale4x4{};
    std::array<std::array<std::array<int32_t, 64>, 6>, 2> levelScale8x8{};

    // Filled by prepareInter(): implicit bi-prediction weights w0 per (refIdxL0, refIdxL1)
    // (w1 = 64 - w0), used when weighted_bipred_idc is 2 in a B slice.
    std::array<std::array<int16_t, 32>, 32> implicitWeight{};

    // When pictures are decoded side by side: the row progress that inter prediction waits on
    // before reading a reference picture (nullptr: every reference is complete).
    RowSync* rows = nullptr;
};

struct MbContext {
    int mbAddr = 0;
    int mbX = 0;
    int mbY = 0;
    MbRecord* mb = nullptr;
    // Neighbouring macroblocks A (left), B (above), C (above right), D (above left) (6.4.9):
    // nullptr when outside the picture or in another slice.
    const MbRecord* A = nullptr;
    const MbRecord* B = nullptr;
    const MbRecord* C = nullptr;
    const MbRecord* D = nullptr;
    const MbRecord* prev
        = nullptr; // previous macroblock of this slice in decoding order (nullptr at its start)
    MbResidual* res = nullptr;
    int qpPred = 0; // QPY,PRED
};

// Neighbouring 4x4 luma block of 6.4.11.4 for a luma location (x, y) relative to the
// macroblock's top-left sample, x and y in -1..16. `mb` is nullptr when unavailable;
// `blk` is the raster 4x4 index inside that macroblock.
struct BlockRef {
    const MbRecord* mb = nullptr;
    int blk = 0;
};

inline BlockRef lumaNeighbour(const MbContext& m, int x, int y)
{
    const MbRecord* n = nullptr;
    if (y < 0) {
        if (x < 0)
            n = m.D;
        else if (x < 16)
            n = m.B;
        else
            n = m.C;
        y += 16;
    } else if (y < 16) {
        if (x < 0)
            n = m.A;
        else if (x < 16)
            n = m.mb;
        else
            return {};
    } else {
        return {};
    }
    if (x < 0)
        x += 16;
    else if (x >= 16)
        x -= 16;
    if (!n)
        return {};
    return {n, (y >> 2) * 4 + (x >> 2)};
}

// The same for a chroma location (x, y) in -1..8 of a 4:2:0 chroma block: `blk` is the raster
// index (0..3) of the 4x4 chroma block.
inline BlockRef chromaNeighbour(const MbContext& m, int x, int y)
{
    BlockRef r = lumaNeighbour(m,
                               x < 0    ? -1
                               : x >= 8 ? 16
                                        : x * 2,
                               y < 0    ? -1
                               : y >= 8 ? 16
                                        : y * 2);
    if (!r.mb)
        return r;
    int lx = (r.blk & 3) * 4, ly = (r.blk >> 2) * 4; // luma position of the found 4x4 block
    return {r.mb, (ly / 8) * 2 + (lx / 8)};
}

} // namespace h264
