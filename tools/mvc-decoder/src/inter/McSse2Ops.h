// The SSE2 kernels as templates, included by each x86 kernel file after its target pragma,
// so that every instantiation carries that file's target. Everything here has internal
// linkage (an unnamed namespace), so no instantiation is shared between files.
#pragma once

#include "inter/McCompose.h"

#include <emmintrin.h>
#include <string.h>

namespace h264 {

namespace {

// Implements the SSE2 kernels of inter prediction on top of small width-dependent loads and
// stores. Luma filters widen bytes to 16 bits, apply tap6, round, and hand packed bytes to put,
// which writes them or averages them into the destination. Sse2Ops groups the luma operations as
// static templates, so another instruction set can derive from it and hide single filters. Chroma,
// weighting and averaging are free templates that reuse the same helpers. The kernels keep no
// state between calls; those working in place load the destination samples before overwriting
// them.
inline __m128i load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void store4(uint8_t* p, __m128i v)
{
    const int32_t x = _mm_cvtsi128_si32(v);
    // memcpy allows any alignment of p and writes exactly four bytes, so samples right of the
    // block stay untouched.
    memcpy(p, &x, 4);
}
inline void store2(uint8_t* p, __m128i v)
{
    const int32_t x = _mm_cvtsi128_si32(v);
    // x86 is little-endian, so the first two bytes of x are the lowest two of the vector.
    memcpy(p, &x, 2);
}
inline __m128i load4(const uint8_t* p)
{
    int32_t x;
    // Reads exactly four bytes; the conversion below clears the other twelve of the register.
    memcpy(&x, p, 4);
    return _mm_cvtsi32_si128(x);
}
inline __m128i load2(const uint8_t* p)
{
    // The unsigned 16-bit type makes the widening to 32 bits fill with zeros.
    uint16_t x;
    memcpy(&x, p, 2);
    return _mm_cvtsi32_si128(x);
}

// Stores the low W bytes of v.
template <int W>
inline void storeW(uint8_t* p, __m128i v)
{
    if constexpr (W == 16)
        store16(p, v);
    else if constexpr (W == 8)
        store8(p, v);
    else if constexpr (W == 4)
        store4(p, v);
    else
        store2(p, v);
}
// Reads exactly W bytes. Any width other than 16, 8 or 4 falls to the two-byte load.
template <int W>
inline __m128i loadW(const uint8_t* p)
{
    if constexpr (W == 16)
        return load16(p);
    else if constexpr (W == 8)
        return load8(p);
    else if constexpr (W == 4)
        return load4(p);
    else
        return load2(p);
}

// Writes the low W bytes of v, or with Avg their rounded average with the W bytes already at p
// (the second prediction of default bi-prediction, 8-273, written over the first).
template <int W, bool Avg>
inline void put(uint8_t* p, __m128i v)
{
    // The average rounds up: 10 already at p and 13 in v give 12. The first prediction must
    // therefore have been stored before an Avg kernel runs.
    if constexpr (Avg)
        v = _mm_avg_epu8(loadW<W>(p), v);
    storeW<W>(p, v);
}

// Zero-extends the low eight bytes to 16-bit lanes and ignores the upper eight.
inline __m128i widen(__m128i v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }

// (a + f) - 5 (b + e) + 20 (c + d) on 16-bit lanes (exact for 8-bit samples).
inline __m128i tap6(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    // For 8-bit samples the result lies between -10 * 255 = -2550 and 42 * 255 = 10710, so signed
    // 16-bit lanes hold it and the steps leading to it.
    const __m128i cd = _mm_add_epi16(c, d);
    const __m128i be = _mm_add_epi16(b, e);
    const __m128i af = _mm_add_epi16(a, f);
    const __m128i t = _mm_sub_epi16(_mm_slli_epi16(cd, 2), be);       // 4cd - be
    return _mm_add_epi16(af, _mm_add_epi16(t, _mm_slli_epi16(t, 2))); // af + 5 (4cd - be)
}

// Keeps the sign and does not clamp; callers rely on the unsigned pack for that. The largest sum,
// 10710, becomes 335 here and 255 after the pack.
inline __m128i round5(__m128i v) { return _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(16)), 5); }

// Eight horizontal half samples b of src[0..7] as 16-bit values (reads src[-2 .. 13]).
inline __m128i hTap8(const uint8_t* src)
{
    // Shifting s right by k bytes brings column k - 2 to the front, so lane x of the six inputs
    // holds columns x - 2 to x + 3.
    const __m128i s = load16(src - 2);
    const __m128i z = _mm_setzero_si128();
    return tap6(
        _mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(_mm_srli_si128(s, 1), z),
        _mm_unpacklo_epi8(_mm_srli_si128(s, 2), z), _mm_unpacklo_epi8(_mm_srli_si128(s, 3), z),
        _mm_unpacklo_epi8(_mm_srli_si128(s, 4), z), _mm_unpacklo_epi8(_mm_srli_si128(s, 5), z));
}

struct Sse2Ops {
    // Every block height is even: two rows per step.
    template <int W, bool Avg = false>
    static void copy(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int h)
    {
        // An odd h would make the last step write one row too many.
        for (int y = 0; y < h; y += 2, d += 2 * ds, s += 2 * ss) {
            put<W, Avg>(d, loadW<W>(s));
            put<W, Avg>(d + ds, loadW<W>(s + ss));
        }
    }

    template <int W, bool Avg = false>
    static void halfH(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int h)
    {
        for (int y = 0; y < h; ++y, d += ds, s += ss) {
            if constexpr (W == 16) {
                // Two runs of eight outputs make up the row; lo goes first in the pack to keep
                // columns in order.
                const __m128i lo = round5(hTap8(s)), hi = round5(hTap8(s + 8));
                put<W, Avg>(d, _mm_packus_epi16(lo, hi));
            } else {
                const __m128i v = round5(hTap8(s));
                put<W, Avg>(d, _mm_packus_epi16(v, v));
            }
        }
    }

    template <int W, bool Avg = false>
    static void halfV(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int h)
    {
        const __m128i z = _mm_setzero_si128();
        // Six rows in registers, one new row per output row.
        __m128i r[6];
        // The spaced-out angle brackets enclose a template argument, not comparisons: 16 bytes are
        // loaded for width 16 and 8 for the narrower widths. Rows -2 to 2 are loaded here.
        for (int k = 0; k < 5; ++k)
            r[k] = loadW < W == 16 ? 16 : 8 > (s + (k - 2) * ss);
        for (int y = 0; y < h; ++y, d += ds, s += ss) {
            // Row y + 3 completes the six-row window, with r[2] as the output's own row.
            r[5] = loadW < W == 16 ? 16 : 8 > (s + 3 * ss);
            const __m128i lo = tap6(_mm_unpacklo_epi8(r[0], z), _mm_unpacklo_epi8(r[1], z),
                                    _mm_unpacklo_epi8(r[2], z), _mm_unpacklo_epi8(r[3], z),
                                    _mm_unpacklo_epi8(r[4], z), _mm_unpacklo_epi8(r[5], z));
            if constexpr (W == 16) {
                const __m128i hi = tap6(_mm_unpackhi_epi8(r[0], z), _mm_unpackhi_epi8(r[1], z),
                                        _mm_unpackhi_epi8(r[2], z), _mm_unpackhi_epi8(r[3], z),
                                        _mm_unpackhi_epi8(r[4], z), _mm_unpackhi_epi8(r[5], z));
                put<W, Avg>(d, _mm_packus_epi16(round5(lo), round5(hi)));
            } else {
                const __m128i v = round5(lo);
                put<W, Avg>(d, _mm_packus_epi16(v, v));
            }
            // Slides the window down by one row; r[5] is loaded afresh at the top of the loop.
            for (int k = 0; k < 5; ++k)
                r[k] = r[k + 1];
        }
    }

    // j: vertical intermediates (16-bit, unrounded) for columns -2 .. W+2, then the horizontal
    // filter in 32 bits: Clip1((j1 + 512) >> 10).
    template <int W, bool Avg = false>
    static void halfHV(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int h)
    {
        // An output row needs W + 5 columns of vertical sums: 13 for width 8, which fit in 16, and
        // 21 for width 16, which take 24.
        constexpr int kCols = W == 16 ? 24 : 16;
        alignas(16) int16_t mid[kCols + 8];
        const __m128i z = _mm_setzero_si128();
        // The six taps as three pairs. The multiply-add gives 32-bit sums, needed because the
        // vertical pass is not rounded or scaled down first.
        const __m128i c01 = _mm_setr_epi16(1, -5, 1, -5, 1, -5, 1, -5);
        const __m128i c23 = _mm_set1_epi16(20);
        const __m128i c45 = _mm_setr_epi16(-5, 1, -5, 1, -5, 1, -5, 1);
        const __m128i round = _mm_set1_epi32(512);
        for (int y = 0; y < h; ++y, d += ds, s += ss) {
            // columns -2 .. 13 from one 16-byte load per row; for W 16 columns 14 .. 21 from a second.
            __m128i r[6];
            for (int k = 0; k < 6; ++k)
                r[k] = load16(s + (k - 2) * ss - 2);
            // Takes the unpack as a parameter so one filter body serves both the low and the high
            // eight bytes of the loaded rows.
            auto vert = [&](auto unpack) {
                return tap6(unpack(r[0], z), unpack(r[1], z), unpack(r[2], z), unpack(r[3], z),
                            unpack(r[4], z), unpack(r[5], z));
            };
            _mm_store_si128(reinterpret_cast<__m128i*>(mid),
                            vert([](__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }));
            _mm_store_si128(reinterpret_cast<__m128i*>(mid + 8),
                            vert([](__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }));
            if constexpr (W == 16) {
                // This load starts at column 6. Columns 6 to 13 are already in mid[8..15], so the
                // high half alone, columns 14 to 21, is filtered and stored.
                for (int k = 0; k < 6; ++k)
                    r[k] = load16(s + (k - 2) * ss + 6);
                _mm_store_si128(reinterpret_cast<__m128i*>(mid + 16),
                                vert([](__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }));
            }
            __m128i out[2];
            for (int half = 0; half < (W == 16 ? 2 : 1); ++half) {
                // In the second half m[k] is column k + 6, so its centre taps m[2] and m[3] start
                // at columns 8 and 9.
                const int16_t* m = mid + half * 8; // m[k] is column k - 2
                const __m128i m0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
                const __m128i m1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 1));
                const __m128i m2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 2));
                const __m128i m3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 3));
                const __m128i m4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 4));
                const __m128i m5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 5));
                auto sum = [&](auto unpack) {
                    // For a flat area of 255 the vertical sums are 8160 and this total is 261120;
                    // (261120 + 512) >> 10 = 255.
                    __m128i v = _mm_madd_epi16(unpack(m0, m1), c01);
                    v = _mm_add_epi32(v, _mm_madd_epi16(unpack(m2, m3), c23));
                    v = _mm_add_epi32(v, _mm_madd_epi16(unpack(m4, m5), c45));
                    return _mm_srai_epi32(_mm_add_epi32(v, round), 10);
                };
                const __m128i lo = sum(
                    [](__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); });
                const __m128i hi = sum(
                    [](__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); });
                // The low and high unpacks gave outputs 0-3 and 4-7, so this pack restores their
                // order. It is signed, leaving negative values for the byte pack to clamp to 0.
                out[half] = _mm_packs_epi32(lo, hi);
            }
            if constexpr (W == 16)
                put<W, Avg>(d, _mm_packus_epi16(out[0], out[1]));
            else
                put<W, Avg>(d, _mm_packus_epi16(out[0], out[0]));
        }
    }

    template <int W, bool Avg = false>
    static void avg2(uint8_t* d, ptrdiff_t ds, const uint8_t* a, ptrdiff_t as, const uint8_t* b,
                     ptrdiff_t bs, int h)
    {
        for (int y = 0; y < h; y += 2, d += 2 * ds, a += 2 * as, b += 2 * bs) {
            // With Avg, a and b are averaged first and the destination second. Rounding makes the
            // order matter: a = 1, b = 2 and a stored 3 give 3, while averaging the stored 3 with
            // a first would give 2.
            put<W, Avg>(d, _mm_avg_epu8(loadW<W>(a), loadW<W>(b)));
            put<W, Avg>(d + ds, _mm_avg_epu8(loadW<W>(a + as), loadW<W>(b + bs)));
        }
    }
};

template <bool Avg>
void copyMbSse2(uint8_t* dY, ptrdiff_t dsY, const uint8_t* sY, ptrdiff_t ssY, uint8_t* dCb,
                uint8_t* dCr, ptrdiff_t dsC, const uint8_t* sCb, const uint8_t* sCr, ptrdiff_t ssC)
{
    Sse2Ops::copy<16, Avg>(dY, dsY, sY, ssY, 16);
    Sse2Ops::copy<8, Avg>(dCb, dsC, sCb, ssC, 8);
    Sse2Ops::copy<8, Avg>(dCr, dsC, sCr, ssC, 8);
}

template <int W>
void avgSse2(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int h)
{
    // The destination doubles as the first source. Avg stays false, since averaging in put as well
    // would count the destination twice.
    Sse2Ops::avg2<W>(d, ds, d, ds, s, ss, h);
}

// 8-266 with 16-bit products: every term is at most 64 * 255. Both planes in one pass.
template <int W, bool Avg>
void chromaSse2(uint8_t* dCb, uint8_t* dCr, ptrdiff_t ds, const uint8_t* sCb, const uint8_t* sCr,
                ptrdiff_t ss, int h, int fx, int fy)
{
    // The copy also avoids reading the extra column and row that the filter touches. It works in
    // row pairs, so h must be even.
    if ((fx | fy) == 0) {
        // whole-sample vectors are common
        Sse2Ops::copy<W, Avg>(dCb, ds, sCb, ss, h);
        Sse2Ops::copy<W, Avg>(dCr, ds, sCr, ss, h);
        return;
    }
    // The weights of the four surrounding samples add up to 64; fx = 1 and fy = 0 give 56, 8, 0
    // and 0.
    const __m128i a = _mm_set1_epi16(int16_t((8 - fx) * (8 - fy))),
                  b = _mm_set1_epi16(int16_t(fx * (8 - fy)));
    const __m128i c = _mm_set1_epi16(int16_t((8 - fx) * fy)), e = _mm_set1_epi16(int16_t(fx * fy));
    const __m128i round = _mm_set1_epi16(32);
    // p0 holds samples x and p1 samples x + 1 of the upper row, per plane.
    __m128i p0[2] = {widen(load8(sCb)), widen(load8(sCr))},
            p1[2] = {widen(load8(sCb + 1)), widen(load8(sCr + 1))};
    for (int y = 0; y < h; ++y, dCb += ds, dCr += ds) {
        sCb += ss;
        sCr += ss;
        const uint8_t* s[2] = {sCb, sCr};
        uint8_t* d[2] = {dCb, dCr};
        for (int k = 0; k < 2; ++k) {
            const __m128i q0 = widen(load8(s[k])), q1 = widen(load8(s[k] + 1));
            __m128i v = _mm_add_epi16(_mm_mullo_epi16(p0[k], a), _mm_mullo_epi16(p1[k], b));
            v = _mm_add_epi16(v, _mm_add_epi16(_mm_mullo_epi16(q0, c), _mm_mullo_epi16(q1, e)));
            // The sum is at most 64 * 255 + 32 = 16352 and never negative, so a logical shift is
            // enough.
            v = _mm_srli_epi16(_mm_add_epi16(v, round), 6);
            put<W, Avg>(d[k], _mm_packus_epi16(v, v));
            // The lower row becomes the next upper row, already widened.
            p0[k] = q0;
            p1[k] = q1;
        }
    }
}

// 8-270 / 8-271; products fit 16 bits for weights in -128..127.
template <int W>
void weightSse2(uint8_t* d, ptrdiff_t ds, int h, int logWD, int w, int o)
{
    const __m128i wv = _mm_set1_epi16(int16_t(w));
    // With logWD 0 there is nothing to round, and the test avoids a shift by -1.
    const __m128i round = _mm_set1_epi16(int16_t(logWD >= 1 ? 1 << (logWD - 1) : 0));
    const __m128i ov = _mm_set1_epi16(int16_t(o));
    const __m128i shift = _mm_cvtsi32_si128(logWD);
    const __m128i z = _mm_setzero_si128();
    for (int y = 0; y < h; ++y, d += ds) {
        const __m128i p = loadW<W>(d);
        auto one = [&](__m128i v) {
            // The offset goes in after the shift, unscaled. A sample of 100 with w = 40, logWD = 5
            // and o = 3 gives 4016 >> 5 = 125, then 128.
            v = _mm_add_epi16(_mm_mullo_epi16(v, wv), round);
            return _mm_adds_epi16(_mm_sra_epi16(v, shift), ov);
        };
        const __m128i lo = one(_mm_unpacklo_epi8(p, z));
        // Below width 16 the upper half is not stored, so lo merely fills the pack.
        const __m128i hi = W == 16 ? one(_mm_unpackhi_epi8(p, z)) : lo;
        storeW<W>(d, _mm_packus_epi16(lo, hi));
    }
}

// 8-272 in 32 bits (pairs of samples times the pair of weights).
template <int W>
void biWeightSse2(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int h, int logWD,
                  int w0, int w1, int o)
{
    // Puts w0 in the low and w1 in the high 16 bits of each lane. The step through uint16_t keeps
    // a negative w0 from spreading its sign bits over w1.
    const __m128i wv = _mm_set1_epi32(
        int32_t(uint32_t(uint16_t(int16_t(w0))) | (uint32_t(uint16_t(int16_t(w1))) << 16)));
    // One half of the divisor 1 << (logWD + 1). Samples 100 and 50 with both weights 32 and logWD
    // 5 give (4800 + 32) >> 6 = 75 before the offset.
    const __m128i round = _mm_set1_epi32(1 << logWD);
    const __m128i ov = _mm_set1_epi16(int16_t(o));
    const __m128i shift = _mm_cvtsi32_si128(logWD + 1);
    const __m128i z = _mm_setzero_si128();
    for (int y = 0; y < h; ++y, d += ds, s += ss) {
        const __m128i p = loadW<W>(d), q = loadW<W>(s);
        auto eight = [&](__m128i p16, __m128i q16) {
            // Interleaving p and q lets one multiply-add form p * w0 + q * w1. Two weights of 127
            // can bring that to 64770, too large for a signed 16-bit lane.
            const __m128i lo = _mm_sra_epi32(
                _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(p16, q16), wv), round), shift);
            const __m128i hi = _mm_sra_epi32(
                _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(p16, q16), wv), round), shift);
            // The single offset o is added as given, so a caller with one offset per list has to
            // combine them first.
            return _mm_adds_epi16(_mm_packs_epi32(lo, hi), ov);
        };
        const __m128i lo = eight(_mm_unpacklo_epi8(p, z), _mm_unpacklo_epi8(q, z));
        const __m128i hi = W == 16 ? eight(_mm_unpackhi_epi8(p, z), _mm_unpackhi_epi8(q, z)) : lo;
        storeW<W>(d, _mm_packus_epi16(lo, hi));
    }
}

} // namespace

} // namespace h264
