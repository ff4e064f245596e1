// Inverse transforms of 8.5.12.2 and 8.5.13.2 with the picture construction of 8.5.14
// ((x + 32) >> 6 added to the prediction and clipped), and the DC transforms of 8.5.10 and
// 8.5.11. The block transforms have a portable version and x86 versions chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

// Adds the inverse transform of the scaled coefficients `d` (raster, 16 or 64) onto the
// prediction at dst. `d` holds values of a conforming stream (16-bit intermediates).
using IdctAddFn = void (*)(uint8_t* dst, ptrdiff_t stride, const int16_t* d);
// A block whose only coefficient is the DC `dc` (a 16-bit value): every sample gets
// (dc + 32) >> 6, the same result as the full transform.
using DcAddFn = void (*)(uint8_t* dst, ptrdiff_t stride, int dc);
// The four 4x4 blocks of an 8x8 chroma block with DC only (dc in raster order of the blocks).
using DcAdd2x2Fn = void (*)(uint8_t* dst, ptrdiff_t stride, const int16_t* dc);

// Two horizontally adjacent 4x4 blocks of levels (c: 32 values, the left block first) scaled
// as scale4x4 does, inverse transformed and added onto the 8x4 prediction at dst. `dc`, when
// not null, holds both blocks' scaled DC values (Intra16x16 and chroma), which take position 0.
// A block without levels may ride along (it holds zeros and adds nothing).
using Residual4x4PairFn = void (*)(uint8_t* dst, ptrdiff_t stride, const int16_t* c,
                                   const int32_t* levelScale, int qp, const int16_t* dc);

// An 8x8 block of levels scaled as scale8x8 does, inverse transformed and added onto dst.
using Residual8x8Fn = void (*)(uint8_t* dst, ptrdiff_t stride, const int16_t* c,
                               const int32_t* levelScale, int qp);

// 8.5.12.1: the scaling of one 4x4 block of levels (scale4x4, below).
using Scale4x4Fn = void (*)(int16_t* d, const int16_t* c, const int32_t* levelScale, int qp,
                            bool skipDc);

struct TransformDsp {
    IdctAddFn idct4x4Add;
    IdctAddFn idct8x8Add;
    DcAddFn dcAdd4x4;
    DcAddFn dcAdd8x8;
    DcAdd2x2Fn dcAdd2x2;
    Residual4x4PairFn residual4x4Pair;
    Residual8x8Fn residual8x8;
    Scale4x4Fn scale4x4; // for a 4x4 block transformed alone
};

// The portable versions (always available; the tests compare the others with them).
void idct4x4AddC(uint8_t* dst, ptrdiff_t stride, const int16_t* d);
void idct8x8AddC(uint8_t* dst, ptrdiff_t stride, const int16_t* d);
void dcAdd4x4C(uint8_t* dst, ptrdiff_t stride, int dc);
void dcAdd8x8C(uint8_t* dst, ptrdiff_t stride, int dc);
void dcAdd2x2C(uint8_t* dst, ptrdiff_t stride, const int16_t* dc);
void residual4x4PairC(uint8_t* dst, ptrdiff_t stride, const int16_t* c, const int32_t* levelScale,
                      int qp, const int16_t* dc);
void residual8x8C(uint8_t* dst, ptrdiff_t stride, const int16_t* c, const int32_t* levelScale,
                  int qp);

// The versions for this CPU (chosen once).
const TransformDsp& transformDsp();
// Every implementation the CPU can run, portable first, for the tests and benchmarks.
struct NamedTransformDsp {
    const char* name;
    TransformDsp dsp;
};
int availableTransformDsps(NamedTransformDsp* out, int max);

// 8.5.10: inverse Hadamard of the Intra16x16 DC levels c (raster 4x4) and their scaling into
// dcY (raster, one value per 4x4 block). levelScale00 = LevelScale4x4(qP % 6, 0, 0).
void lumaDcTransform(const int16_t* c, int32_t* dcY, int qp, int levelScale00);

// 8.5.11: 2x2 chroma DC (c0 c1 / c2 c3) into dcC (raster), for 4:2:0. Inline: it is a
// handful of operations on most inter macroblocks.
inline void chromaDcTransform(const int16_t* c, int32_t* dcC, int qp, int levelScale00)
{
    // f = [1 1; 1 -1] * c * [1 1; 1 -1] (8-328), then 8-330 for 4:2:0.
    const int f[4] = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3],
                      c[0] + c[1] - c[2] - c[3], c[0] - c[1] - c[2] + c[3]};
    const int64_t scale = int64_t(levelScale00) * (int64_t(1) << (qp / 6));
    for (int k = 0; k < 4; ++k)
        dcC[k] = int32_t((f[k] * scale) >> 5);
}

// 8.5.12.1: scaling of a 4x4 block of levels c into d with LevelScale4x4(qP % 6, ., .).
// With skipDc, d[0] is left alone (Intra16x16 and chroma AC blocks carry their DC apart).
void scale4x4(int16_t* d, const int16_t* c, const int32_t* levelScale, int qp, bool skipDc);
// 8.5.13.1: the same for an 8x8 block.
void scale8x8(int16_t* d, const int16_t* c, const int32_t* levelScale, int qp);

} // namespace h264
