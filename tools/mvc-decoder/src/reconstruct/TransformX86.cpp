#include "reconstruct/TransformX86.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cstring>
#include <immintrin.h>

namespace h264 {

#define SSE2 __attribute__((target("sse2")))

namespace {

SSE2 inline __m128i load32(const uint8_t *p)
{
    int v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

SSE2 inline void store32(uint8_t *p, __m128i v)
{
    int x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

// Transposes four vectors of four 16-bit lanes (low halves).
SSE2 inline void transpose4(__m128i &a0, __m128i &a1, __m128i &a2, __m128i &a3)
{
    __m128i a = _mm_unpacklo_epi16(a0, a1);
    __m128i b = _mm_unpacklo_epi16(a2, a3);
    __m128i lo = _mm_unpacklo_epi32(a, b);
    __m128i hi = _mm_unpackhi_epi32(a, b);
    a0 = lo;
    a1 = _mm_srli_si128(lo, 8);
    a2 = hi;
    a3 = _mm_srli_si128(hi, 8);
}

// The 1-D 4-point inverse transform of 8.5.12.2 across four vectors.
SSE2 inline void idct4Vec(__m128i &x0, __m128i &x1, __m128i &x2, __m128i &x3)
{
    __m128i e0 = _mm_add_epi16(x0, x2);
    __m128i e1 = _mm_sub_epi16(x0, x2);
    __m128i e2 = _mm_sub_epi16(_mm_srai_epi16(x1, 1), x3);
    __m128i e3 = _mm_add_epi16(x1, _mm_srai_epi16(x3, 1));
    x0 = _mm_add_epi16(e0, e3);
    x1 = _mm_add_epi16(e1, e2);
    x2 = _mm_sub_epi16(e1, e2);
    x3 = _mm_sub_epi16(e0, e3);
}

SSE2 inline void transpose8(__m128i *r)
{
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]);
    __m128i a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]);
    __m128i a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]);
    __m128i a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]);
    __m128i a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3);
    __m128i b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7);
    __m128i b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// The 1-D 8-point inverse transform of 8.5.13.2 across eight vectors.
SSE2 inline void idct8Vec(__m128i *d)
{
    __m128i e0 = _mm_add_epi16(d[0], d[4]);
    __m128i e1 = _mm_sub_epi16(_mm_sub_epi16(_mm_sub_epi16(d[5], d[3]), d[7]), _mm_srai_epi16(d[7], 1));
    __m128i e2 = _mm_sub_epi16(d[0], d[4]);
    __m128i e3 = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(d[1], d[7]), d[3]), _mm_srai_epi16(d[3], 1));
    __m128i e4 = _mm_sub_epi16(_mm_srai_epi16(d[2], 1), d[6]);
    __m128i e5 = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(d[7], d[1]), d[5]), _mm_srai_epi16(d[5], 1));
    __m128i e6 = _mm_add_epi16(d[2], _mm_srai_epi16(d[6], 1));
    __m128i e7 = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(d[3], d[5]), d[1]), _mm_srai_epi16(d[1], 1));
    __m128i f0 = _mm_add_epi16(e0, e6);
    __m128i f1 = _mm_add_epi16(e1, _mm_srai_epi16(e7, 2));
    __m128i f2 = _mm_add_epi16(e2, e4);
    __m128i f3 = _mm_add_epi16(e3, _mm_srai_epi16(e5, 2));
    __m128i f4 = _mm_sub_epi16(e2, e4);
    __m128i f5 = _mm_sub_epi16(_mm_srai_epi16(e3, 2), e5);
    __m128i f6 = _mm_sub_epi16(e0, e6);
    __m128i f7 = _mm_sub_epi16(e7, _mm_srai_epi16(e1, 2));
    d[0] = _mm_add_epi16(f0, f7);
    d[1] = _mm_add_epi16(f2, f5);
    d[2] = _mm_add_epi16(f4, f3);
    d[3] = _mm_add_epi16(f6, f1);
    d[4] = _mm_sub_epi16(f6, f1);
    d[5] = _mm_sub_epi16(f4, f3);
    d[6] = _mm_sub_epi16(f2, f5);
    d[7] = _mm_sub_epi16(f0, f7);
}

} // namespace

SSE2 void idct4x4AddSse2(uint8_t *dst, ptrdiff_t stride, const int16_t *d)
{
    __m128i r01 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d));
    __m128i r23 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + 8));
    __m128i x0 = r01, x1 = _mm_srli_si128(r01, 8), x2 = r23, x3 = _mm_srli_si128(r23, 8);
    // Vectors hold rows; transposed, each lane runs one row's transform.
    transpose4(x0, x1, x2, x3);
    idct4Vec(x0, x1, x2, x3);
    transpose4(x0, x1, x2, x3);
    // The rounding term of 8.5.14 rides on the DC row: it reaches every output once.
    x0 = _mm_add_epi16(x0, _mm_set1_epi16(32));
    idct4Vec(x0, x1, x2, x3);
    const __m128i zero = _mm_setzero_si128();
    __m128i *rows[4] = {&x0, &x1, &x2, &x3};
    for (int i = 0; i < 4; ++i) {
        __m128i p = _mm_unpacklo_epi8(load32(dst + i * stride), zero);
        __m128i s = _mm_add_epi16(p, _mm_srai_epi16(*rows[i], 6));
        store32(dst + i * stride, _mm_packus_epi16(s, s));
    }
}

SSE2 void idct8x8AddSse2(uint8_t *dst, ptrdiff_t stride, const int16_t *d)
{
    __m128i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i * 8));
    transpose8(r);
    idct8Vec(r);
    transpose8(r);
    r[0] = _mm_add_epi16(r[0], _mm_set1_epi16(32));
    idct8Vec(r);
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) {
        __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(dst + i * stride)), zero);
        __m128i s = _mm_add_epi16(p, _mm_srai_epi16(r[i], 6));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + i * stride), _mm_packus_epi16(s, s));
    }
}

namespace {

// (dc + 32) >> 6 as two saturating byte amounts, added then subtracted: the same as adding
// the signed value and clipping to 0..255 (its magnitude is at most 512).
struct DcBytes {
    __m128i add, sub;
};

SSE2 inline DcBytes dcBytes(int dc)
{
    const int r = (dc + 32) >> 6;
    const int up = r > 0 ? (r > 255 ? 255 : r) : 0, down = r < 0 ? (r < -255 ? 255 : -r) : 0;
    return {_mm_set1_epi8(char(up)), _mm_set1_epi8(char(down))};
}

SSE2 inline __m128i applyDc(__m128i p, const DcBytes &b) { return _mm_subs_epu8(_mm_adds_epu8(p, b.add), b.sub); }

SSE2 inline __m128i load64(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
SSE2 inline void store64(uint8_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }

} // namespace

SSE2 void dcAdd4x4Sse2(uint8_t *dst, ptrdiff_t stride, int dc)
{
    const DcBytes b = dcBytes(dc);
    for (int i = 0; i < 4; ++i)
        store32(dst + i * stride, applyDc(load32(dst + i * stride), b));
}

SSE2 void dcAdd8x8Sse2(uint8_t *dst, ptrdiff_t stride, int dc)
{
    const DcBytes b = dcBytes(dc);
    for (int i = 0; i < 8; i += 2) {
        uint8_t *r0 = dst + i * stride, *r1 = r0 + stride;
        const __m128i v = applyDc(_mm_unpacklo_epi64(load64(r0), load64(r1)), b);
        store64(r0, v);
        store64(r1, _mm_unpackhi_epi64(v, v));
    }
}

SSE2 void dcAdd2x2Sse2(uint8_t *dst, ptrdiff_t stride, const int16_t *dc)
{
    for (int half = 0; half < 2; ++half) {
        // Each row: four samples of the left block, four of the right one.
        const DcBytes l = dcBytes(dc[half * 2]), r = dcBytes(dc[half * 2 + 1]);
        const DcBytes b{_mm_unpacklo_epi32(l.add, r.add), _mm_unpacklo_epi32(l.sub, r.sub)};
        const DcBytes rows{_mm_unpacklo_epi64(b.add, b.add), _mm_unpacklo_epi64(b.sub, b.sub)};
        for (int i = 0; i < 4; i += 2) {
            uint8_t *r0 = dst + (half * 4 + i) * stride, *r1 = r0 + stride;
            const __m128i v = applyDc(_mm_unpacklo_epi64(load64(r0), load64(r1)), rows);
            store64(r0, v);
            store64(r1, _mm_unpackhi_epi64(v, v));
        }
    }
}

} // namespace h264

#endif
