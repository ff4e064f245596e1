// The edge filters of 8.7.2.3 (bS < 4) and 8.7.2.4 (bS = 4) written once over a vector
// type of 16-bit lanes, for the x86 files: V128 (SSE2, 8 lines per register) is defined here,
// the AVX2 file adds its own (16 lines). Included by each x86 file after its target pragma, so
// that every function here carries that file's target; everything has internal linkage. The
// 16 lines of an edge travel as 8 vectors of bytes (p3 .. q3), loaded from rows (horizontal
// edges) or transposed from columns (vertical edges).
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace h264 {

namespace {

// The four tc0 bytes as one word: vectors set from four separate values go through the stack
// and stall on the stores.
inline int loadTc0(const int8_t* tc0)
{
    int w;
    std::memcpy(&w, tc0, 4);
    return w;
}

struct Lines {
    __m128i v[8]; // p3 p2 p1 p0 q0 q1 q2 q3, 16 bytes each (one per line)
};

// 8.7.2.3 on the lanes of x = {p3, p2, p1, p0, q0, q1, q2, q3}; tc0 negative marks lanes with bS 0.
template <class V>
inline void normalLines(typename V::T* x, typename V::T alpha, typename V::T beta, typename V::T tc0)
{
    using T = typename V::T;
    const T p2 = x[1], p1 = x[2], p0 = x[3], q0 = x[4], q1 = x[5], q2 = x[6];
    T mask = V::band(V::lt(V::absDiff(p0, q0), alpha),
                     V::band(V::lt(V::absDiff(p1, p0), beta), V::lt(V::absDiff(q1, q0), beta)));
    mask = V::band(mask, V::gt(tc0, V::set1(-1)));
    const T ap = V::lt(V::absDiff(p2, p0), beta);
    const T aq = V::lt(V::absDiff(q2, q0), beta);
    // tc = tc0 + ap + aq (the masks are -1 where true)
    const T tc = V::sub(V::sub(tc0, ap), aq);
    T delta = V::add(V::template sll<2>(V::sub(q0, p0)), V::sub(p1, q1));
    delta = V::template sra<3>(V::add(delta, V::set1(4)));
    delta = V::clamp(delta, V::sub(V::zero(), tc), tc);
    const T avg = V::template sra<1>(V::add(V::add(p0, q0), V::set1(1)));
    const T ntc0 = V::sub(V::zero(), tc0);
    const T dp1 = V::clamp(V::template sra<1>(V::sub(V::add(p2, avg), V::template sll<1>(p1))),
                           ntc0, tc0);
    const T dq1 = V::clamp(V::template sra<1>(V::sub(V::add(q2, avg), V::template sll<1>(q1))),
                           ntc0, tc0);
    const T zero = V::zero(), max = V::set1(255);
    x[3] = V::select(mask, V::clamp(V::add(p0, delta), zero, max), p0);
    x[4] = V::select(mask, V::clamp(V::sub(q0, delta), zero, max), q0);
    x[2] = V::select(V::band(mask, ap), V::add(p1, dp1), p1);
    x[5] = V::select(V::band(mask, aq), V::add(q1, dq1), q1);
}

// (a + b + c + d + r) >> s on 16-bit lanes.
template <class V, int R, int S>
inline typename V::T sum4(typename V::T a, typename V::T b, typename V::T c, typename V::T d)
{
    return V::template sra<S>(V::add(V::add(V::add(a, b), V::add(c, d)), V::set1(R)));
}

template <class V>
inline typename V::T times3(typename V::T v)
{
    return V::add(V::template sll<1>(v), v);
}

// 8.7.2.4 (luma) on the lanes of x.
template <class V>
inline void strongLines(typename V::T* x, typename V::T alpha, typename V::T beta)
{
    using T = typename V::T;
    const T p3 = x[0], p2 = x[1], p1 = x[2], p0 = x[3], q0 = x[4], q1 = x[5], q2 = x[6], q3 = x[7];
    const T d0 = V::absDiff(p0, q0);
    const T mask = V::band(V::lt(d0, alpha), V::band(V::lt(V::absDiff(p1, p0), beta),
                                                     V::lt(V::absDiff(q1, q0), beta)));
    const T small = V::lt(d0, V::add(V::template sra<2>(alpha), V::set1(2)));
    const T ap = V::band(small, V::lt(V::absDiff(p2, p0), beta));
    const T aq = V::band(small, V::lt(V::absDiff(q2, q0), beta));
    const T s = V::add(V::add(p1, p0), q0); // p1 + p0 + q0
    const T t = V::add(V::add(q1, q0), p0); // q1 + q0 + p0
    // p side: (p2 + 2 (p1 + p0 + q0) + q1 + 4) >> 3, (p2 + p1 + p0 + q0 + 2) >> 2,
    // (2 p3 + 3 p2 + p1 + p0 + q0 + 4) >> 3, else (2 p1 + p0 + q1 + 2) >> 2
    const T p0s = sum4<V, 4, 3>(p2, V::template sll<1>(s), q1, V::zero());
    const T p1s = sum4<V, 2, 2>(p2, s, V::zero(), V::zero());
    const T p2s = sum4<V, 4, 3>(V::template sll<1>(p3), times3<V>(p2), s, V::zero());
    const T p0w = sum4<V, 2, 2>(V::template sll<1>(p1), p0, q1, V::zero());
    const T q0s = sum4<V, 4, 3>(q2, V::template sll<1>(t), p1, V::zero());
    const T q1s = sum4<V, 2, 2>(q2, t, V::zero(), V::zero());
    const T q2s = sum4<V, 4, 3>(V::template sll<1>(q3), times3<V>(q2), t, V::zero());
    const T q0w = sum4<V, 2, 2>(V::template sll<1>(q1), q0, p1, V::zero());
    const T mp = V::band(mask, ap), mq = V::band(mask, aq);
    x[3] = V::select(mask, V::select(ap, p0s, p0w), p0);
    x[2] = V::select(mp, p1s, p1);
    x[1] = V::select(mp, p2s, p2);
    x[4] = V::select(mask, V::select(aq, q0s, q0w), q0);
    x[5] = V::select(mq, q1s, q1);
    x[6] = V::select(mq, q2s, q2);
}

// SSE2: 8 lines per register.
struct V128 {
    using T = __m128i;
    static T set1(int v) { return _mm_set1_epi16(short(v)); }
    static T zero() { return _mm_setzero_si128(); }
    static T add(T a, T b) { return _mm_add_epi16(a, b); }
    static T sub(T a, T b) { return _mm_sub_epi16(a, b); }
    template <int N>
    static T sll(T a)
    {
        return _mm_slli_epi16(a, N);
    }
    template <int N>
    static T sra(T a)
    {
        return _mm_srai_epi16(a, N);
    }
    static T band(T a, T b) { return _mm_and_si128(a, b); }
    static T lt(T a, T b) { return _mm_cmplt_epi16(a, b); }
    static T gt(T a, T b) { return _mm_cmpgt_epi16(a, b); }
    static T clamp(T v, T lo, T hi) { return _mm_min_epi16(_mm_max_epi16(v, lo), hi); }
    static T absDiff(T a, T b)
    {
        const T d = _mm_sub_epi16(a, b);
        return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
    }
    static T select(T mask, T a, T b)
    {
        return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
    }

    // tc0 of the lines in register `half` (lines 8 half .. 8 half + 7; tc0[k] covers 4 lines),
    // spread from one load (see loadTc0).
    static T lumaTc(const int8_t* tc0, int half)
    {
        __m128i t = _mm_cvtsi32_si128(loadTc0(tc0));
        t = _mm_unpacklo_epi8(t, t);
        t = _mm_unpacklo_epi16(t, t);
        t = half ? _mm_unpackhi_epi32(t, t) : _mm_unpacklo_epi32(t, t); // each tc0 on 4 lanes
        return _mm_srai_epi16(t, 8); // sign-extended from the high byte of each lane
    }

    // Widens the 16 lines into two registers each, runs k(x, half) on each half, narrows back
    // (only p2 .. q2 change).
    template <class Kernel>
    static void run(Lines& l, Kernel k)
    {
        const T z = _mm_setzero_si128();
        T lo[8], hi[8];
        for (int i = 0; i < 8; ++i) {
            lo[i] = _mm_unpacklo_epi8(l.v[i], z);
            hi[i] = _mm_unpackhi_epi8(l.v[i], z);
        }
        k(lo, 0);
        k(hi, 1);
        for (int i = 1; i < 7; ++i)
            l.v[i] = _mm_packus_epi16(lo[i], hi[i]);
    }
};

// 16 rows of 8 bytes (starting 4 before the edge) into 8 vectors of 16 lines, and back.
inline void loadTransposed(const uint8_t* pix, ptrdiff_t stride, Lines& l)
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

inline void storeTransposed(uint8_t* pix, ptrdiff_t stride, const Lines& l)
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

inline void loadRows(const uint8_t* pix, ptrdiff_t stride, Lines& l)
{
    for (int i = 0; i < 8; ++i)
        l.v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + (i - 4) * stride));
}

inline void storeRows(uint8_t* pix, ptrdiff_t stride, const Lines& l)
{
    for (int i = 1; i < 7; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pix + (i - 4) * stride), l.v[i]);
}

// Chroma: 8 lines in 16-bit lanes, x = {p1, p0, q0, q1}; only p0 and q0 change (8.7.2.3 and
// 8.7.2.4 with chromaEdgeFlag 1).
template <class V, bool Strong>
inline void chromaLines(typename V::T* x, typename V::T alpha, typename V::T beta, typename V::T tc0)
{
    using T = typename V::T;
    const T p1 = x[0], p0 = x[1], q0 = x[2], q1 = x[3];
    T mask = V::band(V::lt(V::absDiff(p0, q0), alpha),
                     V::band(V::lt(V::absDiff(p1, p0), beta), V::lt(V::absDiff(q1, q0), beta)));
    if constexpr (Strong) {
        x[1] = V::select(mask, sum4<V, 2, 2>(V::template sll<1>(p1), p0, q1, V::zero()), p0);
        x[2] = V::select(mask, sum4<V, 2, 2>(V::template sll<1>(q1), q0, p1, V::zero()), q0);
    } else {
        mask = V::band(mask, V::gt(tc0, V::set1(-1)));
        const T tc = V::add(tc0, V::set1(1));
        T delta = V::add(V::template sll<2>(V::sub(q0, p0)), V::sub(p1, q1));
        delta = V::clamp(V::template sra<3>(V::add(delta, V::set1(4))), V::sub(V::zero(), tc), tc);
        const T zero = V::zero(), max = V::set1(255);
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

// One luma edge of 16 lines: `stride` steps across the edge for a horizontal edge and along it
// for a vertical one (whose lines are transposed into rows and back).
template <class V, bool Vertical, bool Strong>
inline void lumaEdge(uint8_t* pix, ptrdiff_t stride, int alpha, int beta, const int8_t* tc0)
{
    Lines l;
    if constexpr (Vertical)
        loadTransposed(pix, stride, l);
    else
        loadRows(pix, stride, l);
    const typename V::T a = V::set1(alpha), b = V::set1(beta);
    V::run(l, [&](typename V::T* x, int half) {
        if constexpr (Strong)
            strongLines<V>(x, a, b);
        else
            normalLines<V>(x, a, b, V::lumaTc(tc0, half));
    });
    if constexpr (Vertical)
        storeTransposed(pix, stride, l);
    else
        storeRows(pix, stride, l);
}

} // namespace

} // namespace h264
