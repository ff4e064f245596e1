// SSE2 versions of the edge filters: luma 16 lines at once (two registers of 16-bit lanes),
// chroma 8 lines. Vertical edges are transposed into rows first.
#include "deblock/DeblockFilter.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cstring>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif

#include "deblock/DeblockFilterOps.h"

namespace h264 {

namespace {

// Chroma: 8 lines in 16-bit lanes, x = {p1, p0, q0, q1}; only p0 and q0 change (8.7.2.3 and
// 8.7.2.4 with chromaEdgeFlag 1).
template <bool Strong>
inline void chromaLines(__m128i* x, __m128i alpha, __m128i beta, __m128i tc0)
{
    using V = V128;
    const __m128i p1 = x[0], p0 = x[1], q0 = x[2], q1 = x[3];
    __m128i mask = V::band(
        V::lt(V::absDiff(p0, q0), alpha),
        V::band(V::lt(V::absDiff(p1, p0), beta), V::lt(V::absDiff(q1, q0), beta)));
    if constexpr (Strong) {
        x[1] = V::select(mask, sum4<V, 2, 2>(V::sll<1>(p1), p0, q1, V::zero()), p0);
        x[2] = V::select(mask, sum4<V, 2, 2>(V::sll<1>(q1), q0, p1, V::zero()), q0);
    } else {
        mask = V::band(mask, V::gt(tc0, V::set1(-1)));
        const __m128i tc = V::add(tc0, V::set1(1));
        __m128i delta = V::add(V::sll<2>(V::sub(q0, p0)), V::sub(p1, q1));
        delta = V::clamp(V::sra<3>(V::add(delta, V::set1(4))), V::sub(V::zero(), tc), tc);
        const __m128i zero = V::zero(), max = V::set1(255);
        x[1] = V::select(mask, V::clamp(V::add(p0, delta), zero, max), p0);
        x[2] = V::select(mask, V::clamp(V::sub(q0, delta), zero, max), q0);
    }
}

inline void chromaLoadRows(const uint8_t* pix, ptrdiff_t stride, __m128i* x)
{
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i)
        x[i] = _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pix + (i - 2) * stride)), zero);
}

inline void chromaStoreRows(uint8_t* pix, ptrdiff_t stride, const __m128i* x)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pix - stride), _mm_packus_epi16(x[1], x[1]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pix), _mm_packus_epi16(x[2], x[2]));
}

// 8 rows of p1 p0 q0 q1 around a vertical edge into four vectors of 8 lanes.
inline void chromaLoadColumns(const uint8_t* pix, ptrdiff_t stride, __m128i* x)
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

inline void chromaStoreColumns(uint8_t* pix, ptrdiff_t stride, const __m128i* x)
{
    __m128i p0 = _mm_packus_epi16(x[1], x[1]);
    __m128i q0 = _mm_packus_epi16(x[2], x[2]);
    __m128i pq = _mm_unpacklo_epi8(p0, q0); // p0 q0 of rows 0..7
    alignas(16) uint16_t v[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(v), pq);
    for (int i = 0; i < 8; ++i)
        std::memcpy(pix - 1 + i * stride, &v[i], 2);
}

// One chroma edge of 8 lines (`stride` as in lumaEdge); tc0[k] covers 2 lines.
template <bool Vertical, bool Strong>
inline void chromaEdge(uint8_t* pix, ptrdiff_t stride, int alpha, int beta, const int8_t* tc0)
{
    __m128i x[4];
    if constexpr (Vertical)
        chromaLoadColumns(pix, stride, x);
    else
        chromaLoadRows(pix, stride, x);
    __m128i tc = _mm_setzero_si128();
    if constexpr (!Strong)
        tc = _mm_setr_epi16(tc0[0], tc0[0], tc0[1], tc0[1], tc0[2], tc0[2], tc0[3], tc0[3]);
    chromaLines<Strong>(x, V128::set1(alpha), V128::set1(beta), tc);
    if constexpr (Vertical)
        chromaStoreColumns(pix, stride, x);
    else
        chromaStoreRows(pix, stride, x);
}

} // namespace

void lumaNormalHSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t, int alpha, int beta,
                     const int8_t* tc0)
{
    lumaEdge<V128, false, false>(pix, across, alpha, beta, tc0);
}

void lumaNormalVSse2(uint8_t* pix, ptrdiff_t, ptrdiff_t along, int alpha, int beta,
                     const int8_t* tc0)
{
    lumaEdge<V128, true, false>(pix, along, alpha, beta, tc0);
}

void lumaStrongHSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t, int alpha, int beta)
{
    lumaEdge<V128, false, true>(pix, across, alpha, beta, nullptr);
}

void lumaStrongVSse2(uint8_t* pix, ptrdiff_t, ptrdiff_t along, int alpha, int beta)
{
    lumaEdge<V128, true, true>(pix, along, alpha, beta, nullptr);
}

void chromaNormalHSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t, int alpha, int beta,
                       const int8_t* tc0)
{
    chromaEdge<false, false>(pix, across, alpha, beta, tc0);
}

void chromaNormalVSse2(uint8_t* pix, ptrdiff_t, ptrdiff_t along, int alpha, int beta,
                       const int8_t* tc0)
{
    chromaEdge<true, false>(pix, along, alpha, beta, tc0);
}

void chromaStrongHSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t, int alpha, int beta)
{
    chromaEdge<false, true>(pix, across, alpha, beta, nullptr);
}

void chromaStrongVSse2(uint8_t* pix, ptrdiff_t, ptrdiff_t along, int alpha, int beta)
{
    chromaEdge<true, true>(pix, along, alpha, beta, nullptr);
}

} // namespace h264

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
