// AVX2 versions of the luma edge filters: all 16 lines of an edge in one register of 16-bit
// lanes, the arithmetic shared with SSE2 (DeblockFilterOps.h).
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
    static T lt(T a, T b) { return _mm256_cmpgt_epi16(b, a); }
    static T gt(T a, T b) { return _mm256_cmpgt_epi16(a, b); }
    static T clamp(T v, T lo, T hi) { return _mm256_min_epi16(_mm256_max_epi16(v, lo), hi); }
    static T absDiff(T a, T b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
    static T select(T mask, T a, T b) { return _mm256_blendv_epi8(b, a, mask); }

    static T lumaTc(const int8_t* tc0, int)
    {
        return _mm256_setr_epi16(tc0[0], tc0[0], tc0[0], tc0[0], tc0[1], tc0[1], tc0[1], tc0[1],
                                 tc0[2], tc0[2], tc0[2], tc0[2], tc0[3], tc0[3], tc0[3], tc0[3]);
    }

    template <class Kernel>
    static void run(Lines& l, Kernel k)
    {
        T w[8];
        for (int i = 0; i < 8; ++i)
            w[i] = _mm256_cvtepu8_epi16(l.v[i]);
        k(w, 0);
        for (int i = 1; i < 7; ++i)
            l.v[i] = _mm256_castsi256_si128(
                _mm256_permute4x64_epi64(_mm256_packus_epi16(w[i], w[i]), 0x08));
    }
};

} // namespace

void lumaNormalHAvx2(uint8_t* pix, ptrdiff_t across, ptrdiff_t, int alpha, int beta,
                     const int8_t* tc0)
{
    lumaEdge<V256, false, false>(pix, across, alpha, beta, tc0);
}

void lumaNormalVAvx2(uint8_t* pix, ptrdiff_t, ptrdiff_t along, int alpha, int beta,
                     const int8_t* tc0)
{
    lumaEdge<V256, true, false>(pix, along, alpha, beta, tc0);
}

void lumaStrongHAvx2(uint8_t* pix, ptrdiff_t across, ptrdiff_t, int alpha, int beta)
{
    lumaEdge<V256, false, true>(pix, across, alpha, beta, nullptr);
}

void lumaStrongVAvx2(uint8_t* pix, ptrdiff_t, ptrdiff_t along, int alpha, int beta)
{
    lumaEdge<V256, true, true>(pix, along, alpha, beta, nullptr);
}

} // namespace h264

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
