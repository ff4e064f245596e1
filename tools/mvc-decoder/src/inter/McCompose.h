// Composition of the sixteen luma positions of Table 8-12 from half-sample kernels, shared
// by the kernel sets of every instruction set. Ops provides, for block width W:
//   copy<W>, halfH<W> (b), halfV<W> (h), halfHV<W> (j), avg2<W> (rounded average).
// Include it after any target pragma so that the instantiations carry that target; it
// includes no standard header on purpose (see McDspAvx2.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace h264::mc {

template <class Ops, int W, int F>
void lumaCompose(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h)
{
    constexpr int fx = F & 3, fy = F >> 2;
    constexpr int kTmp = 16;
    alignas(32) uint8_t t0[16 * kTmp];
    alignas(32) uint8_t t1[16 * kTmp];
    if constexpr (fx == 0 && fy == 0) {
        Ops::template copy<W>(dst, ds, src, ss, h);
    } else if constexpr (fy == 0) {
        if constexpr (fx == 2) {
            Ops::template halfH<W>(dst, ds, src, ss, h);
        } else {
            Ops::template halfH<W>(t0, kTmp, src, ss, h);
            Ops::template avg2<W>(dst, ds, t0, kTmp, src + (fx == 3 ? 1 : 0), ss, h); // a, c
        }
    } else if constexpr (fx == 0) {
        if constexpr (fy == 2) {
            Ops::template halfV<W>(dst, ds, src, ss, h);
        } else {
            Ops::template halfV<W>(t0, kTmp, src, ss, h);
            Ops::template avg2<W>(dst, ds, t0, kTmp, src + (fy == 3 ? ss : 0), ss, h); // d, n
        }
    } else if constexpr (fx == 2 && fy == 2) {
        Ops::template halfHV<W>(dst, ds, src, ss, h); // j
    } else if constexpr (fx == 2) {
        Ops::template halfHV<W>(t0, kTmp, src, ss, h);
        Ops::template halfH<W>(t1, kTmp, src + (fy == 3 ? ss : 0), ss, h); // b or s
        Ops::template avg2<W>(dst, ds, t0, kTmp, t1, kTmp, h);             // f, q
    } else if constexpr (fy == 2) {
        Ops::template halfHV<W>(t0, kTmp, src, ss, h);
        Ops::template halfV<W>(t1, kTmp, src + (fx == 3 ? 1 : 0), ss, h); // h or m
        Ops::template avg2<W>(dst, ds, t0, kTmp, t1, kTmp, h);            // i, k
    } else {
        // e, g, p, r: average of b/s and h/m
        Ops::template halfH<W>(t0, kTmp, src + (fy == 3 ? ss : 0), ss, h);
        Ops::template halfV<W>(t1, kTmp, src + (fx == 3 ? 1 : 0), ss, h);
        Ops::template avg2<W>(dst, ds, t0, kTmp, t1, kTmp, h);
    }
}

template <class Ops, int W, int... F>
void fillLumaRow(void (**row)(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int))
{
    ((row[F] = &lumaCompose<Ops, W, F>), ...);
}

template <class Ops, int W>
void fillLuma(void (**row)(uint8_t*, ptrdiff_t, const uint8_t*, ptrdiff_t, int))
{
    fillLumaRow<Ops, W, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>(row);
}

} // namespace h264::mc
