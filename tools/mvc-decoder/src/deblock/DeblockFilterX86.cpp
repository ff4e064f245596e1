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

// One chroma edge of 8 lines in one plane (`stride` as in lumaEdge); tc0[k] covers 2 lines.
template <bool Vertical, bool Strong>
inline void chromaEdge(uint8_t* pix, ptrdiff_t stride, int alpha, int beta, const int8_t* tc0)
{
    __m128i x[4];
    if constexpr (Vertical)
        chromaLoadColumns(pix, stride, x);
    else
        chromaLoadRows(pix, stride, x);
    // Stays zero for the strong filter, whose branch of chromaLines() does not use it.
    __m128i tc = _mm_setzero_si128();
    if constexpr (!Strong) {
        // The two unpacks repeat each byte four times, filling two lanes, and the arithmetic shift
        // leaves its signed value in both. The bytes 1, -1, 2, 0 become the lanes 1 1 -1 -1 2 2 0
        // 0.
        tc = _mm_cvtsi32_si128(loadTc0(tc0));
        tc = _mm_unpacklo_epi8(tc, tc);
        tc = _mm_srai_epi16(_mm_unpacklo_epi8(tc, tc), 8); // each tc0 on two lines
    }
    chromaLines<V128, Strong>(x, V128::set1(alpha), V128::set1(beta), tc);
    if constexpr (Vertical)
        chromaStoreColumns(pix, stride, x);
    else
        chromaStoreRows(pix, stride, x);
}

// Eight lines of one plane fill a 128-bit register, so the planes are filtered one after the
// other, each with its own thresholds and four tc0 entries.
template <bool Vertical, bool Strong>
inline void chromaPair(uint8_t* cb, uint8_t* cr, ptrdiff_t stride, const ChromaPairParams& p)
{
    chromaEdge<Vertical, Strong>(cb, stride, p.alpha[0], p.beta[0], p.tc0);
    chromaEdge<Vertical, Strong>(cr, stride, p.alpha[1], p.beta[1], p.tc0 + 4);
}

} // namespace

// Only the step across the edge is passed on, because the 16 lines are read as consecutive bytes
// of each row.
void lumaNormalHSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t, int alpha, int beta,
                     const int8_t* tc0)
{
    lumaEdge<V128, false, false>(pix, across, alpha, beta, tc0);
}

// Here the distance between lines is the stride, and the samples across the edge must be adjacent
// bytes.
void lumaNormalVSse2(uint8_t* pix, ptrdiff_t, ptrdiff_t along, int alpha, int beta,
                     const int8_t* tc0)
{
    lumaEdge<V128, true, false>(pix, along, alpha, beta, tc0);
}

void lumaStrongHSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t, int alpha, int beta)
{
    lumaEdge<V128, false, true>(pix, across, alpha, beta, nullptr);
}

// Strong filtering has no tc0 clipping, so null is passed and left unread.
void lumaStrongVSse2(uint8_t* pix, ptrdiff_t, ptrdiff_t along, int alpha, int beta)
{
    lumaEdge<V128, true, true>(pix, along, alpha, beta, nullptr);
}

void chromaPairNormalHSse2(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t,
                           const ChromaPairParams& p)
{
    chromaPair<false, false>(cb, cr, across, p);
}

// Reads two samples on each side of the edge in each row and writes back only the two that touch
// it.
void chromaPairNormalVSse2(uint8_t* cb, uint8_t* cr, ptrdiff_t, ptrdiff_t along,
                           const ChromaPairParams& p)
{
    chromaPair<true, false>(cb, cr, along, p);
}

void chromaPairStrongHSse2(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t,
                           const ChromaPairParams& p)
{
    chromaPair<false, true>(cb, cr, across, p);
}

// Takes the same transposing path as the normal version; p.tc0 is not read.
void chromaPairStrongVSse2(uint8_t* cb, uint8_t* cr, ptrdiff_t, ptrdiff_t along,
                           const ChromaPairParams& p)
{
    chromaPair<true, true>(cb, cr, along, p);
}

} // namespace h264

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
