#include "reconstruct/TransformX86.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cstring>
#include <immintrin.h>

namespace h264 {

#define SSE2 __attribute__((target("sse2")))
#define AVX2 __attribute__((target("avx2")))

namespace {

SSE2 inline __m128i load32(const uint8_t* p)
{
    int v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

SSE2 inline void store32(uint8_t* p, __m128i v)
{
    int x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

// Transposes four vectors of four 16-bit lanes (low halves).
SSE2 inline void transpose4(__m128i& a0, __m128i& a1, __m128i& a2, __m128i& a3)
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
SSE2 inline void idct4Vec(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3)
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

SSE2 inline void transpose8(__m128i* r)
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
SSE2 inline void idct8Vec(__m128i* d)
{
    __m128i e0 = _mm_add_epi16(d[0], d[4]);
    __m128i e1 = _mm_sub_epi16(_mm_sub_epi16(_mm_sub_epi16(d[5], d[3]), d[7]),
                               _mm_srai_epi16(d[7], 1));
    __m128i e2 = _mm_sub_epi16(d[0], d[4]);
    __m128i e3 = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(d[1], d[7]), d[3]),
                               _mm_srai_epi16(d[3], 1));
    __m128i e4 = _mm_sub_epi16(_mm_srai_epi16(d[2], 1), d[6]);
    __m128i e5 = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(d[7], d[1]), d[5]),
                               _mm_srai_epi16(d[5], 1));
    __m128i e6 = _mm_add_epi16(d[2], _mm_srai_epi16(d[6], 1));
    __m128i e7 = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(d[3], d[5]), d[1]),
                               _mm_srai_epi16(d[1], 1));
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

SSE2 void idct4x4AddSse2(uint8_t* dst, ptrdiff_t stride, const int16_t* d)
{
    __m128i r01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    __m128i r23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 8));
    __m128i x0 = r01, x1 = _mm_srli_si128(r01, 8), x2 = r23, x3 = _mm_srli_si128(r23, 8);
    // Vectors hold rows; transposed, each lane runs one row's transform.
    transpose4(x0, x1, x2, x3);
    idct4Vec(x0, x1, x2, x3);
    transpose4(x0, x1, x2, x3);
    // The rounding term of 8.5.14 rides on the DC row: it reaches every output once.
    x0 = _mm_add_epi16(x0, _mm_set1_epi16(32));
    idct4Vec(x0, x1, x2, x3);
    const __m128i zero = _mm_setzero_si128();
    __m128i* rows[4] = {&x0, &x1, &x2, &x3};
    for (int i = 0; i < 4; ++i) {
        __m128i p = _mm_unpacklo_epi8(load32(dst + i * stride), zero);
        __m128i s = _mm_add_epi16(p, _mm_srai_epi16(*rows[i], 6));
        store32(dst + i * stride, _mm_packus_epi16(s, s));
    }
}

namespace {

// The 8x8 transform of the scaled coefficients r (one row per register) added onto dst.
SSE2 inline void idct8x8Rows(uint8_t* dst, ptrdiff_t stride, __m128i* r)
{
    transpose8(r);
    idct8Vec(r);
    transpose8(r);
    r[0] = _mm_add_epi16(r[0], _mm_set1_epi16(32));
    idct8Vec(r);
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) {
        __m128i p = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + i * stride)), zero);
        __m128i s = _mm_add_epi16(p, _mm_srai_epi16(r[i], 6));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i * stride), _mm_packus_epi16(s, s));
    }
}

} // namespace

SSE2 void idct8x8AddSse2(uint8_t* dst, ptrdiff_t stride, const int16_t* d)
{
    __m128i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i * 8));
    idct8x8Rows(dst, stride, r);
}

namespace {

// The amounts (dc + 32) >> 6 (16-bit lanes) as two saturating byte amounts, added then
// subtracted: the same as adding the signed value and clipping to 0..255. packus clips each
// to 0..255 (the other sign becomes 0).
struct DcBytes {
    __m128i add, sub;
};

SSE2 inline DcBytes dcBytes(__m128i r)
{
    const __m128i neg = _mm_sub_epi16(_mm_setzero_si128(), r);
    return {_mm_packus_epi16(r, r), _mm_packus_epi16(neg, neg)};
}

SSE2 inline int dcRound(int dc) { return (dc + 32) >> 6; }

SSE2 inline __m128i applyDc(__m128i p, const DcBytes& b)
{
    return _mm_subs_epu8(_mm_adds_epu8(p, b.add), b.sub);
}

SSE2 inline __m128i load64(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
SSE2 inline void store64(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// Two rows of 8 samples at r0 and r0 + stride.
SSE2 inline void applyDc2Rows(uint8_t* r0, ptrdiff_t stride, const DcBytes& b)
{
    const __m128i v = applyDc(_mm_unpacklo_epi64(load64(r0), load64(r0 + stride)), b);
    store64(r0, v);
    store64(r0 + stride, _mm_unpackhi_epi64(v, v));
}

} // namespace

SSE2 void dcAdd4x4Sse2(uint8_t* dst, ptrdiff_t stride, int dc)
{
    const DcBytes b = dcBytes(_mm_set1_epi16(int16_t(dcRound(dc))));
    for (int i = 0; i < 4; ++i)
        store32(dst + i * stride, applyDc(load32(dst + i * stride), b));
}

SSE2 void dcAdd8x8Sse2(uint8_t* dst, ptrdiff_t stride, int dc)
{
    const DcBytes b = dcBytes(_mm_set1_epi16(int16_t(dcRound(dc))));
    for (int i = 0; i < 8; i += 2)
        applyDc2Rows(dst + i * stride, stride, b);
}

SSE2 void dcAdd2x2Sse2(uint8_t* dst, ptrdiff_t stride, const int16_t* dc)
{
    for (int half = 0; half < 2; ++half) {
        // Each row: four samples of the left block, four of the right one.
        const int16_t l = int16_t(dcRound(dc[half * 2])), r = int16_t(dcRound(dc[half * 2 + 1]));
        const DcBytes b = dcBytes(_mm_setr_epi16(l, l, l, l, r, r, r, r));
        applyDc2Rows(dst + half * 4 * stride, stride, b);
        applyDc2Rows(dst + (half * 4 + 2) * stride, stride, b);
    }
}

namespace {

// 8.5.12.1 / 8.5.13.1 on eight levels c with their LevelScale values ls (they fit 16 bits: at
// most 255 * 58), with the 16-bit results of scale4x4 (Base 4) and scale8x8 (Base 6): the low
// half of the product shifted left when qP / 6 >= Base, else the rounded 32-bit product shifted
// right and cut to 16 bits.
template <int Base>
SSE2 inline __m128i scaleLevels(__m128i c, __m128i ls, int qp)
{
    const int q6 = qp / 6;
    const __m128i lo = _mm_mullo_epi16(c, ls);
    if (q6 >= Base)
        return _mm_sll_epi16(lo, _mm_cvtsi32_si128(q6 - Base));
    const __m128i hi = _mm_mulhi_epi16(c, ls);
    const __m128i add = _mm_set1_epi32(1 << (Base - 1 - q6));
    const __m128i sh = _mm_cvtsi32_si128(Base - q6);
    auto half = [&](__m128i v) {
        v = _mm_sra_epi32(_mm_add_epi32(v, add), sh);
        return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); // keeps the low 16 bits, sign-extended
    };
    return _mm_packs_epi32(half(_mm_unpacklo_epi16(lo, hi)), half(_mm_unpackhi_epi16(lo, hi)));
}

SSE2 inline __m128i loadScale8(const int32_t* ls)
{
    return _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ls)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(ls + 4)));
}

// Rows of two 4x4 blocks side by side (x[i] = left row i | right row i) into their columns
// (x[j] = left column j | right column j), and back: the same operation.
SSE2 inline void transpose4Pair(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3)
{
    const __m128i a = _mm_unpacklo_epi16(x0, x1), b = _mm_unpacklo_epi16(x2, x3);
    const __m128i c = _mm_unpackhi_epi16(x0, x1), d = _mm_unpackhi_epi16(x2, x3);
    const __m128i e = _mm_unpacklo_epi32(a, b), f = _mm_unpackhi_epi32(a, b);
    const __m128i g = _mm_unpacklo_epi32(c, d), h = _mm_unpackhi_epi32(c, d);
    x0 = _mm_unpacklo_epi64(e, g);
    x1 = _mm_unpackhi_epi64(e, g);
    x2 = _mm_unpacklo_epi64(f, h);
    x3 = _mm_unpackhi_epi64(f, h);
}

} // namespace

namespace {

// The transform of two scaled 4x4 blocks (a, b: rows 0-1 and 2-3 of each) added onto dst, the
// DC values in dc (when given) taking position 0.
SSE2 inline void residualPairRows(uint8_t* dst, ptrdiff_t stride, __m128i a01, __m128i a23,
                                  __m128i b01, __m128i b23, const int16_t* dc)
{
    if (dc) {
        a01 = _mm_insert_epi16(a01, dc[0], 0);
        b01 = _mm_insert_epi16(b01, dc[1], 0);
    }
    __m128i x0 = _mm_unpacklo_epi64(a01, b01), x1 = _mm_unpackhi_epi64(a01, b01);
    __m128i x2 = _mm_unpacklo_epi64(a23, b23), x3 = _mm_unpackhi_epi64(a23, b23);
    // As idct4x4AddSse2: rows first (each lane one row), then columns.
    transpose4Pair(x0, x1, x2, x3);
    idct4Vec(x0, x1, x2, x3);
    transpose4Pair(x0, x1, x2, x3);
    x0 = _mm_add_epi16(x0, _mm_set1_epi16(32));
    idct4Vec(x0, x1, x2, x3);
    const __m128i zero = _mm_setzero_si128();
    const __m128i rows[4] = {x0, x1, x2, x3};
    for (int i = 0; i < 4; ++i) {
        uint8_t* p = dst + i * stride;
        const __m128i s = _mm_add_epi16(_mm_unpacklo_epi8(load64(p), zero),
                                        _mm_srai_epi16(rows[i], 6));
        store64(p, _mm_packus_epi16(s, s));
    }
}

} // namespace

SSE2 void residual4x4PairSse2(uint8_t* dst, ptrdiff_t stride, const int16_t* c,
                              const int32_t* levelScale, int qp, const int16_t* dc)
{
    const __m128i ls01 = loadScale8(levelScale), ls23 = loadScale8(levelScale + 8);
    auto levels = [&](int k) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * k));
    };
    residualPairRows(dst, stride, scaleLevels<4>(levels(0), ls01, qp),
                     scaleLevels<4>(levels(1), ls23, qp), scaleLevels<4>(levels(2), ls01, qp),
                     scaleLevels<4>(levels(3), ls23, qp), dc);
}

SSE2 void residual8x8Sse2(uint8_t* dst, ptrdiff_t stride, const int16_t* c,
                          const int32_t* levelScale, int qp)
{
    __m128i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = scaleLevels<6>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i * 8)),
                              loadScale8(levelScale + i * 8), qp);
    idct8x8Rows(dst, stride, r);
}

namespace {

// Eight levels at c scaled with the LevelScale values at ls as the 32-bit path of scaleLevels
// ((c * ls + add) >> sh, cut to 16 bits), one row of products per register.
AVX2 inline __m128i scaleLevels32(const int16_t* c, const int32_t* ls, __m256i add, __m128i sh)
{
    __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
    v = _mm256_mullo_epi32(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ls)));
    v = _mm256_sra_epi32(_mm256_add_epi32(v, add), sh);
    v = _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16); // keeps the low 16 bits, sign-extended
    return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

} // namespace

AVX2 void residual4x4PairAvx2(uint8_t* dst, ptrdiff_t stride, const int16_t* c,
                              const int32_t* levelScale, int qp, const int16_t* dc)
{
    const int q6 = qp / 6;
    if (q6 >= 4) {
        residual4x4PairSse2(dst, stride, c, levelScale, qp, dc);
        return;
    }
    const __m256i add = _mm256_set1_epi32(1 << (3 - q6));
    const __m128i sh = _mm_cvtsi32_si128(4 - q6);
    residualPairRows(dst, stride, scaleLevels32(c, levelScale, add, sh),
                     scaleLevels32(c + 8, levelScale + 8, add, sh),
                     scaleLevels32(c + 16, levelScale, add, sh),
                     scaleLevels32(c + 24, levelScale + 8, add, sh), dc);
}

// As residual8x8Sse2 with the 32-bit products of a whole row in one register.
AVX2 void residual8x8Avx2(uint8_t* dst, ptrdiff_t stride, const int16_t* c,
                          const int32_t* levelScale, int qp)
{
    const int q6 = qp / 6;
    __m128i r[8];
    if (q6 >= 6) {
        for (int i = 0; i < 8; ++i)
            r[i] = scaleLevels<6>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i * 8)),
                                  loadScale8(levelScale + i * 8), qp);
    } else {
        const __m256i add = _mm256_set1_epi32(1 << (5 - q6));
        const __m128i sh = _mm_cvtsi32_si128(6 - q6);
        for (int i = 0; i < 8; ++i)
            r[i] = scaleLevels32(c + i * 8, levelScale + i * 8, add, sh);
    }
    idct8x8Rows(dst, stride, r);
}

} // namespace h264

#endif
