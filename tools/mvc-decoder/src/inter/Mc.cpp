#include "inter/Mc.h"

#include <algorithm>

namespace h264 {

namespace {

constexpr int kEmuStride = 32;
constexpr int kOverread = 8; // samples a vector kernel may read past what the filter needs

} // namespace

void predictLumaBlock(const McDsp& d, const Plane& p, int px, int py, int w, int h, Mv mv,
                      uint8_t* dst, ptrdiff_t ds)
{
    const int x = px + (mv.x >> 2), y = py + (mv.y >> 2);
    const int frac = (mv.y & 3) * 4 + (mv.x & 3);
    const uint8_t* src;
    ptrdiff_t ss = p.stride;
    alignas(32) uint8_t emu[(16 + 5) * kEmuStride];
    if (x - 2 < -p.border || y - 2 < -p.border || x + w + 3 + kOverread > p.width + p.border
        || y + h + 3 > p.height + p.border) {
        // 8-228, 8-229: every reference sample position is clamped into the picture.
        for (int r = 0; r < h + 5; ++r) {
            const uint8_t* row = p.row(std::clamp(y - 2 + r, 0, p.height - 1));
            for (int c = 0; c < w + 5 + kOverread; ++c)
                emu[r * kEmuStride + c] = row[std::clamp(x - 2 + c, 0, p.width - 1)];
        }
        src = emu + 2 * kEmuStride + 2;
        ss = kEmuStride;
    } else {
        src = p.row(y) + x;
    }
    d.luma[lumaWidthIndex(w)][frac](dst, ds, src, ss, h);
}

void predictChromaBlock(const McDsp& d, const Plane& p, int px, int py, int w, int h, Mv mv,
                        uint8_t* dst, ptrdiff_t ds)
{
    const int x = px + (mv.x >> 3), y = py + (mv.y >> 3);
    const uint8_t* src;
    ptrdiff_t ss = p.stride;
    alignas(32) uint8_t emu[(8 + 1) * kEmuStride];
    if (x < -p.border || y < -p.border || x + w + 1 + kOverread > p.width + p.border
        || y + h + 1 > p.height + p.border) {
        for (int r = 0; r < h + 1; ++r) {
            const uint8_t* row = p.row(std::clamp(y + r, 0, p.height - 1));
            for (int c = 0; c < w + 1 + kOverread; ++c)
                emu[r * kEmuStride + c] = row[std::clamp(x + c, 0, p.width - 1)];
        }
        src = emu;
        ss = kEmuStride;
    } else {
        src = p.row(y) + x;
    }
    d.chroma[chromaWidthIndex(w)](dst, ds, src, ss, h, mv.x & 7, mv.y & 7);
}

} // namespace h264
