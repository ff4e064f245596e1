// AVX2 versions of the edge filters: all 16 lines of a luma edge, or the 8 lines of a chroma
// edge in both planes, in one register of 16-bit lanes; the arithmetic shared with SSE2
// (DeblockFilterOps.h).
#include "deblock/DeblockFilter.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cstring>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "deblock/DeblockFilterOps.h"

namespace h264 {

namespace {

// The lane operations that the shared kernels call through V, under the same names as in V128.
// Signed 16-bit lanes hold the largest kernel sum, 8 * 255 + 4, with room to spare.
struct V256 {
    using T = __m256i;
    static T set1(int v) { return _mm256_set1_epi16(short(v)); }
    static T zero() { return _mm256_setzero_si256(); }
    static T add(T a, T b) { return _mm256_add_epi16(a, b); }
    static T sub(T a, T b) { return _mm256_sub_epi16(a, b); }
    template <int N>
    static T sll(T a)
    {
        return _mm256_slli_epi16(a, N);
    }
    template <int N>
    static T sra(T a)
    {
        return _mm256_srai_epi16(a, N);
    }
    static T band(T a, T b) { return _mm256_and_si256(a, b); }
    // AVX2 has no less-than compare for integers, so the operands are swapped.
    static T lt(T a, T b) { return _mm256_cmpgt_epi16(b, a); }
    static T gt(T a, T b) { return _mm256_cmpgt_epi16(a, b); }
    static T clamp(T v, T lo, T hi) { return _mm256_min_epi16(_mm256_max_epi16(v, lo), hi); }
    static T absDiff(T a, T b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
    // The blend takes its second operand where the mask is set, hence b before a. It decides per
    // byte, so both bytes of a lane must agree, as they do in compare results.
    static T select(T mask, T a, T b) { return _mm256_blendv_epi8(b, a, mask); }

    // One load and a shuffle: a vector set from four scalars goes through the stack, and
    // its load waits for the stores.
    static T lumaTc(const int8_t* tc0, int)
    {
        const __m128i spread = _mm_shuffle_epi8(
            _mm_cvtsi32_si128(loadTc0(tc0)),
            _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
        // Sign extension keeps a negative tc0 negative, which normalLines() needs to skip those
        // lines. The bytes 1, -1, 2, 0 give four lanes of each value in that order. The second
        // parameter is unused because one register covers all 16 lines.
        return _mm256_cvtepi8_epi16(spread);
    }

    template <class Kernel>
    static void run(Lines& l, Kernel k)
    {
        T w[8];
        for (int i = 0; i < 8; ++i)
            w[i] = _mm256_cvtepu8_epi16(l.v[i]);
        // One call does the whole edge, where V128 needs two halves.
        k(w, 0);
        for (int i = 1; i < 7; ++i)
            l.v[i] = _mm256_castsi256_si128(
                _mm256_permute4x64_epi64(_mm256_packus_epi16(w[i], w[i]), 0x08));
    }
};

// Cb in the low lanes, Cr in the high ones.
inline __m256i planes(__m128i cb, __m128i cr) { return _mm256_set_m128i(cr, cb); }

// Filters both planes in one kernel pass by widening each to 16-bit lanes and joining them, then
// splits the result again for storing.
template <bool Vertical, bool Strong>
inline void chromaPair(uint8_t* cb, uint8_t* cr, ptrdiff_t stride, const ChromaPairParams& p)
{
    __m128i b[4], r[4];
    if constexpr (Vertical) {
        chromaLoadColumns(cb, stride, b);
        chromaLoadColumns(cr, stride, r);
    } else {
        chromaLoadRows(cb, stride, b);
        chromaLoadRows(cr, stride, r);
    }
    __m256i x[4];
    for (int i = 0; i < 4; ++i)
        x[i] = planes(b[i], r[i]);
    __m256i tc = _mm256_setzero_si256();
    if constexpr (!Strong) {
        // tc0[k] of each plane over its lines 2k and 2k + 1
        const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p.tc0));
        // Doubling the eight bytes puts entries 0..3 on lanes 0..7 and entries 4..7 on lanes
        // 8..15, matching the Cb and Cr halves made by planes().
        tc = _mm256_cvtepi8_epi16(_mm_unpacklo_epi8(t, t));
    }
    // The thresholds are joined in the same way, so each plane is tested against its own alpha and
    // beta.
    chromaLines<V256, Strong>(
        x, planes(_mm_set1_epi16(short(p.alpha[0])), _mm_set1_epi16(short(p.alpha[1]))),
        planes(_mm_set1_epi16(short(p.beta[0])), _mm_set1_epi16(short(p.beta[1]))), tc);
    // Only p0 and q0 can have changed, and the store functions read just these two entries.
    for (int i = 1; i < 3; ++i) {
        b[i] = _mm256_castsi256_si128(x[i]);
        r[i] = _mm256_extracti128_si256(x[i], 1);
    }
    if constexpr (Vertical) {
        chromaStoreColumns(cb, stride, b);
        chromaStoreColumns(cr, stride, r);
    } else {
        chromaStoreRows(cb, stride, b);
        chromaStoreRows(cr, stride, r);
    }
}

} // namespace

// Loads four rows on each side of the edge even though this filter uses three, so all eight must
// be readable. The lines are taken as adjacent bytes, and the along step is ignored.
void lumaNormalHAvx2(uint8_t* pix, ptrdiff_t across, ptrdiff_t, int alpha, int beta,
                     const int8_t* tc0)
{
    lumaEdge<V256, false, false>(pix, across, alpha, beta, tc0);
}

// Writes back whole 8-byte rows, p3 and q3 included with their loaded values, so nothing else may
// modify those samples during the call.
void lumaNormalVAvx2(uint8_t* pix, ptrdiff_t, ptrdiff_t along, int alpha, int beta,
                     const int8_t* tc0)
{
    lumaEdge<V256, true, false>(pix, along, alpha, beta, tc0);
}

// The null tc0 is never read, since the strong kernel is selected at compile time.
void lumaStrongHAvx2(uint8_t* pix, ptrdiff_t across, ptrdiff_t, int alpha, int beta)
{
    lumaEdge<V256, false, true>(pix, across, alpha, beta, nullptr);
}

void lumaStrongVAvx2(uint8_t* pix, ptrdiff_t, ptrdiff_t along, int alpha, int beta)
{
    lumaEdge<V256, true, true>(pix, along, alpha, beta, nullptr);
}

void chromaPairNormalHAvx2(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t,
                           const ChromaPairParams& p)
{
    chromaPair<false, false>(cb, cr, across, p);
}

// For a vertical edge the row stride arrives in `along`; `across` is taken to be 1.
void chromaPairNormalVAvx2(uint8_t* cb, uint8_t* cr, ptrdiff_t, ptrdiff_t along,
                           const ChromaPairParams& p)
{
    chromaPair<true, false>(cb, cr, along, p);
}

void chromaPairStrongHAvx2(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t,
                           const ChromaPairParams& p)
{
    chromaPair<false, true>(cb, cr, across, p);
}

void chromaPairStrongVAvx2(uint8_t* cb, uint8_t* cr, ptrdiff_t, ptrdiff_t along,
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
