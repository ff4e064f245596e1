#include "dpb/Picture.h"

#include <cstring>

namespace h264 {

void Plane::allocate(int w, int h, int borderSamples)
{
    // Rows start on 32-byte boundaries relative to the buffer so that loops over a row vectorise well.
    int s = (w + 2 * borderSamples + 31) & ~31;
    size_t need = size_t(s) * size_t(h + 2 * borderSamples) + 32;
    if (storage.size() != need)
        storage.assign(need, 0);
    uint8_t* base = storage.data();
    size_t misalign = reinterpret_cast<uintptr_t>(base) & 31;
    base += misalign ? 32 - misalign : 0;
    stride = s;
    width = w;
    height = h;
    border = borderSamples;
    origin = base + ptrdiff_t(borderSamples) * s + borderSamples;
}

void Plane::extendBorders() { extendRows(0, height, true, true); }

void Plane::extendRows(int y0, int y1, bool top, bool bottom)
{
    for (int y = y0; y < y1; ++y) {
        uint8_t* r = row(y);
        std::memset(r - border, r[0], size_t(border));
        std::memset(r + width, r[width - 1], size_t(border));
    }
    const uint8_t* first = row(0) - border;
    const uint8_t* last = row(height - 1) - border;
    for (int y = 1; y <= border; ++y) {
        if (top)
            std::memcpy(row(-y) - border, first, size_t(width + 2 * border));
        if (bottom)
            std::memcpy(row(height - 1 + y) - border, last, size_t(width + 2 * border));
    }
}

void Picture::allocate(int wMbs, int hMbs)
{
    widthMbs = wMbs;
    heightMbs = hMbs;
    luma.allocate(wMbs * 16, hMbs * 16, 32);
    cb.allocate(wMbs * 8, hMbs * 8, 16);
    cr.allocate(wMbs * 8, hMbs * 8, 16);
    motion.resize(size_t(wMbs) * size_t(hMbs));
    storeIntraMotion();
}

} // namespace h264
