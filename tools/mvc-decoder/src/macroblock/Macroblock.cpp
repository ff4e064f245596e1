/*
 * Zeroes just the residual blocks flagged in the non-zero masks, then the masks, so sparse
 * macroblocks stay cheap.
 */
#include "macroblock/Macroblock.h"

namespace h264 {

void MbResidual::clearWritten()
{
    if (lumaArrays & 1)
        for (unsigned b = lumaNonZero; b; b &= b - 1)
            luma4x4[size_t(__builtin_ctz(b))].fill(0);
    // 0x33 covers the four 4x4 bits of an 8x8 block; b = 3 shifts it by 10, to bits 10, 11, 14 and
    // 15.
    if (lumaArrays & 2)
        for (int b = 0; b < 4; ++b)
            if (lumaNonZero & (0x33u << ((b & 1) * 2 + (b >> 1) * 8)))
                luma8x8[size_t(b)].fill(0);
    if (chromaDcNonZero) {
        chromaDc[0].fill(0);
        chromaDc[1].fill(0);
    }
    for (unsigned b = chromaAcNonZero; b; b &= b - 1) {
        const int i = __builtin_ctz(b);
        chromaAc[size_t(i >> 2)][size_t(i & 3)].fill(0);
    }
    lumaNonZero = 0;
    chromaDcNonZero = 0;
    chromaAcNonZero = 0;
}

} // namespace h264
