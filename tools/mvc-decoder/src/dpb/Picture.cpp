/*
 * Lays out sample planes and motion records in memory and fills the borders around the samples.
 * Picture::allocate() puts the records and three planes into one buffer, while Plane::allocate()
 * gives a plane storage of its own. Both size a plane with bytes() and set its pointers with
 * place(), so these two must agree on stride and border.
 */
#include "dpb/Picture.h"

#include <cstring>
#include <memory>

namespace h264 {

namespace {

// Rows start on 32-byte boundaries so that loops over a row vectorise well.
int planeStride(int w, int borderSamples) { return (w + 2 * borderSamples + 31) & ~31; }

} // namespace

size_t Plane::bytes(int w, int h, int borderSamples)
{
    return size_t(planeStride(w, borderSamples)) * size_t(h + 2 * borderSamples);
}

void Plane::allocate(int w, int h, int borderSamples)
{
    // The 32 spare bytes leave room to move the base up to the next 32-byte boundary.
    size_t need = bytes(w, h, borderSamples) + 32;
    if (storage.size() != need)
        storage.assign(need, 0);
    uint8_t* base = storage.data();
    size_t misalign = reinterpret_cast<uintptr_t>(base) & 31;
    place(base + (misalign ? 32 - misalign : 0), w, h, borderSamples);
}

void Plane::place(uint8_t* base, int w, int h, int borderSamples)
{
    stride = planeStride(w, borderSamples);
    width = w;
    height = h;
    border = borderSamples;
    origin = base + ptrdiff_t(borderSamples) * stride + borderSamples;
}

void Plane::fill(uint8_t value)
{
    for (int y = -border; y < height + border; ++y)
        std::memset(row(y) - border, value, size_t(width + 2 * border));
}

void Plane::extendBorders() { extendRows(0, height, true, true); }

void Plane::extendRows(int y0, int y1, bool top, bool bottom)
{
    for (int y = y0; y < y1; ++y) {
        uint8_t* r = row(y);
        std::memset(r - border, r[0], size_t(border));
        std::memset(r + width, r[width - 1], size_t(border));
    }
    // Whole rows are copied, side borders included, which fills the corners too. Rows 0 and height
    // - 1 must therefore have their sides extended, here or by an earlier call, before top or
    // bottom is asked for.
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
    const size_t mbs = size_t(wMbs) * size_t(hMbs);
    // Each part is rounded up to 64 bytes so that the next one starts aligned: MbMotion needs 64,
    // place() needs 32. For 120x68 macroblocks the records take 8160 * 192 = 1566720 bytes and
    // luma 1984 * 1152 = 2285568.
    auto line = [](size_t n) { return (n + 63) & ~size_t(63); };
    const size_t motionBytes = line(mbs * sizeof(MbMotion));
    const size_t lumaBytes = line(Plane::bytes(wMbs * 16, hMbs * 16, 32));
    const size_t chromaBytes = line(Plane::bytes(wMbs * 8, hMbs * 8, 16));
    const size_t need = motionBytes + lumaBytes + 2 * chromaBytes + 64;
    if (memory.size() != need) {
        decltype(memory)().swap(memory); // a new size starts from zeroed memory
        memory.resize(need);
    }
    uint8_t* base = memory.data();
    const size_t misalign = reinterpret_cast<uintptr_t>(base) & 63;
    base += misalign ? 64 - misalign : 0;
    MbMotion* records = reinterpret_cast<MbMotion*>(base);
    std::uninitialized_default_construct_n(records, mbs);
    motion = std::span<MbMotion>(records, mbs);
    luma.place(base + motionBytes, wMbs * 16, hMbs * 16, 32);
    cb.place(base + motionBytes + lumaBytes, wMbs * 8, hMbs * 8, 16);
    cr.place(base + motionBytes + lumaBytes + chromaBytes, wMbs * 8, hMbs * 8, 16);
    // Until its macroblock is decoded, a record reads as intra: no references, zero colocated
    // vectors.
    storeIntraMotion();
}

} // namespace h264
