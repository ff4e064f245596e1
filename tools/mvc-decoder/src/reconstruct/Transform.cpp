/*
 * Turns coefficient levels into residual samples and adds them to a prediction already in the
 * picture, with portable code plus a table that picks the implementation for the running CPU. A
 * block goes through scaling into 16-bit coefficients, a row pass, a column pass, then rounding by
 * (x + 32) >> 6 and clipping to 0..255. Blocks with only a DC skip the transform and add one
 * constant. The Intra16x16 DC levels are transformed separately, and their results enter the pair
 * function as ready DC values. Callers reach the block functions through a table built on first
 * use, while the luma DC transform is called directly.
 */
#include "reconstruct/Transform.h"

#include "common/CpuFeatures.h"
#include "reconstruct/TransformX86.h"

namespace h264 {

namespace {

inline uint8_t clip1(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

} // namespace

// With only d[0] = 64, the row pass gives 64 in the first row, the column pass spreads it to all
// 16 positions, and each sample rises by (64 + 32) >> 6 = 1.
void idct4x4AddC(uint8_t* dst, ptrdiff_t stride, const int16_t* d)
{
    // 8.5.12.2: rows first, then columns.
    int t[16];
    for (int i = 0; i < 4; ++i) {
        const int16_t* r = d + i * 4;
        int e0 = r[0] + r[2];
        int e1 = r[0] - r[2];
        // The halving shift rounds towards minus infinity (-3 >> 1 is -2), so swapping the row and
        // column passes could change the result.
        int e2 = (r[1] >> 1) - r[3];
        int e3 = r[1] + (r[3] >> 1);
        t[i * 4 + 0] = e0 + e3;
        t[i * 4 + 1] = e1 + e2;
        t[i * 4 + 2] = e1 - e2;
        t[i * 4 + 3] = e0 - e3;
    }
    for (int j = 0; j < 4; ++j) {
        int g0 = t[j], g1 = t[4 + j], g2 = t[8 + j], g3 = t[12 + j];
        int e0 = g0 + g2;
        int e1 = g0 - g2;
        int e2 = (g1 >> 1) - g3;
        int e3 = g1 + (g3 >> 1);
        // 8.5.14: r = (h + 32) >> 6 added to the prediction.
        dst[0 * stride + j] = clip1(dst[0 * stride + j] + ((e0 + e3 + 32) >> 6));
        dst[1 * stride + j] = clip1(dst[1 * stride + j] + ((e1 + e2 + 32) >> 6));
        dst[2 * stride + j] = clip1(dst[2 * stride + j] + ((e1 - e2 + 32) >> 6));
        dst[3 * stride + j] = clip1(dst[3 * stride + j] + ((e0 - e3 + 32) >> 6));
    }
}

namespace {

// One dimension of the 8x8 inverse transform (8.5.13.2), in place over 8 values v[k * step].
template <typename T>
inline void idct8Line(T* v, int step)
{
    // All eight inputs are read before the first write, because the outputs overwrite the same
    // positions.
    int d0 = v[0], d1 = v[step], d2 = v[2 * step], d3 = v[3 * step];
    int d4 = v[4 * step], d5 = v[5 * step], d6 = v[6 * step], d7 = v[7 * step];
    // Even inputs feed only the even e and f terms, odd inputs only the odd ones. Outputs k and 7
    // - k are then the sum and difference of one even and one odd term, as in f0 + f7 and f0 - f7.
    int e0 = d0 + d4;
    int e1 = -d3 + d5 - d7 - (d7 >> 1);
    int e2 = d0 - d4;
    int e3 = d1 + d7 - d3 - (d3 >> 1);
    int e4 = (d2 >> 1) - d6;
    int e5 = -d1 + d7 + d5 + (d5 >> 1);
    int e6 = d2 + (d6 >> 1);
    int e7 = d3 + d5 + d1 + (d1 >> 1);
    int f0 = e0 + e6;
    int f1 = e1 + (e7 >> 2);
    int f2 = e2 + e4;
    int f3 = e3 + (e5 >> 2);
    int f4 = e2 - e4;
    int f5 = (e3 >> 2) - e5;
    int f6 = e0 - e6;
    int f7 = e7 - (e1 >> 2);
    v[0] = T(f0 + f7);
    v[step] = T(f2 + f5);
    v[2 * step] = T(f4 + f3);
    v[3 * step] = T(f6 + f1);
    v[4 * step] = T(f6 - f1);
    v[5 * step] = T(f4 - f3);
    v[6 * step] = T(f2 - f5);
    v[7 * step] = T(f0 - f7);
}

} // namespace

void idct8x8AddC(uint8_t* dst, ptrdiff_t stride, const int16_t* d)
{
    // The in-place passes work on a 32-bit copy, which leaves the caller's coefficients intact and
    // keeps the intermediates from wrapping at 16 bits.
    int t[64];
    for (int k = 0; k < 64; ++k)
        t[k] = d[k];
    for (int i = 0; i < 8; ++i)
        idct8Line(t + i * 8, 1);
    for (int j = 0; j < 8; ++j)
        idct8Line(t + j, 8);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            dst[i * stride + j] = clip1(dst[i * stride + j] + ((t[i * 8 + j] + 32) >> 6));
}

namespace {

inline void dcAddBlock(uint8_t* dst, ptrdiff_t stride, int n, int dc)
{
    // Rounds once for the whole block: dc 31 gives 0, 32 gives 1, -32 gives 0 and -33 gives -1.
    int r = (dc + 32) >> 6;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            dst[i * stride + j] = clip1(dst[i * stride + j] + r);
}

} // namespace

void dcAdd4x4C(uint8_t* dst, ptrdiff_t stride, int dc) { dcAddBlock(dst, stride, 4, dc); }

void dcAdd8x8C(uint8_t* dst, ptrdiff_t stride, int dc) { dcAddBlock(dst, stride, 8, dc); }

void dcAdd2x2C(uint8_t* dst, ptrdiff_t stride, const int16_t* dc)
{
    // Block b sits at row b >> 1 and column b & 1 of the 2x2 grid, so b = 3 starts 4 lines down
    // and 4 samples right.
    for (int b = 0; b < 4; ++b)
        dcAddBlock(dst + (b >> 1) * 4 * stride + (b & 1) * 4, stride, 4, dc[b]);
}

// With c[0] = 1 alone, qp 28 and levelScale00 256, every f is 1 and every dcY is (256 + 2) >> 2 =
// 64, which later adds 1 to each sample.
void lumaDcTransform(const int16_t* c, int32_t* dcY, int qp, int levelScale00)
{
    // f = A * c * A with the 4x4 Hadamard matrix A (8-320); A is symmetric, so rows then columns.
    int t[16];
    for (int i = 0; i < 4; ++i) {
        int a = c[i * 4], b = c[i * 4 + 1], e = c[i * 4 + 2], g = c[i * 4 + 3];
        t[i * 4 + 0] = a + b + e + g;
        t[i * 4 + 1] = a + b - e - g;
        t[i * 4 + 2] = a - b - e + g;
        t[i * 4 + 3] = a - b + e - g;
    }
    int f[16];
    for (int j = 0; j < 4; ++j) {
        int a = t[j], b = t[4 + j], e = t[8 + j], g = t[12 + j];
        f[j] = a + b + e + g;
        f[4 + j] = a + b - e - g;
        f[8 + j] = a - b - e + g;
        f[12 + j] = a - b + e - g;
    }
    // 8-321 / 8-322, in 64 bits: damaged levels must not overflow (a conforming stream keeps
    // the result within 16 bits).
    if (qp >= 36) {
        // Multiplying by a power of two stands in for a left shift, since f can be negative.
        int sh = qp / 6 - 6;
        for (int k = 0; k < 16; ++k)
            dcY[k] = int32_t(int64_t(f[k]) * levelScale00 * (int64_t(1) << sh));
    } else {
        // Below qp 36 the rounding shift 5 - qp / 6 stays at 0 or more; at qp 35, sh and add are
        // both 1.
        int sh = 6 - qp / 6;
        int add = 1 << (5 - qp / 6);
        for (int k = 0; k < 16; ++k)
            dcY[k] = int32_t((int64_t(f[k]) * levelScale00 + add) >> sh);
    }
}

namespace {

// The scaling loops, inlined into the plain functions and into an AVX2 version: with AVX2's 32-bit
// multiplies they vectorise well.
[[gnu::always_inline]] inline void scale4x4Loop(int16_t* d, const int16_t* c,
                                                const int32_t* levelScale, int qp, bool skipDc)
{
    int q6 = qp / 6;
    // The loops below write all 16 positions, so the caller's DC is saved here and put back at the
    // end when skipDc is set.
    int16_t dc = d[0];
    if (q6 >= 4) {
        int sh = q6 - 4;
        for (int k = 0; k < 16; ++k)
            d[k] = int16_t(uint32_t(c[k] * levelScale[k]) << sh); // wraps like 16-bit storage
    } else {
        // A level of 3 with scale 256 at qp 10 gives (768 + 4) >> 3 = 96; at qp 28 the branch
        // above gives 768 with no shift.
        int sh = 4 - q6;
        int add = 1 << (3 - q6);
        for (int k = 0; k < 16; ++k)
            d[k] = int16_t((c[k] * levelScale[k] + add) >> sh);
    }
    if (skipDc)
        d[0] = dc;
}

#if defined(__x86_64__) || defined(__i386__)
// Same arithmetic as scale4x4, compiled with AVX2 instructions, so it may run only after the CPU
// check in availableTransformDsps.
__attribute__((target("avx2"))) void scale4x4Avx2(int16_t* d, const int16_t* c,
                                                  const int32_t* levelScale, int qp, bool skipDc)
{
    scale4x4Loop(d, c, levelScale, qp, skipDc);
}
#endif

} // namespace

void scale4x4(int16_t* d, const int16_t* c, const int32_t* levelScale, int qp, bool skipDc)
{
    scale4x4Loop(d, c, levelScale, qp, skipDc);
}

void scale8x8(int16_t* d, const int16_t* c, const int32_t* levelScale, int qp)
{
    int q6 = qp / 6;
    // The 8x8 scaling carries two more fractional bits than the 4x4 one, so the switch to left
    // shifts comes at qp 36 instead of 24.
    if (q6 >= 6) {
        int sh = q6 - 6;
        for (int k = 0; k < 64; ++k)
            d[k] = int16_t(uint32_t(c[k] * levelScale[k]) << sh); // wraps like 16-bit storage
    } else {
        int sh = 6 - q6;
        int add = 1 << (5 - q6);
        for (int k = 0; k < 64; ++k)
            d[k] = int16_t((c[k] * levelScale[k] + add) >> sh);
    }
}

void residual4x4PairC(uint8_t* dst, ptrdiff_t stride, const int16_t* c, const int32_t* levelScale,
                      int qp, const int16_t* dc)
{
    for (int k = 0; k < 2; ++k) {
        alignas(16) int16_t d[16];
        // The DC must be in place before scaling, which keeps it when dc is given; with a null dc,
        // position 0 is scaled from the levels like the rest.
        d[0] = dc ? dc[k] : int16_t(0);
        scale4x4(d, c + 16 * k, levelScale, qp, dc != nullptr);
        idct4x4AddC(dst + 4 * k, stride, d);
    }
}

void residual8x8C(uint8_t* dst, ptrdiff_t stride, const int16_t* c, const int32_t* levelScale,
                  int qp)
{
    alignas(16) int16_t d[64];
    scale8x8(d, c, levelScale, qp);
    idct8x8AddC(dst, stride, d);
}

// Appends in rising order of preference and returns the number written, never more than max.
// transformDsp takes the last entry, so a new version belongs after those it should replace.
int availableTransformDsps(NamedTransformDsp* out, int max)
{
    int n = 0;
    if (n < max)
        out[n++] = {"c",
                    {idct4x4AddC, idct8x8AddC, dcAdd4x4C, dcAdd8x8C, dcAdd2x2C, residual4x4PairC,
                     residual8x8C, scale4x4}};
#if defined(__x86_64__) || defined(__i386__)
    if (hasCpuFeatures(cpuSse2) && n < max) {
        TransformDsp sse2{idct4x4AddSse2, idct8x8AddSse2,      dcAdd4x4Sse2,    dcAdd8x8Sse2,
                          dcAdd2x2Sse2,   residual4x4PairSse2, residual8x8Sse2, scale4x4};
        out[n++] = {"sse2", sse2};
        // Starts from the SSE2 table and replaces three entries; the others stay SSE2, hence the
        // check for both features.
        if (hasCpuFeatures(cpuSse2 | cpuAvx2) && n < max) {
            TransformDsp avx2 = sse2;
            avx2.residual4x4Pair = residual4x4PairAvx2;
            avx2.residual8x8 = residual8x8Avx2;
            avx2.scale4x4 = scale4x4Avx2;
            out[n++] = {"avx2", avx2};
        }
    }
#endif
    return n;
}

// The static local is initialised once, even with concurrent first calls. The portable entry is
// always written, so n is at least 1 and all[n - 1] is valid.
const TransformDsp& transformDsp()
{
    static const TransformDsp chosen = [] {
        NamedTransformDsp all[4];
        int n = availableTransformDsps(all, 4);
        return all[n - 1].dsp;
    }();
    return chosen;
}

} // namespace h264
