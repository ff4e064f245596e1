#include "reconstruct/IntraPred.h"

#include "common/Error.h"

#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace h264 {

namespace {

inline uint8_t clip1(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

[[noreturn]] void unavailable()
{
    throw CorruptData("An intra prediction mode uses neighbouring samples that are not available.");
}

// The directional modes shared by 4x4 (8.3.1.2.x) and 8x8 (8.3.2.2.x) blocks. T points at
// p[0,-1] with T[-1] = p[-1,-1] and T[0..2N-1] valid; L[y] = p[-1,y] with L[-1] = p[-1,-1].
template <int N>
void predictNxN(uint8_t* dst, ptrdiff_t stride, int mode, const int16_t* T, const int16_t* L,
                IntraAvail av)
{
    switch (mode) {
    case 0: { // Vertical
        if (!av.top)
            unavailable();
        uint8_t row[N];
        for (int x = 0; x < N; ++x)
            row[x] = uint8_t(T[x]);
        for (int y = 0; y < N; ++y)
            std::memcpy(dst + y * stride, row, N);
        break;
    }
    case 1: // Horizontal
        if (!av.left)
            unavailable();
        for (int y = 0; y < N; ++y)
            std::memset(dst + y * stride, L[y], N);
        break;
    case 2: { // DC
        constexpr int log2N = N == 4 ? 2 : 3;
        int s = 0;
        int v = 128;
        if (av.top && av.left) {
            for (int k = 0; k < N; ++k)
                s += T[k] + L[k];
            v = (s + N) >> (log2N + 1);
        } else if (av.left) {
            for (int k = 0; k < N; ++k)
                s += L[k];
            v = (s + N / 2) >> log2N;
        } else if (av.top) {
            for (int k = 0; k < N; ++k)
                s += T[k];
            v = (s + N / 2) >> log2N;
        }
        for (int y = 0; y < N; ++y)
            std::memset(dst + y * stride, v, N);
        break;
    }
    case 3: { // Diagonal_Down_Left: pred[x, y] depends on x + y only
        if (!av.top)
            unavailable();
        uint8_t f[2 * N - 1];
        for (int i = 0; i < 2 * N - 2; ++i)
            f[i] = uint8_t((T[i] + 2 * T[i + 1] + T[i + 2] + 2) >> 2);
        f[2 * N - 2] = uint8_t((T[2 * N - 2] + 3 * T[2 * N - 1] + 2) >> 2);
        for (int y = 0; y < N; ++y)
            std::memcpy(dst + y * stride, f + y, N);
        break;
    }
    case 4: { // Diagonal_Down_Right: pred[x, y] depends on x - y only
        if (!av.top || !av.left || !av.topLeft)
            unavailable();
        uint8_t d[2 * N - 1]; // d[N - 1 + x - y]
        for (int k = 1; k < N; ++k) {
            d[N - 1 + k] = uint8_t((T[k - 2] + 2 * T[k - 1] + T[k] + 2) >> 2);
            d[N - 1 - k] = uint8_t((L[k - 2] + 2 * L[k - 1] + L[k] + 2) >> 2);
        }
        d[N - 1] = uint8_t((T[0] + 2 * T[-1] + L[0] + 2) >> 2);
        for (int y = 0; y < N; ++y)
            std::memcpy(dst + y * stride, d + N - 1 - y, N);
        break;
    }
    case 5: { // Vertical_Right: pred[x, y] depends on zVR = 2x - y only
        if (!av.top || !av.left || !av.topLeft)
            unavailable();
        // Even rows 2k read e[x - k], odd rows o[x - k]; index j is stored at j + N / 2.
        uint8_t e[N + N / 2], o[N + N / 2];
        for (int j = 0; j < N; ++j)
            e[N / 2 + j] = uint8_t((T[j - 1] + T[j] + 1) >> 1); // zVR = 2j
        for (int j = 1; j < N; ++j)
            o[N / 2 + j] = uint8_t((T[j - 2] + 2 * T[j - 1] + T[j] + 2) >> 2); // zVR = 2j - 1
        o[N / 2] = uint8_t((L[0] + 2 * L[-1] + T[0] + 2) >> 2);                // zVR = -1
        for (int j = -N / 2 + 1; j < 0; ++j) { // zVR < -1: the left column
            e[N / 2 + j] = uint8_t((L[-2 * j - 1] + 2 * L[-2 * j - 2] + L[-2 * j - 3] + 2) >> 2);
            o[N / 2 + j] = uint8_t((L[-2 * j] + 2 * L[-2 * j - 1] + L[-2 * j - 2] + 2) >> 2);
        }
        for (int y = 0; y < N; ++y)
            std::memcpy(dst + y * stride, ((y & 1) ? o : e) + N / 2 - (y >> 1), N);
        break;
    }
    case 6: { // Horizontal_Down: pred[x, y] = g[zHD] with zHD = 2y - x, stored reversed
        if (!av.top || !av.left || !av.topLeft)
            unavailable();
        constexpr int kLast = 2 * (N - 1); // g[kLast - z] holds zHD = z
        uint8_t g[3 * N - 2];
        for (int z = 0; z <= kLast; ++z) {
            const int i = (z + 1) >> 1;
            g[kLast - z] = uint8_t((z & 1) ? (L[i - 2] + 2 * L[i - 1] + L[i] + 2) >> 2
                                           : (L[i - 1] + L[i] + 1) >> 1);
        }
        g[kLast + 1] = uint8_t((L[0] + 2 * L[-1] + T[0] + 2) >> 2); // zHD = -1
        for (int z = -2; z > -N; --z)
            g[kLast - z] = uint8_t((T[-z - 1] + 2 * T[-z - 2] + T[-z - 3] + 2) >> 2);
        for (int y = 0; y < N; ++y)
            std::memcpy(dst + y * stride, g + kLast - 2 * y, N);
        break;
    }
    case 7: { // Vertical_Left: even rows from two-tap, odd rows from three-tap averages
        if (!av.top)
            unavailable();
        uint8_t a[N + N / 2], b[N + N / 2];
        for (int i = 0; i < N + N / 2; ++i) {
            a[i] = uint8_t((T[i] + T[i + 1] + 1) >> 1);
            b[i] = uint8_t((T[i] + 2 * T[i + 1] + T[i + 2] + 2) >> 2);
        }
        for (int y = 0; y < N; ++y)
            std::memcpy(dst + y * stride, ((y & 1) ? b : a) + (y >> 1), N);
        break;
    }
    case 8: { // Horizontal_Up: pred[x, y] = u[zHU] with zHU = x + 2y
        if (!av.left)
            unavailable();
        uint8_t u[3 * N - 2];
        for (int z = 0; z < 2 * N - 3; ++z) {
            const int i = z >> 1;
            u[z] = uint8_t((z & 1) ? (L[i] + 2 * L[i + 1] + L[i + 2] + 2) >> 2
                                   : (L[i] + L[i + 1] + 1) >> 1);
        }
        u[2 * N - 3] = uint8_t((L[N - 2] + 3 * L[N - 1] + 2) >> 2);
        for (int z = 2 * N - 2; z < 3 * N - 2; ++z)
            u[z] = uint8_t(L[N - 1]);
        for (int y = 0; y < N; ++y)
            std::memcpy(dst + y * stride, u + 2 * y, N);
        break;
    }
    default:
        throw CorruptData("Invalid intra prediction mode.");
    }
}

} // namespace

void predictIntra4x4(uint8_t* dst, ptrdiff_t stride, int mode, IntraAvail av)
{
    int16_t top[9] = {128, 128, 128, 128, 128, 128, 128, 128, 128};
    int16_t left[5] = {128, 128, 128, 128, 128};
    const uint8_t* above = dst - stride;
    if (av.top) {
        for (int x = 0; x < 4; ++x)
            top[1 + x] = above[x];
        // 8.3.1.2: p[4..7,-1] unavailable but p[3,-1] available -> substituted.
        for (int x = 4; x < 8; ++x)
            top[1 + x] = av.topRight ? above[x] : above[3];
    }
    if (av.topLeft)
        top[0] = left[0] = above[-1];
    if (av.left)
        for (int y = 0; y < 4; ++y)
            left[1 + y] = dst[y * stride - 1];
    predictNxN<4>(dst, stride, mode, top + 1, left + 1, av);
}

namespace {

// p'[-1,-1] of 8.3.2.2.1 from p[-1,-1] (c), p[0,-1] (t) and p[-1,0] (l).
inline int filteredCorner(int c, int t, int l, IntraAvail av)
{
    if (av.top && av.left)
        return (t + 2 * c + l + 2) >> 2;
    if (av.top)
        return (3 * c + t + 2) >> 2;
    if (av.left)
        return (3 * c + l + 2) >> 2;
    return c;
}

} // namespace

void filterIntra8x8RefsC(const uint8_t* dst, ptrdiff_t stride, IntraAvail av, int16_t* top,
                         int16_t* left)
{
    // The unfiltered samples: p[x,-1] (x = -1..15, p[8..15,-1] from p[7,-1] without the top
    // right) and p[-1,y] (y = 0..7).
    int p[17] = {}, q[8] = {};
    const uint8_t* above = dst - stride;
    if (av.top)
        for (int x = 0; x < 16; ++x)
            p[1 + x] = x < 8 || av.topRight ? above[x] : above[7];
    if (av.topLeft)
        p[0] = above[-1];
    if (av.left)
        for (int y = 0; y < 8; ++y)
            q[y] = dst[y * stride - 1];

    for (int k = 0; k < 17; ++k)
        top[k] = 128;
    for (int k = 0; k < 9; ++k)
        left[k] = 128;
    if (av.top) {
        top[1] = int16_t(av.topLeft ? (p[0] + 2 * p[1] + p[2] + 2) >> 2
                                    : (3 * p[1] + p[2] + 2) >> 2);
        for (int x = 1; x < 15; ++x)
            top[1 + x] = int16_t((p[x] + 2 * p[1 + x] + p[2 + x] + 2) >> 2);
        top[16] = int16_t((p[15] + 3 * p[16] + 2) >> 2);
    }
    if (av.topLeft)
        top[0] = left[0] = int16_t(filteredCorner(p[0], p[1], q[0], av));
    if (av.left) {
        left[1] = int16_t(av.topLeft ? (p[0] + 2 * q[0] + q[1] + 2) >> 2
                                     : (3 * q[0] + q[1] + 2) >> 2);
        for (int y = 1; y < 7; ++y)
            left[1 + y] = int16_t((q[y - 1] + 2 * q[y] + q[y + 1] + 2) >> 2);
        left[8] = int16_t((q[6] + 3 * q[7] + 2) >> 2);
    }
}

#if defined(__x86_64__)
namespace {

// (a + 2 b + c + 2) >> 2 per byte, exactly: the floor average of a and c, then the rounding
// average with b.
inline __m128i threeTap(__m128i a, __m128i b, __m128i c)
{
    const __m128i floorAc = _mm_sub_epi8(_mm_avg_epu8(a, c),
                                         _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1)));
    return _mm_avg_epu8(floorAc, b);
}

// The bytes of b filtered with their neighbours: `first` stands left of byte 0, `last` right of
// byte n - 1 (n = 16, or 8 with the high half zero). Results in 16-bit lanes at out (n of them).
inline void filterBytes(__m128i b, int first, int last, int n, int16_t* out)
{
    const __m128i a = _mm_or_si128(_mm_slli_si128(b, 1), _mm_cvtsi32_si128(first));
    __m128i c = _mm_srli_si128(b, 1);
    c = _mm_or_si128(c, n == 16 ? _mm_slli_si128(_mm_cvtsi32_si128(last), 15)
                                : _mm_slli_si128(_mm_cvtsi32_si128(last), 7));
    const __m128i r = threeTap(a, b, c);
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(r, zero));
    if (n == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(r, zero));
}

} // namespace

void filterIntra8x8RefsSse2(const uint8_t* dst, ptrdiff_t stride, IntraAvail av, int16_t* top,
                            int16_t* left)
{
    // Everything stays in registers: samples stored a byte at a time and loaded as a vector
    // would stall on the stores. An unavailable outer neighbour is the edge sample itself, which
    // turns the three-tap filter into the edge rules of 8.3.2.2.1 (3 p + n + 2 >> 2).
    const uint8_t* above = dst - stride;
    const int corner = av.topLeft ? above[-1] : 0;
    int q0 = 0;
    if (av.left) {
        uint64_t column = 0;
        for (int y = 7; y >= 0; --y)
            column = column << 8 | dst[y * stride - 1];
        q0 = int(column & 0xff);
        filterBytes(_mm_cvtsi64_si128(int64_t(column)), av.topLeft ? corner : q0, int(column >> 56),
                    8, left + 1);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left + 1), _mm_set1_epi16(128));
    }
    int t0 = 0;
    if (av.top) {
        const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(above));
        const __m128i hi = av.topRight
                               ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(above + 8))
                               : _mm_set1_epi8(char(above[7]));
        t0 = above[0];
        filterBytes(_mm_unpacklo_epi64(lo, hi), av.topLeft ? corner : t0,
                    av.topRight ? above[15] : above[7], 16, top + 1);
    } else {
        const __m128i v = _mm_set1_epi16(128);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(top + 1), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(top + 9), v);
    }
    top[0] = left[0] = int16_t(av.topLeft ? filteredCorner(corner, t0, q0, av) : 128);
}
#endif

void predictIntra8x8(uint8_t* dst, ptrdiff_t stride, int mode, IntraAvail av)
{
    // 8.3.2.2.1: reference sample filtering.
    int16_t top[17], left[9];
#if defined(__x86_64__)
    filterIntra8x8RefsSse2(dst, stride, av, top, left);
#else
    filterIntra8x8RefsC(dst, stride, av, top, left);
#endif
    predictNxN<8>(dst, stride, mode, top + 1, left + 1, av);
}

void predictIntra16x16(uint8_t* dst, ptrdiff_t stride, int mode, IntraAvail av)
{
    const uint8_t* above = dst - stride;
    switch (mode) {
    case 0: // Vertical (8.3.3.1)
        if (!av.top)
            unavailable();
        for (int y = 0; y < 16; ++y)
            std::memcpy(dst + y * stride, above, 16);
        break;
    case 1: // Horizontal (8.3.3.2)
        if (!av.left)
            unavailable();
        for (int y = 0; y < 16; ++y)
            std::memset(dst + y * stride, dst[y * stride - 1], 16);
        break;
    case 2: { // DC (8.3.3.3)
        int s = 0, v = 128;
        if (av.top && av.left) {
            for (int k = 0; k < 16; ++k)
                s += above[k] + dst[k * stride - 1];
            v = (s + 16) >> 5;
        } else if (av.left) {
            for (int k = 0; k < 16; ++k)
                s += dst[k * stride - 1];
            v = (s + 8) >> 4;
        } else if (av.top) {
            for (int k = 0; k < 16; ++k)
                s += above[k];
            v = (s + 8) >> 4;
        }
        for (int y = 0; y < 16; ++y)
            std::memset(dst + y * stride, v, 16);
        break;
    }
    case 3: { // Plane (8.3.3.4)
        if (!av.top || !av.left || !av.topLeft)
            unavailable();
        int H = 0, V = 0;
        for (int k = 0; k < 8; ++k) {
            H += (k + 1) * (above[8 + k] - above[6 - k]);
            V += (k + 1) * (dst[(8 + k) * stride - 1] - dst[(6 - k) * stride - 1]);
        }
        int a = 16 * (dst[15 * stride - 1] + above[15]);
        int b = (5 * H + 32) >> 6;
        int c = (5 * V + 32) >> 6;
        for (int y = 0; y < 16; ++y) {
            int base = a + c * (y - 7) + 16 - 7 * b;
            for (int x = 0; x < 16; ++x)
                dst[y * stride + x] = clip1((base + b * x) >> 5);
        }
        break;
    }
    default:
        throw CorruptData("Invalid Intra16x16 prediction mode.");
    }
}

void predictIntraChroma(uint8_t* dst, ptrdiff_t stride, int mode, IntraAvail av)
{
    const uint8_t* above = dst - stride;
    switch (mode) {
    case 0: { // DC (8.3.4.1..3), per 4x4 chroma block
        int st[2] = {0, 0},
            sl[2] = {0, 0}; // sums of the 4 samples above / left of each column / row of blocks
        if (av.top)
            for (int k = 0; k < 8; ++k)
                st[k >> 2] += above[k];
        if (av.left)
            for (int k = 0; k < 8; ++k)
                sl[k >> 2] += dst[k * stride - 1];
        // Blocks on the diagonal use both sides; the top-right block prefers the row above, the
        // bottom-left one the left column.
        auto both = [&](int t, int l) {
            return av.top && av.left ? (st[t] + sl[l] + 4) >> 3
                   : av.left         ? (sl[l] + 2) >> 2
                   : av.top          ? (st[t] + 2) >> 2
                                     : 128;
        };
        auto prefer = [&](bool first, int a, bool second, int b) {
            return first ? (a + 2) >> 2 : second ? (b + 2) >> 2 : 128;
        };
        const int v[4] = {both(0, 0), prefer(av.top, st[1], av.left, sl[0]),
                          prefer(av.left, sl[1], av.top, st[0]), both(1, 1)};
        for (int half = 0; half < 2; ++half) {
            uint8_t row[8];
            std::memset(row, v[half * 2], 4);
            std::memset(row + 4, v[half * 2 + 1], 4);
            for (int y = 0; y < 4; ++y)
                std::memcpy(dst + (half * 4 + y) * stride, row, 8);
        }
        break;
    }
    case 1: // Horizontal
        if (!av.left)
            unavailable();
        for (int y = 0; y < 8; ++y)
            std::memset(dst + y * stride, dst[y * stride - 1], 8);
        break;
    case 2: // Vertical
        if (!av.top)
            unavailable();
        for (int y = 0; y < 8; ++y)
            std::memcpy(dst + y * stride, above, 8);
        break;
    case 3: { // Plane (8.3.4.4), xCF = yCF = 0 for 4:2:0
        if (!av.top || !av.left || !av.topLeft)
            unavailable();
        int H = 0, V = 0;
        for (int k = 0; k < 4; ++k) {
            H += (k + 1) * (above[4 + k] - above[2 - k]);
            V += (k + 1) * (dst[(4 + k) * stride - 1] - dst[(2 - k) * stride - 1]);
        }
        int a = 16 * (dst[7 * stride - 1] + above[7]);
        int b = (34 * H + 32) >> 6;
        int c = (34 * V + 32) >> 6;
        for (int y = 0; y < 8; ++y) {
            int base = a + c * (y - 3) + 16 - 3 * b;
            for (int x = 0; x < 8; ++x)
                dst[y * stride + x] = clip1((base + b * x) >> 5);
        }
        break;
    }
    default:
        throw CorruptData("Invalid intra chroma prediction mode.");
    }
}

} // namespace h264
