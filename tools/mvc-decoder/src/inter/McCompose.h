// Composition of the sixteen luma positions of Table 8-12 from half-sample kernels, shared
// by the kernel sets of every instruction set. Ops provides, for block width W:
//   copy<W, Avg>, halfH<W, Avg> (b), halfV<W, Avg> (h), halfHV<W, Avg> (j), avg2<W, Avg>
// (rounded average); with Avg the result is averaged into what dst holds (default
// bi-prediction), which only the last step of each position does.
// Include it after any target pragma so that the instantiations carry that target; the
// headers it includes must already be included before that pragma (every kernel file includes
// McDsp.h first), so that no inline function of theirs is compiled for the target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "inter/McDsp.h"

namespace h264::mc {

template <class Ops, int W, int F, bool Avg>
void lumaCompose(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h)
{
    constexpr int fx = F & 3, fy = F >> 2;
    constexpr int kTmp = 16;
    alignas(32) uint8_t t0[16 * kTmp];
    alignas(32) uint8_t t1[16 * kTmp];
    if constexpr (fx == 0 && fy == 0) {
        Ops::template copy<W, Avg>(dst, ds, src, ss, h);
    } else if constexpr (fy == 0) {
        if constexpr (fx == 2) {
            Ops::template halfH<W, Avg>(dst, ds, src, ss, h);
        } else {
            Ops::template halfH<W>(t0, kTmp, src, ss, h);
            Ops::template avg2<W, Avg>(dst, ds, t0, kTmp, src + (fx == 3 ? 1 : 0), ss, h); // a, c
        }
    } else if constexpr (fx == 0) {
        if constexpr (fy == 2) {
            Ops::template halfV<W, Avg>(dst, ds, src, ss, h);
        } else {
            Ops::template halfV<W>(t0, kTmp, src, ss, h);
            Ops::template avg2<W, Avg>(dst, ds, t0, kTmp, src + (fy == 3 ? ss : 0), ss, h); // d, n
        }
    } else if constexpr (fx == 2 && fy == 2) {
        Ops::template halfHV<W, Avg>(dst, ds, src, ss, h); // j
    } else if constexpr (fx == 2) {
        Ops::template halfHV<W>(t0, kTmp, src, ss, h);
        Ops::template halfH<W>(t1, kTmp, src + (fy == 3 ? ss : 0), ss, h); // b or s
        Ops::template avg2<W, Avg>(dst, ds, t0, kTmp, t1, kTmp, h);        // f, q
    } else if constexpr (fy == 2) {
        Ops::template halfHV<W>(t0, kTmp, src, ss, h);
        Ops::template halfV<W>(t1, kTmp, src + (fx == 3 ? 1 : 0), ss, h); // h or m
        Ops::template avg2<W, Avg>(dst, ds, t0, kTmp, t1, kTmp, h);       // i, k
    } else {
        // e, g, p, r: average of b/s and h/m
        Ops::template halfH<W>(t0, kTmp, src + (fy == 3 ? ss : 0), ss, h);
        Ops::template halfV<W>(t1, kTmp, src + (fx == 3 ? 1 : 0), ss, h);
        Ops::template avg2<W, Avg>(dst, ds, t0, kTmp, t1, kTmp, h);
    }
}

template <class Ops, int W, bool Avg, int... F>
void fillLumaRow(McDsp::LumaFn* row)
{
    ((row[F] = &lumaCompose<Ops, W, F, Avg>), ...);
}

template <class Ops, int W, bool Avg>
void fillLuma(McDsp::LumaFn* row)
{
    fillLumaRow<Ops, W, Avg, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>(row);
}

// Both tables (written and averaged) for the three widths.
template <class Ops>
void fillLumaSets(McDsp& d)
{
    fillLuma<Ops, 4, false>(d.luma[0]);
    fillLuma<Ops, 8, false>(d.luma[1]);
    fillLuma<Ops, 16, false>(d.luma[2]);
    fillLuma<Ops, 4, true>(d.lumaAvg[0]);
    fillLuma<Ops, 8, true>(d.lumaAvg[1]);
    fillLuma<Ops, 16, true>(d.lumaAvg[2]);
}

template <McDsp::ChromaFn W2, McDsp::ChromaFn W4, McDsp::ChromaFn W8>
void fillChroma(McDsp::ChromaFn* row)
{
    row[0] = W2;
    row[1] = W4;
    row[2] = W8;
}

} // namespace h264::mc
