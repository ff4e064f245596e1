// SSSE3 kernels: the horizontal 6-tap filter as three byte-pair multiply-adds.
#include "inter/McDspX86.h"

#if MVCDEC_X86

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif

#include <tmmintrin.h>

#include "inter/McSse2Ops.h"

namespace h264 {

namespace {

// Eight horizontal half-sample sums b1 of src[0..7] (reads src[-2 .. 13]); each pair product
// stays far from the 16-bit saturation of pmaddubsw.
inline __m128i hTap8Ssse3(const uint8_t* src)
{
    // Byte k of s is column k - 2, so one load serves the six taps of eight outputs.
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src - 2));
    // Each shuffle builds, for output x, the pair of neighbouring samples two taps need: columns x
    // - 2 and x - 1 here, then x and x + 1, then x + 2 and x + 3.
    const __m128i p01 = _mm_shuffle_epi8(
        s, _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8));
    const __m128i p23 = _mm_shuffle_epi8(
        s, _mm_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10));
    const __m128i p45 = _mm_shuffle_epi8(
        s, _mm_setr_epi8(4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12));
    // The samples must be the first operand, which the instruction reads as unsigned, and the taps
    // the second, which it reads as signed. The full sum lies between -2550 and 10710, so the
    // plain 16-bit adds cannot wrap.
    const __m128i v = _mm_add_epi16(
        _mm_maddubs_epi16(p01,
                          _mm_setr_epi8(1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5)),
        _mm_maddubs_epi16(p23, _mm_set1_epi8(20)));
    return _mm_add_epi16(v, _mm_maddubs_epi16(p45, _mm_setr_epi8(-5, 1, -5, 1, -5, 1, -5, 1, -5, 1,
                                                                 -5, 1, -5, 1, -5, 1)));
}

// Hides just the horizontal filter; copy, halfV, halfHV and avg2 remain those of Sse2Ops.
struct Ssse3Ops : Sse2Ops {
    template <int W, bool Avg = false>
    static void halfH(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int h)
    {
        for (int y = 0; y < h; ++y, d += ds, s += ss) {
            if constexpr (W == 16) {
                const __m128i lo = round5(hTap8Ssse3(s)), hi = round5(hTap8Ssse3(s + 8));
                put<W, Avg>(d, _mm_packus_epi16(lo, hi));
            } else {
                // Eight outputs are computed for width 4 as well, and put keeps the low W bytes.
                const __m128i v = round5(hTap8Ssse3(s));
                put<W, Avg>(d, _mm_packus_epi16(v, v));
            }
        }
    }
};

// 8-266 as two byte-pair multiply-adds per row: (A, B) on the row, (C, D) on the next;
// each pair sum is at most 64 * 255, far from the 16-bit saturation. Both planes in one pass.
template <int W, bool Avg>
void chromaSsse3(uint8_t* dCb, uint8_t* dCr, ptrdiff_t ds, const uint8_t* sCb, const uint8_t* sCr,
                 ptrdiff_t ss, int h, int fx, int fy)
{
    // Besides being faster, the copy reads neither the column to the right nor the row below. It
    // takes two rows per step, so h must be even.
    if ((fx | fy) == 0) {
        // whole-sample vectors are common
        Sse2Ops::copy<W, Avg>(dCb, ds, sCb, ss, h);
        Sse2Ops::copy<W, Avg>(dCr, ds, sCr, ss, h);
        return;
    }
    // With fx = fy = 4 the four weights are 16 each: samples 10, 20, 30 and 40 give 1600, and
    // (1600 + 32) >> 6 = 25.
    const int a = (8 - fx) * (8 - fy), b = fx * (8 - fy), c = (8 - fx) * fy, e = fx * fy;
    // Two weights are packed in each 16-bit lane, the low byte for sample x and the high byte for
    // x + 1, in the order the unpack below gives the samples.
    const __m128i ab = _mm_set1_epi16(int16_t(a | (b << 8)));
    const __m128i ce = _mm_set1_epi16(int16_t(c | (e << 8)));
    const __m128i round = _mm_set1_epi16(32);
    if constexpr (W <= 4) {
        // The pairs of both planes share one register: Cb's W lanes, then Cr's.
        auto pairs = [](const uint8_t* p) {
            return _mm_unpacklo_epi8(loadW<W>(p), loadW<W>(p + 1));
        };
        auto both = [&](const uint8_t* cb, const uint8_t* cr) {
            // One plane's pairs take 2 * W bytes, 8 for width 4 and 4 for width 2, so the unpack
            // size has to follow W to place Cr directly behind Cb.
            return W == 4 ? _mm_unpacklo_epi64(pairs(cb), pairs(cr))
                          : _mm_unpacklo_epi32(pairs(cb), pairs(cr));
        };
        __m128i top = both(sCb, sCr);
        for (int y = 0; y < h; ++y, dCb += ds, dCr += ds) {
            sCb += ss;
            sCr += ss;
            const __m128i bottom = both(sCb, sCr);
            __m128i v = _mm_add_epi16(_mm_maddubs_epi16(top, ab), _mm_maddubs_epi16(bottom, ce));
            v = _mm_srli_epi16(_mm_add_epi16(v, round), 6);
            // After the pack, bytes 0 to W - 1 are Cb and the next W are Cr, which is why the Cr
            // store shifts right by W bytes.
            v = _mm_packus_epi16(v, v);
            put<W, Avg>(dCb, v);
            put<W, Avg>(dCr, _mm_srli_si128(v, W));
            top = bottom;
        }
        return;
    }
    // At width 8 the pairs of one plane fill a register, so the planes are filtered separately and
    // meet again in the final pack, Cb low and Cr high.
    auto pairs = [](const uint8_t* p) { return _mm_unpacklo_epi8(load8(p), load8(p + 1)); };
    __m128i top[2] = {pairs(sCb), pairs(sCr)};
    for (int y = 0; y < h; ++y, dCb += ds, dCr += ds) {
        sCb += ss;
        sCr += ss;
        const __m128i bottom[2] = {pairs(sCb), pairs(sCr)};
        __m128i v0 = _mm_add_epi16(_mm_maddubs_epi16(top[0], ab), _mm_maddubs_epi16(bottom[0], ce));
        __m128i v1 = _mm_add_epi16(_mm_maddubs_epi16(top[1], ab), _mm_maddubs_epi16(bottom[1], ce));
        v0 = _mm_srli_epi16(_mm_add_epi16(v0, round), 6);
        v1 = _mm_srli_epi16(_mm_add_epi16(v1, round), 6);
        const __m128i both = _mm_packus_epi16(v0, v1);
        put<W, Avg>(dCb, both);
        put<W, Avg>(dCr, _mm_unpackhi_epi64(both, both));
        // Keeps the lower rows as the next upper rows, so no row is loaded or paired twice.
        top[0] = bottom[0];
        top[1] = bottom[1];
    }
}

} // namespace

void addSsse3Kernels(McDsp& d)
{
    // The kernels are listed by width 2, 4, 8, the order of the chroma slots. They share one
    // function type, so the compiler would accept them in a wrong order.
    mc::fillChroma<chromaSsse3<2, false>, chromaSsse3<4, false>, chromaSsse3<8, false>>(d.chroma);
    mc::fillChroma<chromaSsse3<2, true>, chromaSsse3<4, true>, chromaSsse3<8, true>>(d.chromaAvg);
    mc::fillLumaSets<Ssse3Ops>(d);
}

} // namespace h264

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
