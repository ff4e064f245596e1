// x86 versions of the block transforms (Transform.h), compiled for their instruction set
// with target attributes and chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

#if defined(__x86_64__) || defined(__i386__)
void idct4x4AddSse2(uint8_t* dst, ptrdiff_t stride, const int16_t* d);
void idct8x8AddSse2(uint8_t* dst, ptrdiff_t stride, const int16_t* d);
void dcAdd4x4Sse2(uint8_t* dst, ptrdiff_t stride, int dc);
void dcAdd8x8Sse2(uint8_t* dst, ptrdiff_t stride, int dc);
void dcAdd2x2Sse2(uint8_t* dst, ptrdiff_t stride, const int16_t* dc);
void residual4x4PairSse2(uint8_t* dst, ptrdiff_t stride, const int16_t* c,
                         const int32_t* levelScale, int qp, const int16_t* dc);
void residual8x8Sse2(uint8_t* dst, ptrdiff_t stride, const int16_t* c, const int32_t* levelScale,
                     int qp);
void residual4x4PairAvx2(uint8_t* dst, ptrdiff_t stride, const int16_t* c,
                         const int32_t* levelScale, int qp, const int16_t* dc);
void residual8x8Avx2(uint8_t* dst, ptrdiff_t stride, const int16_t* c, const int32_t* levelScale,
                     int qp);
#endif

} // namespace h264
