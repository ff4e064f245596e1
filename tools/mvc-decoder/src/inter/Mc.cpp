/*
 * Builds a temporary copy of the reference area a block's filter reads, filling positions outside
 * the picture from its nearest edge sample, then runs the ordinary kernel on that copy.
 */
#include "inter/Mc.h"

#include <algorithm>

namespace h264::mc {

namespace {

// Fits the widest row copied: 16 + 5 + kOverread = 29 samples.
constexpr int kEmuStride = 32;

// Rows [y, y + rows) and columns [x, x + cols) of the plane into buf, every position clamped
// into the picture (8-228, 8-229 and 8-230, 8-231).
void copyClamped(const Plane& p, int x, int y, int cols, int rows, uint8_t* buf)
{
    for (int r = 0; r < rows; ++r) {
        const uint8_t* row = p.row(std::clamp(y + r, 0, p.height - 1));
        for (int c = 0; c < cols; ++c)
            buf[r * kEmuStride + c] = row[std::clamp(x + c, 0, p.width - 1)];
    }
}

} // namespace

void lumaFromEdges(const McDsp::LumaFn* fns, const Plane& p, int x, int y, int w, int h, int frac,
                   uint8_t* dst, ptrdiff_t ds)
{
    alignas(32) uint8_t emu[(16 + 5) * kEmuStride];
    // The copy starts 2 samples left of and above the block, so the kernel's source is row 2,
    // column 2.
    copyClamped(p, x - 2, y - 2, w + 5 + kOverread, h + 5, emu);
    fns[frac](dst, ds, emu + 2 * kEmuStride + 2, kEmuStride, h);
}

void chromaFromEdges(McDsp::ChromaFn fn, const Plane& cb, const Plane& cr, int x, int y, int w,
                     int h, Mv mv, uint8_t* dCb, uint8_t* dCr, ptrdiff_t ds)
{
    alignas(32) uint8_t emu[2][(8 + 1) * kEmuStride];
    // Bilinear filtering needs one more column and row.
    copyClamped(cb, x, y, w + 1 + kOverread, h + 1, emu[0]);
    copyClamped(cr, x, y, w + 1 + kOverread, h + 1, emu[1]);
    fn(dCb, dCr, ds, emu[0], emu[1], kEmuStride, h, mv.x & 7, mv.y & 7);
}

} // namespace h264::mc
