// Deblocking filter (8.7) over a whole decoded picture.
#pragma once

#include "dpb/Picture.h"
#include "macroblock/Macroblock.h"

#include <vector>

namespace h264 {

// The filter controls of one slice, indexed by MbRecord::sliceNum.
struct SliceFilterParams {
    uint8_t disableIdc = 0;                 // disable_deblocking_filter_idc
    int8_t alphaC0Offset = 0;               // FilterOffsetA
    int8_t betaOffset = 0;                  // FilterOffsetB
    int8_t chromaQpIndexOffset[2] = {0, 0}; // the PPS offsets for Cb and Cr (for the I_PCM qp rule)
};

// Filters every macroblock edge of `pic` (macroblocks in raster order, luma then chroma,
// vertical edges then horizontal per macroblock, as 8.7 orders them). `mbs` are the picture's
// records (qp, qpc, kind, transform8x8, totalCoeff, sliceNum); motion comes from pic's store.
void deblockPicture(Picture& pic, const MbRecord* mbs, const std::vector<SliceFilterParams>& slices);

// The same for macroblock rows [firstRow, endRow) only, for filtering while the picture is
// being decoded: rows must be filtered in order, and a row only once the row below it is
// decoded (its intra prediction reads the unfiltered samples above it) and the macroblocks
// of both rows are final.
void deblockRows(Picture& pic, const MbRecord* mbs, const std::vector<SliceFilterParams>& slices,
                 int firstRow, int endRow);

// 8.7.2.1: the bS of every edge segment of macroblock (mbX, mbY) as deblockPicture() uses it:
// bs[0] vertical edges, bs[1] horizontal ones, [edge in 4-sample steps][segment]. Edges that
// are not filtered hold 0. For tests and analysis.
void boundaryStrengths(const Picture& pic, const MbRecord* mbs,
                       const std::vector<SliceFilterParams>& slices, int mbX, int mbY,
                       uint8_t bs[2][4][4]);

} // namespace h264
