// SSE2 versions of the luma edge filters: 16 lines at once, in 16-bit lanes. Vertical edges
// are transposed into rows first.
#include "deblock/DeblockFilter.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cstring>
#include <immintrin.h>

namespace h264 {

#define SSE2 __attribute__((target("sse2")))

namespace {

struct Lines {
    __m128i v[8]; // p3 p2 p1 p0 q0 q1 q2 q3, 16 bytes each (one per line)
};

SSE2 inline __m128i absDiff16(__m128i a, __m128i b)
{
    __m128i d = _mm_sub_epi16(a, b);
    return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}

SSE2 inline __m128i clamp16(__m128i v, __m128i lo, __m128i hi)
{
    return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}

SSE2 inline __m128i select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// 8.7.2.3 on 8 lines held in 16-bit lanes.
SSE2 inline void normal8(__m128i* x, __m128i alpha, __m128i beta, __m128i tc0)
{
    __m128i p2 = x[1], p1 = x[2], p0 = x[3], q0 = x[4], q1 = x[5], q2 = x[6];
    __m128i mask = _mm_and_si128(_mm_cmplt_epi16(absDiff16(p0, q0), alpha),
                                 _mm_and_si128(_mm_cmplt_epi16(absDiff16(p1, p0), beta),
                                               _mm_cmplt_epi16(absDiff16(q1, q0), beta)));
    mask = _mm_and_si128(mask, _mm_cmpgt_epi16(tc0, _mm_set1_epi16(-1)));
    __m128i ap = _mm_cmplt_epi16(absDiff16(p2, p0), beta);
    __m128i aq = _mm_cmplt_epi16(absDiff16(q2, q0), beta);
    // tc = tc0 + ap + aq (the masks are -1 where true)
    __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
    __m128i delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    delta = _mm_srai_epi16(_mm_add_epi16(delta, _mm_set1_epi16(4)), 3);
    delta = clamp16(delta, _mm_sub_epi16(_mm_setzero_si128(), tc), tc);
    __m128i avg = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), _mm_set1_epi16(1)), 1);
    __m128i ntc0 = _mm_sub_epi16(_mm_setzero_si128(), tc0);
    __m128i dp1 = clamp16(
        _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1), ntc0, tc0);
    __m128i dq1 = clamp16(
        _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1), ntc0, tc0);
    const __m128i zero = _mm_setzero_si128();
    const __m128i max = _mm_set1_epi16(255);
    x[3] = select(mask, clamp16(_mm_add_epi16(p0, delta), zero, max), p0);
    x[4] = select(mask, clamp16(_mm_sub_epi16(q0, delta), zero, max), q0);
    x[2] = select(_mm_and_si128(mask, ap), _mm_add_epi16(p1, dp1), p1);
    x[5] = select(_mm_and_si128(mask, aq), _mm_add_epi16(q1, dq1), q1);
}

// 8.7.2.4 (luma) on 8 lines held in 16-bit lanes.
SSE2 inline void strong8(__m128i* x, __m128i alpha, __m128i beta)
{
    __m128i p3 = x[0], p2 = x[1], p1 = x[2], p0 = x[3], q0 = x[4], q1 = x[5], q2 = x[6], q3 = x[7];
    __m128i d0 = absDiff16(p0, q0);
    __m128i mask = _mm_and_si128(_mm_cmplt_epi16(d0, alpha),
                                 _mm_and_si128(_mm_cmplt_epi16(absDiff16(p1, p0), beta),
                                               _mm_cmplt_epi16(absDiff16(q1, q0), beta)));
    __m128i small = _mm_cmplt_epi16(d0, _mm_add_epi16(_mm_srai_epi16(alpha, 2), _mm_set1_epi16(2)));
    __m128i ap = _mm_and_si128(small, _mm_cmplt_epi16(absDiff16(p2, p0), beta));
    __m128i aq = _mm_and_si128(small, _mm_cmplt_epi16(absDiff16(q2, q0), beta));
    const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    __m128i s = _mm_add_epi16(_mm_add_epi16(p1, p0), q0); // p1 + p0 + q0
    __m128i t = _mm_add_epi16(_mm_add_epi16(q1, q0), p0); // q1 + q0 + p0
    // p side
    __m128i p0s = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p2, _mm_slli_epi16(s, 1)), q1), four), 3);
    __m128i p1s = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, s), two), 2);
    __m128i p2s = _mm_srai_epi16(
        _mm_add_epi16(
            _mm_add_epi16(
                _mm_add_epi16(_mm_slli_epi16(p3, 1), _mm_add_epi16(_mm_slli_epi16(p2, 1), p2)), s),
            four),
        3);
    __m128i p0w = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), q1), two), 2);
    // q side
    __m128i q0s = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q2, _mm_slli_epi16(t, 1)), p1), four), 3);
    __m128i q1s = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, t), two), 2);
    __m128i q2s = _mm_srai_epi16(
        _mm_add_epi16(
            _mm_add_epi16(
                _mm_add_epi16(_mm_slli_epi16(q3, 1), _mm_add_epi16(_mm_slli_epi16(q2, 1), q2)), t),
            four),
        3);
    __m128i q0w = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), p1), two), 2);
    __m128i mp = _mm_and_si128(mask, ap), mq = _mm_and_si128(mask, aq);
    x[3] = select(mask, select(ap, p0s, p0w), p0);
    x[2] = select(mp, p1s, p1);
    x[1] = select(mp, p2s, p2);
    x[4] = select(mask, select(aq, q0s, q0w), q0);
    x[5] = select(mq, q1s, q1);
    x[6] = select(mq, q2s, q2);
}

// Runs an 8-lane kernel over the 16 lines of byte vectors.
template <typename Kernel>
SSE2 inline void run16(Lines& l, Kernel k)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i lo[8], hi[8];
    for (int i = 0; i < 8; ++i) {
        lo[i] = _mm_unpacklo_epi8(l.v[i], zero);
        hi[i] = _mm_unpackhi_epi8(l.v[i], zero);
    }
    k(lo, 0);
    k(hi, 1);
    for (int i = 1; i < 7; ++i)
        l.v[i] = _mm_packus_epi16(lo[i], hi[i]);
}

// 16 rows of 8 bytes (starting 4 before the edge) into 8 vectors of 16 lines, and back.
SSE2 inline void loadTransposed(const uint8_t* pix, ptrdiff_t stride, Lines& l)
{
    __m128i a[8], b[8];
    for (int i = 0; i < 8; ++i) {
        a[i] = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pix - 4 + (2 * i) * stride)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pix - 4 + (2 * i + 1) * stride)));
    }
    // a[i]: rows 2i, 2i+1 interleaved per column.
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);     // rows 4i..4i+3, cols 0..3
        b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]); // cols 4..7
    }
    __m128i c[8];
    for (int h = 0; h < 2; ++h) { // rows 0..7, rows 8..15
        __m128i* bb = b + h * 4;
        c[h * 4 + 0] = _mm_unpacklo_epi32(bb[0], bb[2]); // cols 0,1 of 8 rows
        c[h * 4 + 1] = _mm_unpackhi_epi32(bb[0], bb[2]); // cols 2,3
        c[h * 4 + 2] = _mm_unpacklo_epi32(bb[1], bb[3]); // cols 4,5
        c[h * 4 + 3] = _mm_unpackhi_epi32(bb[1], bb[3]); // cols 6,7
    }
    for (int k = 0; k < 4; ++k) {
        l.v[2 * k] = _mm_unpacklo_epi64(c[k], c[4 + k]);
        l.v[2 * k + 1] = _mm_unpackhi_epi64(c[k], c[4 + k]);
    }
}

SSE2 inline void storeTransposed(uint8_t* pix, ptrdiff_t stride, const Lines& l)
{
    __m128i t[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm_unpacklo_epi8(l.v[2 * i], l.v[2 * i + 1]);     // lines 0..7 of cols 2i, 2i+1
        t[2 * i + 1] = _mm_unpackhi_epi8(l.v[2 * i], l.v[2 * i + 1]); // lines 8..15
    }
    for (int h = 0; h < 2; ++h) {
        __m128i u0 = _mm_unpacklo_epi16(t[h], t[2 + h]);     // lines 8h..8h+3, cols 0..3
        __m128i u1 = _mm_unpackhi_epi16(t[h], t[2 + h]);     // lines 8h+4..8h+7
        __m128i u2 = _mm_unpacklo_epi16(t[4 + h], t[6 + h]); // cols 4..7
        __m128i u3 = _mm_unpackhi_epi16(t[4 + h], t[6 + h]);
        __m128i r[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2),
                        _mm_unpacklo_epi32(u1, u3), _mm_unpackhi_epi32(u1, u3)};
        for (int k = 0; k < 4; ++k) {
            uint8_t* row = pix - 4 + (h * 8 + 2 * k) * stride;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row), r[k]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + stride), _mm_srli_si128(r[k], 8));
        }
    }
}

SSE2 inline void loadRows(const uint8_t* pix, ptrdiff_t stride, Lines& l)
{
    for (int i = 0; i < 8; ++i)
        l.v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + (i - 4) * stride));
}

SSE2 inline void storeRows(uint8_t* pix, ptrdiff_t stride, const Lines& l)
{
    for (int i = 1; i < 7; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pix + (i - 4) * stride), l.v[i]);
}

SSE2 inline void normal16(Lines& l, int alpha, int beta, const int8_t* tc0)
{
    __m128i a = _mm_set1_epi16(short(alpha)), b = _mm_set1_epi16(short(beta));
    __m128i t[2] = {_mm_set_epi16(tc0[1], tc0[1], tc0[1], tc0[1], tc0[0], tc0[0], tc0[0], tc0[0]),
                    _mm_set_epi16(tc0[3], tc0[3], tc0[3], tc0[3], tc0[2], tc0[2], tc0[2], tc0[2])};
    run16(l, [&](__m128i* x, int half) { normal8(x, a, b, t[half]); });
}

SSE2 inline void strong16(Lines& l, int alpha, int beta)
{
    __m128i a = _mm_set1_epi16(short(alpha)), b = _mm_set1_epi16(short(beta));
    run16(l, [&](__m128i* x, int) { strong8(x, a, b); });
}

// Chroma: 8 lines in 16-bit lanes, x = {p1, p0, q0, q1}; only p0 and q0 change.
SSE2 inline void chromaNormal8(__m128i* x, __m128i alpha, __m128i beta, __m128i tc0)
{
    __m128i p1 = x[0], p0 = x[1], q0 = x[2], q1 = x[3];
    __m128i mask = _mm_and_si128(_mm_cmplt_epi16(absDiff16(p0, q0), alpha),
                                 _mm_and_si128(_mm_cmplt_epi16(absDiff16(p1, p0), beta),
                                               _mm_cmplt_epi16(absDiff16(q1, q0), beta)));
    mask = _mm_and_si128(mask, _mm_cmpgt_epi16(tc0, _mm_set1_epi16(-1)));
    __m128i tc = _mm_add_epi16(tc0, _mm_set1_epi16(1));
    __m128i delta = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    delta = _mm_srai_epi16(_mm_add_epi16(delta, _mm_set1_epi16(4)), 3);
    delta = clamp16(delta, _mm_sub_epi16(_mm_setzero_si128(), tc), tc);
    const __m128i zero = _mm_setzero_si128(), max = _mm_set1_epi16(255);
    x[1] = select(mask, clamp16(_mm_add_epi16(p0, delta), zero, max), p0);
    x[2] = select(mask, clamp16(_mm_sub_epi16(q0, delta), zero, max), q0);
}

SSE2 inline void chromaStrong8(__m128i* x, __m128i alpha, __m128i beta)
{
    __m128i p1 = x[0], p0 = x[1], q0 = x[2], q1 = x[3];
    __m128i mask = _mm_and_si128(_mm_cmplt_epi16(absDiff16(p0, q0), alpha),
                                 _mm_and_si128(_mm_cmplt_epi16(absDiff16(p1, p0), beta),
                                               _mm_cmplt_epi16(absDiff16(q1, q0), beta)));
    const __m128i two = _mm_set1_epi16(2);
    __m128i np0 = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), p0), _mm_add_epi16(q1, two)), 2);
    __m128i nq0 = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), q0), _mm_add_epi16(p1, two)), 2);
    x[1] = select(mask, np0, p0);
    x[2] = select(mask, nq0, q0);
}

SSE2 inline void chromaLoadRows(const uint8_t* pix, ptrdiff_t stride, __m128i* x)
{
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i)
        x[i] = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pix + (i - 2) * stride)), zero);
}

SSE2 inline void chromaStoreRows(uint8_t* pix, ptrdiff_t stride, const __m128i* x)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pix - stride), _mm_packus_epi16(x[1], x[1]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pix), _mm_packus_epi16(x[2], x[2]));
}

// 8 rows of p1 p0 q0 q1 around a vertical edge into four vectors of 8 lanes.
SSE2 inline void chromaLoadColumns(const uint8_t* pix, ptrdiff_t stride, __m128i* x)
{
    __m128i a[4];
    for (int i = 0; i < 4; ++i) {
        int r0, r1;
        std::memcpy(&r0, pix - 2 + (2 * i) * stride, 4);
        std::memcpy(&r1, pix - 2 + (2 * i + 1) * stride, 4);
        a[i] = _mm_unpacklo_epi8(_mm_cvtsi32_si128(r0), _mm_cvtsi32_si128(r1));
    }
    __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]); // rows 0..3, 4 columns of 4 bytes
    __m128i b1 = _mm_unpacklo_epi16(a[2], a[3]); // rows 4..7
    __m128i c0 = _mm_unpacklo_epi32(b0, b1);     // p1 | p0 of rows 0..7
    __m128i c1 = _mm_unpackhi_epi32(b0, b1);     // q0 | q1
    const __m128i zero = _mm_setzero_si128();
    x[0] = _mm_unpacklo_epi8(c0, zero);
    x[1] = _mm_unpackhi_epi8(c0, zero);
    x[2] = _mm_unpacklo_epi8(c1, zero);
    x[3] = _mm_unpackhi_epi8(c1, zero);
}

SSE2 inline void chromaStoreColumns(uint8_t* pix, ptrdiff_t stride, const __m128i* x)
{
    __m128i p0 = _mm_packus_epi16(x[1], x[1]);
    __m128i q0 = _mm_packus_epi16(x[2], x[2]);
    __m128i pq = _mm_unpacklo_epi8(p0, q0); // p0 q0 of rows 0..7
    alignas(16) uint16_t v[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(v), pq);
    for (int i = 0; i < 8; ++i)
        std::memcpy(pix - 1 + i * stride, &v[i], 2);
}

SSE2 inline __m128i chromaTc(const int8_t* tc0)
{
    return _mm_set_epi16(tc0[3], tc0[3], tc0[2], tc0[2], tc0[1], tc0[1], tc0[0], tc0[0]);
}

#define AVX2 __attribute__((target("avx2")))

// The luma kernels again with all 16 lines in one register of 16-bit lanes.
AVX2 inline __m256i absDiff16x(__m256i a, __m256i b)
{
    return _mm256_abs_epi16(_mm256_sub_epi16(a, b));
}
AVX2 inline __m256i clamp16x(__m256i v, __m256i lo, __m256i hi)
{
    return _mm256_min_epi16(_mm256_max_epi16(v, lo), hi);
}
AVX2 inline __m256i select16x(__m256i mask, __m256i a, __m256i b)
{
    return _mm256_blendv_epi8(b, a, mask);
}

AVX2 inline void normal16x(__m256i* x, __m256i alpha, __m256i beta, __m256i tc0)
{
    __m256i p2 = x[1], p1 = x[2], p0 = x[3], q0 = x[4], q1 = x[5], q2 = x[6];
    __m256i mask = _mm256_and_si256(_mm256_cmpgt_epi16(alpha, absDiff16x(p0, q0)),
                                    _mm256_and_si256(_mm256_cmpgt_epi16(beta, absDiff16x(p1, p0)),
                                                     _mm256_cmpgt_epi16(beta, absDiff16x(q1, q0))));
    mask = _mm256_and_si256(mask, _mm256_cmpgt_epi16(tc0, _mm256_set1_epi16(-1)));
    __m256i ap = _mm256_cmpgt_epi16(beta, absDiff16x(p2, p0));
    __m256i aq = _mm256_cmpgt_epi16(beta, absDiff16x(q2, q0));
    __m256i tc = _mm256_sub_epi16(_mm256_sub_epi16(tc0, ap), aq);
    __m256i delta = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2),
                                     _mm256_sub_epi16(p1, q1));
    delta = _mm256_srai_epi16(_mm256_add_epi16(delta, _mm256_set1_epi16(4)), 3);
    delta = clamp16x(delta, _mm256_sub_epi16(_mm256_setzero_si256(), tc), tc);
    __m256i avg = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(p0, q0), _mm256_set1_epi16(1)), 1);
    __m256i ntc0 = _mm256_sub_epi16(_mm256_setzero_si256(), tc0);
    __m256i dp1 = clamp16x(
        _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(p2, avg), _mm256_slli_epi16(p1, 1)), 1),
        ntc0, tc0);
    __m256i dq1 = clamp16x(
        _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(q2, avg), _mm256_slli_epi16(q1, 1)), 1),
        ntc0, tc0);
    const __m256i zero = _mm256_setzero_si256(), max = _mm256_set1_epi16(255);
    x[3] = select16x(mask, clamp16x(_mm256_add_epi16(p0, delta), zero, max), p0);
    x[4] = select16x(mask, clamp16x(_mm256_sub_epi16(q0, delta), zero, max), q0);
    x[2] = select16x(_mm256_and_si256(mask, ap), _mm256_add_epi16(p1, dp1), p1);
    x[5] = select16x(_mm256_and_si256(mask, aq), _mm256_add_epi16(q1, dq1), q1);
}

AVX2 inline void strong16x(__m256i* x, __m256i alpha, __m256i beta)
{
    __m256i p3 = x[0], p2 = x[1], p1 = x[2], p0 = x[3], q0 = x[4], q1 = x[5], q2 = x[6], q3 = x[7];
    __m256i d0 = absDiff16x(p0, q0);
    __m256i mask = _mm256_and_si256(_mm256_cmpgt_epi16(alpha, d0),
                                    _mm256_and_si256(_mm256_cmpgt_epi16(beta, absDiff16x(p1, p0)),
                                                     _mm256_cmpgt_epi16(beta, absDiff16x(q1, q0))));
    __m256i small = _mm256_cmpgt_epi16(
        _mm256_add_epi16(_mm256_srai_epi16(alpha, 2), _mm256_set1_epi16(2)), d0);
    __m256i ap = _mm256_and_si256(small, _mm256_cmpgt_epi16(beta, absDiff16x(p2, p0)));
    __m256i aq = _mm256_and_si256(small, _mm256_cmpgt_epi16(beta, absDiff16x(q2, q0)));
    const __m256i two = _mm256_set1_epi16(2), four = _mm256_set1_epi16(4);
    __m256i s = _mm256_add_epi16(_mm256_add_epi16(p1, p0), q0);
    __m256i t = _mm256_add_epi16(_mm256_add_epi16(q1, q0), p0);
    __m256i p0s = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(p2, _mm256_slli_epi16(s, 1)), q1), four),
        3);
    __m256i p1s = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(p2, s), two), 2);
    __m256i p2s = _mm256_srai_epi16(
        _mm256_add_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p3, 1),
                                              _mm256_add_epi16(_mm256_slli_epi16(p2, 1), p2)),
                             s),
            four),
        3);
    __m256i p0w = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), p0), q1), two),
        2);
    __m256i q0s = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(q2, _mm256_slli_epi16(t, 1)), p1), four),
        3);
    __m256i q1s = _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(q2, t), two), 2);
    __m256i q2s = _mm256_srai_epi16(
        _mm256_add_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q3, 1),
                                              _mm256_add_epi16(_mm256_slli_epi16(q2, 1), q2)),
                             t),
            four),
        3);
    __m256i q0w = _mm256_srai_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), q0), p1), two),
        2);
    __m256i mp = _mm256_and_si256(mask, ap), mq = _mm256_and_si256(mask, aq);
    x[3] = select16x(mask, select16x(ap, p0s, p0w), p0);
    x[2] = select16x(mp, p1s, p1);
    x[1] = select16x(mp, p2s, p2);
    x[4] = select16x(mask, select16x(aq, q0s, q0w), q0);
    x[5] = select16x(mq, q1s, q1);
    x[6] = select16x(mq, q2s, q2);
}

AVX2 inline void widen16x(const Lines& l, __m256i* w)
{
    for (int i = 0; i < 8; ++i)
        w[i] = _mm256_cvtepu8_epi16(l.v[i]);
}

AVX2 inline void narrow16x(const __m256i* w, Lines& l)
{
    for (int i = 1; i < 7; ++i)
        l.v[i] = _mm256_castsi256_si128(
            _mm256_permute4x64_epi64(_mm256_packus_epi16(w[i], w[i]), 0x08));
}

AVX2 inline void normal16Avx2(Lines& l, int alpha, int beta, const int8_t* tc0)
{
    __m256i t = _mm256_setr_epi16(tc0[0], tc0[0], tc0[0], tc0[0], tc0[1], tc0[1], tc0[1], tc0[1],
                                  tc0[2], tc0[2], tc0[2], tc0[2], tc0[3], tc0[3], tc0[3], tc0[3]);
    __m256i w[8];
    widen16x(l, w);
    normal16x(w, _mm256_set1_epi16(short(alpha)), _mm256_set1_epi16(short(beta)), t);
    narrow16x(w, l);
}

AVX2 inline void strong16Avx2(Lines& l, int alpha, int beta)
{
    __m256i w[8];
    widen16x(l, w);
    strong16x(w, _mm256_set1_epi16(short(alpha)), _mm256_set1_epi16(short(beta)));
    narrow16x(w, l);
}

} // namespace

SSE2 void lumaNormalHSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t, int alpha, int beta,
                          const int8_t* tc0)
{
    Lines l;
    loadRows(pix, across, l);
    normal16(l, alpha, beta, tc0);
    storeRows(pix, across, l);
}

SSE2 void lumaNormalVSse2(uint8_t* pix, ptrdiff_t, ptrdiff_t along, int alpha, int beta,
                          const int8_t* tc0)
{
    Lines l;
    loadTransposed(pix, along, l);
    normal16(l, alpha, beta, tc0);
    storeTransposed(pix, along, l);
}

SSE2 void lumaStrongHSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t, int alpha, int beta)
{
    Lines l;
    loadRows(pix, across, l);
    strong16(l, alpha, beta);
    storeRows(pix, across, l);
}

SSE2 void lumaStrongVSse2(uint8_t* pix, ptrdiff_t, ptrdiff_t along, int alpha, int beta)
{
    Lines l;
    loadTransposed(pix, along, l);
    strong16(l, alpha, beta);
    storeTransposed(pix, along, l);
}

SSE2 void chromaNormalHSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t, int alpha, int beta,
                            const int8_t* tc0)
{
    __m128i x[4];
    chromaLoadRows(pix, across, x);
    chromaNormal8(x, _mm_set1_epi16(short(alpha)), _mm_set1_epi16(short(beta)), chromaTc(tc0));
    chromaStoreRows(pix, across, x);
}

SSE2 void chromaNormalVSse2(uint8_t* pix, ptrdiff_t, ptrdiff_t along, int alpha, int beta,
                            const int8_t* tc0)
{
    __m128i x[4];
    chromaLoadColumns(pix, along, x);
    chromaNormal8(x, _mm_set1_epi16(short(alpha)), _mm_set1_epi16(short(beta)), chromaTc(tc0));
    chromaStoreColumns(pix, along, x);
}

SSE2 void chromaStrongHSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t, int alpha, int beta)
{
    __m128i x[4];
    chromaLoadRows(pix, across, x);
    chromaStrong8(x, _mm_set1_epi16(short(alpha)), _mm_set1_epi16(short(beta)));
    chromaStoreRows(pix, across, x);
}

SSE2 void chromaStrongVSse2(uint8_t* pix, ptrdiff_t, ptrdiff_t along, int alpha, int beta)
{
    __m128i x[4];
    chromaLoadColumns(pix, along, x);
    chromaStrong8(x, _mm_set1_epi16(short(alpha)), _mm_set1_epi16(short(beta)));
    chromaStoreColumns(pix, along, x);
}

AVX2 void lumaNormalHAvx2(uint8_t* pix, ptrdiff_t across, ptrdiff_t, int alpha, int beta,
                          const int8_t* tc0)
{
    Lines l;
    loadRows(pix, across, l);
    normal16Avx2(l, alpha, beta, tc0);
    storeRows(pix, across, l);
}

AVX2 void lumaNormalVAvx2(uint8_t* pix, ptrdiff_t, ptrdiff_t along, int alpha, int beta,
                          const int8_t* tc0)
{
    Lines l;
    loadTransposed(pix, along, l);
    normal16Avx2(l, alpha, beta, tc0);
    storeTransposed(pix, along, l);
}

AVX2 void lumaStrongHAvx2(uint8_t* pix, ptrdiff_t across, ptrdiff_t, int alpha, int beta)
{
    Lines l;
    loadRows(pix, across, l);
    strong16Avx2(l, alpha, beta);
    storeRows(pix, across, l);
}

AVX2 void lumaStrongVAvx2(uint8_t* pix, ptrdiff_t, ptrdiff_t along, int alpha, int beta)
{
    Lines l;
    loadTransposed(pix, along, l);
    strong16Avx2(l, alpha, beta);
    storeTransposed(pix, along, l);
}

} // namespace h264

#endif
