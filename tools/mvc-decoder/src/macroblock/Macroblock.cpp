#include "macroblock/Macroblock.h"

namespace h264 {

void MbResidual::clear()
{
    // Clear only what the last macroblock marked as written.
    for (int b = 0; b < 16; ++b)
        if (lumaNonZero & (1u << b))
            luma4x4[size_t(b)].fill(0);
    for (int b = 0; b < 4; ++b)
        if (lumaNonZero & (0x33u << ((b & 1) * 2 + (b >> 1) * 8)))
            luma8x8[size_t(b)].fill(0);
    lumaDc.fill(0);
    if (chromaDcNonZero) {
        chromaDc[0].fill(0);
        chromaDc[1].fill(0);
    }
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 4; ++b)
            if (chromaAcNonZero & (1u << (c * 4 + b)))
                chromaAc[size_t(c)][size_t(b)].fill(0);
    lumaNonZero = 0;
    chromaDcNonZero = 0;
    chromaAcNonZero = 0;
}

} // namespace h264
