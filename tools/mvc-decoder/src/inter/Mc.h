// Prediction of one block from one reference picture (8.4.2.2): positions from the motion
// vector, reference samples outside the picture taken from its nearest edge sample.
#pragma once

#include "dpb/Picture.h"
#include "inter/McDsp.h"

namespace h264 {

namespace mc {

constexpr int kOverread = 8; // samples a vector kernel may read past what the filter needs

// The same predictions through an edge-emulated copy of the reference samples, for blocks
// whose filter reads beyond the picture's border (rare: kept out of line).
void lumaFromEdges(const McDsp::LumaFn* fns, const Plane& p, int x, int y, int w, int h, int frac,
                   uint8_t* dst, ptrdiff_t ds);
void chromaFromEdges(McDsp::ChromaFn fn, const Plane& cb, const Plane& cr, int x, int y, int w,
                     int h, Mv mv, uint8_t* dCb, uint8_t* dCr, ptrdiff_t ds);

} // namespace mc

// The luma prediction of the w x h block at luma position (px, py) moved by mv (quarter samples);
// with `average` averaged into what dst holds (McDsp::lumaAvg).
inline void predictLumaBlock(const McDsp& d, const Plane& p, int px, int py, int w, int h, Mv mv,
                             uint8_t* dst, ptrdiff_t ds, bool average = false)
{
    const int x = px + (mv.x >> 2), y = py + (mv.y >> 2);
    const int frac = (mv.y & 3) * 4 + (mv.x & 3);
    const McDsp::LumaFn* fns = (average ? d.lumaAvg : d.luma)[lumaWidthIndex(w)];
    // The 6-tap filter reads 2 samples before and 3 after the block (plus the kernels' overread).
    if (x - 2 < -p.border || y - 2 < -p.border || x + w + 3 + mc::kOverread > p.width + p.border
        || y + h + 3 > p.height + p.border) [[unlikely]] {
        mc::lumaFromEdges(fns, p, x, y, w, h, frac, dst, ds);
        return;
    }
    fns[frac](dst, ds, p.row(y) + x, p.stride, h);
}

// The chroma prediction of the w x h block of both chroma planes at chroma position (px, py);
// mv in quarter luma samples (eighth chroma samples in 4:2:0). Both planes share a stride,
// as do both destinations. With `average` averaged into the destinations (McDsp::chromaAvg).
inline void predictChromaBlocks(const McDsp& d, const Plane& cb, const Plane& cr, int px, int py,
                                int w, int h, Mv mv, uint8_t* dCb, uint8_t* dCr, ptrdiff_t ds,
                                bool average = false)
{
    const int x = px + (mv.x >> 3), y = py + (mv.y >> 3);
    const McDsp::ChromaFn fn = (average ? d.chromaAvg : d.chroma)[chromaWidthIndex(w)];
    if (x < -cb.border || y < -cb.border || x + w + 1 + mc::kOverread > cb.width + cb.border
        || y + h + 1 > cb.height + cb.border) [[unlikely]] {
        mc::chromaFromEdges(fn, cb, cr, x, y, w, h, mv, dCb, dCr, ds);
        return;
    }
    const ptrdiff_t at = ptrdiff_t(y) * cb.stride + x;
    fn(dCb, dCr, ds, cb.origin + at, cr.origin + at, cb.stride, h, mv.x & 7, mv.y & 7);
}

// The luma and chroma prediction of the 16x16 macroblock at luma position (px, py) from one
// reference: one kernel call for a full-sample vector whose blocks lie inside the planes and
// their borders, else predictLumaBlock and predictChromaBlocks.
inline void predictMbBlocks(const McDsp& d, const Plane& luma, const Plane& cb, const Plane& cr,
                            int px, int py, Mv mv, uint8_t* dY, ptrdiff_t sY, uint8_t* dCb,
                            uint8_t* dCr, ptrdiff_t sC, bool average = false)
{
    const int x = px + (mv.x >> 2), y = py + (mv.y >> 2);
    // A copy reads the block's samples only. The chroma planes and their borders are half the
    // luma plane's (4:2:0), so chroma blocks at (x / 2, y / 2) are inside whenever luma is.
    const int xRoom = luma.width + 2 * luma.border - 16, yRoom = luma.height + 2 * luma.border - 16;
    if (((mv.x | mv.y) & 7) == 0 && unsigned(x + luma.border) <= unsigned(xRoom)
        && unsigned(y + luma.border) <= unsigned(yRoom) && xRoom >= 0 && yRoom >= 0) [[likely]] {
        const ptrdiff_t at = ptrdiff_t(y >> 1) * cb.stride + (x >> 1);
        d.copyMb[average](dY, sY, luma.row(y) + x, luma.stride, dCb, dCr, sC, cb.origin + at,
                          cr.origin + at, cb.stride);
        return;
    }
    predictLumaBlock(d, luma, px, py, 16, 16, mv, dY, sY, average);
    predictChromaBlocks(d, cb, cr, px >> 1, py >> 1, 8, 8, mv, dCb, dCr, sC, average);
}

} // namespace h264
