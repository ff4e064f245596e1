// Intra sample prediction (8.3.1.2, 8.3.2.2, 8.3.3, 8.3.4) straight into the picture: the
// neighbouring samples are read around dst (already constructed, not yet deblocked).
#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

// Which neighbouring samples may be used (after the availability and constrained_intra_pred
// rules): left column, row above, the sample above-left, and the row above-right.
struct IntraAvail {
    bool left = false;
    bool top = false;
    bool topLeft = false;
    bool topRight = false;
};

// Each throws CorruptData when the mode needs samples that are not available (a conforming
// stream never asks for them).
void predictIntra4x4(uint8_t* dst, ptrdiff_t stride, int mode, IntraAvail av);
// Includes the reference sample filtering of 8.3.2.2.1.
void predictIntra8x8(uint8_t* dst, ptrdiff_t stride, int mode, IntraAvail av);

// 8.3.2.2.1 on the samples around the 8x8 block at dst (p[8..15,-1] substituted from p[7,-1]
// without the top right): top[0..16] gets p'[x,-1] and left[0..8] p'[-1,y] from x, y = -1, 128
// where a side is unavailable. Portable, and SSE2 (x86-64, which always has it).
void filterIntra8x8RefsC(const uint8_t* dst, ptrdiff_t stride, IntraAvail av, int16_t* top,
                         int16_t* left);
#if defined(__x86_64__)
void filterIntra8x8RefsSse2(const uint8_t* dst, ptrdiff_t stride, IntraAvail av, int16_t* top,
                            int16_t* left);
#endif
void predictIntra16x16(uint8_t* dst, ptrdiff_t stride, int mode, IntraAvail av);
// One 8x8 chroma block of 4:2:0 (intra_chroma_pred_mode: 0 DC, 1 horizontal, 2 vertical, 3 plane).
void predictIntraChroma(uint8_t* dst, ptrdiff_t stride, int mode, IntraAvail av);

} // namespace h264
