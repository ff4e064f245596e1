// AVX2 kernels: a whole row of a 16-wide luma block, or of an 8-wide chroma block of both planes,
// in one register of 16-bit lanes.
#include "inter/McDspX86.h"

#if MVCDEC_X86

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include <immintrin.h>

#include "inter/McSse2Ops.h"

namespace h264 {

namespace {

// Supplies AVX2 versions of the 16-wide luma filters and of the 8-wide chroma predictor. Avx2Ops
// overrides the half-sample filters for width 16 and hands other widths to Sse2Ops, from which it
// also inherits the plain copy and the two-source average. Samples are widened to 16-bit lanes,
// filtered, rounded, and packed back to bytes by storePacked, which writes or averages.
// addAvx2Kernels touches just these table slots, so the rest of the table must be filled
// separately.
inline __m256i widen16(const uint8_t* p)
{
    // The conversion runs across both 128-bit halves, so lane k is p[k]; an unpack would work
    // inside each half and leave the columns out of order.
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline __m256i tap6x16(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f)
{
    // Multiplies by 5 and 20 with shifts and adds. For six samples of 100, t = 4 * 200 - 200 = 600
    // and the result is 200 + 600 + 2400 = 3200, which is 32 * 100.
    const __m256i t = _mm256_sub_epi16(_mm256_slli_epi16(_mm256_add_epi16(c, d), 2),
                                       _mm256_add_epi16(b, e));
    return _mm256_add_epi16(_mm256_add_epi16(a, f), _mm256_add_epi16(t, _mm256_slli_epi16(t, 2)));
}

// Packs 16 lanes of 16 bits to 16 bytes with unsigned saturation (Clip1), in order, and writes
// them (or with Avg their rounded average with the bytes at d).
template <bool Avg>
inline void storePacked(uint8_t* d, __m256i v)
{
    // The pack works inside each 128-bit half and yields the quadwords L L H H; 0xD8 picks 0, 2,
    // 1, 3, so the low 128 bits become L H, the 16 bytes in column order.
    const __m256i p = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8);
    put<16, Avg>(d, _mm256_castsi256_si128(p));
}

// The shift is arithmetic because sums can be negative: -2550 gives -80 here, and the unsigned
// pack in storePacked then clamps it to 0.
inline __m256i round5x16(__m256i v)
{
    return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(16)), 5);
}

struct Avx2Ops : Sse2Ops {
    template <int W, bool Avg = false>
    static void halfH(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int h)
    {
        // The qualified call matters: a bare halfH would name this function again and recurse.
        if constexpr (W != 16) {
            Sse2Ops::halfH<W, Avg>(d, ds, s, ss, h);
        } else {
            for (int y = 0; y < h; ++y, d += ds, s += ss)
                storePacked<Avg>(
                    d, round5x16(tap6x16(widen16(s - 2), widen16(s - 1), widen16(s), widen16(s + 1),
                                         widen16(s + 2), widen16(s + 3))));
        }
    }

    template <int W, bool Avg = false>
    static void halfV(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int h)
    {
        if constexpr (W != 16) {
            Sse2Ops::halfV<W, Avg>(d, ds, s, ss, h);
        } else {
            // Primes rows -2 to 2, so the loop loads one new row, y + 3, per output row.
            __m256i r0 = widen16(s - 2 * ss), r1 = widen16(s - ss), r2 = widen16(s),
                    r3 = widen16(s + ss), r4 = widen16(s + 2 * ss);
            for (int y = 0; y < h; ++y, d += ds, s += ss) {
                const __m256i r5 = widen16(s + 3 * ss);
                storePacked<Avg>(d, round5x16(tap6x16(r0, r1, r2, r3, r4, r5)));
                // The rows move up oldest first; in the reverse order r5 would spread into all of
                // them.
                r0 = r1;
                r1 = r2;
                r2 = r3;
                r3 = r4;
                r4 = r5;
            }
        }
    }

    template <int W, bool Avg = false>
    static void halfHV(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int h)
    {
        if constexpr (W != 16) {
            Sse2Ops::halfHV<W, Avg>(d, ds, s, ss, h);
        } else {
            // mid[k] holds column k - 2 of the unrounded vertical sums. The six loads below start
            // at mid[0] to mid[5], so they use entries 0 to 20.
            alignas(32) int16_t mid[32];
            // The taps 1, -5, 20, 20, -5, 1 are split into three pairs for the multiply-add, which
            // sums into 32 bits. That width is needed: a vertical sum can reach 10710, and 20
            // times that is far beyond 16 bits.
            const __m256i c01 = _mm256_setr_epi16(1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5,
                                                  1, -5);
            const __m256i c23 = _mm256_set1_epi16(20);
            const __m256i c45 = _mm256_setr_epi16(-5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1,
                                                  -5, 1);
            const __m256i round = _mm256_set1_epi32(512);
            for (int y = 0; y < h; ++y, d += ds, s += ss) {
                // columns -2 .. 13, then 6 .. 21 (the overlap is written twice with the same values)
                _mm256_store_si256(reinterpret_cast<__m256i*>(mid),
                                   tap6x16(widen16(s - 2 * ss - 2), widen16(s - ss - 2),
                                           widen16(s - 2), widen16(s + ss - 2),
                                           widen16(s + 2 * ss - 2), widen16(s + 3 * ss - 2)));
                // This store is unaligned because mid + 8 lies 16 bytes past a 32-byte boundary.
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(mid + 8),
                                    tap6x16(widen16(s - 2 * ss + 6), widen16(s - ss + 6),
                                            widen16(s + 6), widen16(s + ss + 6),
                                            widen16(s + 2 * ss + 6), widen16(s + 3 * ss + 6)));
                __m256i m[6];
                for (int k = 0; k < 6; ++k)
                    m[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mid + k));
                // The unpacks stay inside each 128-bit half, so lo gets columns 0-3 and 8-11 and
                // hi gets 4-7 and 12-15.
                __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(m[0], m[1]), c01);
                lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(m[2], m[3]), c23));
                lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(m[4], m[5]), c45));
                __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(m[0], m[1]), c01);
                hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(m[2], m[3]), c23));
                hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(m[4], m[5]), c45));
                // Both filter passes scale by 32, hence the shift by 10 with 512 as one half. A
                // flat area of 100 gives 3200, then 102400, and (102400 + 512) >> 10 = 100.
                lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), 10);
                hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), 10);
                // This pack also works per half, which undoes the split above and leaves columns 0
                // to 15 in order.
                storePacked<Avg>(d, _mm256_packs_epi32(lo, hi));
            }
        }
    }
};

// The byte pairs (x, x + 1) of eight chroma samples of both planes: Cb in the low half, Cr in
// the high half.
inline __m256i chromaPairs(const uint8_t* cb, const uint8_t* cr)
{
    const __m128i pcb = _mm_unpacklo_epi8(load8(cb), load8(cb + 1));
    const __m128i pcr = _mm_unpacklo_epi8(load8(cr), load8(cr + 1));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(pcb), pcr, 1);
}

// 8-266 for 8-wide blocks as chromaSsse3, with both planes in one register.
template <bool Avg>
void chroma8Avx2(uint8_t* dCb, uint8_t* dCr, ptrdiff_t ds, const uint8_t* sCb, const uint8_t* sCr,
                 ptrdiff_t ss, int h, int fx, int fy)
{
    if ((fx | fy) == 0) {
        // whole-sample vectors are common
        Sse2Ops::copy<8, Avg>(dCb, ds, sCb, ss, h);
        Sse2Ops::copy<8, Avg>(dCr, ds, sCr, ss, h);
        return;
    }
    // The weights add up to 64. For fx = 2 and fy = 3 they are 30, 10, 18 and 6.
    const int a = (8 - fx) * (8 - fy), b = fx * (8 - fy), c = (8 - fx) * fy, e = fx * fy;
    // The low byte weights sample x and the high byte sample x + 1, matching the byte order of
    // chromaPairs.
    const __m256i ab = _mm256_set1_epi16(int16_t(a | (b << 8)));
    const __m256i ce = _mm256_set1_epi16(int16_t(c | (e << 8)));
    const __m256i round = _mm256_set1_epi16(32);
    __m256i top = chromaPairs(sCb, sCr);
    for (int y = 0; y < h; ++y, dCb += ds, dCr += ds) {
        sCb += ss;
        sCr += ss;
        const __m256i bottom = chromaPairs(sCb, sCr);
        __m256i v = _mm256_add_epi16(_mm256_maddubs_epi16(top, ab),
                                     _mm256_maddubs_epi16(bottom, ce));
        v = _mm256_srli_epi16(_mm256_add_epi16(v, round), 6);
        v = _mm256_packus_epi16(v, v); // each half: its plane's 8 bytes, twice
        put<8, Avg>(dCb, _mm256_castsi256_si128(v));
        put<8, Avg>(dCr, _mm256_extracti128_si256(v, 1));
        // The lower row is the upper row of the next step, so h + 1 rows are loaded in total.
        top = bottom;
    }
}

} // namespace

void addAvx2Kernels(McDsp& d)
{
    // Slot 2 means width 8 in the chroma tables but width 16 in the luma tables.
    d.chroma[2] = &chroma8Avx2<false>;
    d.chromaAvg[2] = &chroma8Avx2<true>;
    // Filling narrower luma widths from Avx2Ops would install the SSE2 half-sample filters there,
    // over whatever the table already holds.
    mc::fillLuma<Avx2Ops, 16, false>(d.luma[2]);
    mc::fillLuma<Avx2Ops, 16, true>(d.lumaAvg[2]);
}

} // namespace h264

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
