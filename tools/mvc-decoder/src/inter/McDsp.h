// The sample kernels of inter prediction: luma quarter-sample interpolation (8.4.2.2.1),
// chroma eighth-sample interpolation (8.4.2.2.2) and the weighted sample prediction of
// 8.4.2.3, as tables of functions per block width. The plain C++ set is written for the
// compiler to vectorise; x86 sets replace entries when the CPU has the instructions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

struct McDsp {
    // dst = the luma prediction of a W x h block whose integer sample position is src
    // (src must allow reading 2 samples before and 3 after the block in both directions).
    using LumaFn = void (*)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                            ptrdiff_t srcStride, int h);
    // [width 4/8/16][yFrac * 4 + xFrac]
    LumaFn luma[3][16] = {};
    // The same, averaged into dst: dst = (dst + prediction + 1) >> 1 (default bi-prediction,
    // 8-273, the second list's prediction written over the first's).
    LumaFn lumaAvg[3][16] = {};

    // The chroma prediction of a W x h block of both planes at srcCb / srcCr (reads one sample
    // right and below), one vector for both.
    using ChromaFn = void (*)(uint8_t* dstCb, uint8_t* dstCr, ptrdiff_t dstStride,
                              const uint8_t* srcCb, const uint8_t* srcCr, ptrdiff_t srcStride,
                              int h, int xFrac, int yFrac);
    // [width 2/4/8]
    ChromaFn chroma[3] = {};
    ChromaFn chromaAvg[3] = {}; // averaged into the destinations as lumaAvg

    // A whole macroblock at full-sample positions in luma and chroma (a vector that is a
    // multiple of two luma samples both ways, most often zero): the 16x16 luma block and the 8x8
    // blocks of both chroma planes copied, or averaged into the destinations as lumaAvg.
    // [written, averaged]
    using CopyMbFn = void (*)(uint8_t* dY, ptrdiff_t dsY, const uint8_t* sY, ptrdiff_t ssY,
                              uint8_t* dCb, uint8_t* dCr, ptrdiff_t dsC, const uint8_t* sCb,
                              const uint8_t* sCr, ptrdiff_t ssC);
    CopyMbFn copyMb[2] = {};

    // dst = (dst + src + 1) >> 1 (default bi-prediction, 8-273). [width 2/4/8/16]
    using AvgFn = void (*)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                           ptrdiff_t srcStride, int h);
    AvgFn avg[4] = {};

    // Explicit single-list weighting in place (8-270, 8-271). [width 2/4/8/16]
    using WeightFn = void (*)(uint8_t* dst, ptrdiff_t dstStride, int h, int logWD, int w, int o);
    WeightFn weight[4] = {};

    // Weighted bi-prediction, dst = first list, src = second list (8-272). [width 2/4/8/16]
    using BiWeightFn = void (*)(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src,
                                ptrdiff_t srcStride, int h, int logWD, int w0, int w1, int o);
    BiWeightFn biWeight[4] = {};
};

// The portable kernels.
const McDsp& plainMcDsp();
// The fastest kernels this CPU runs (chosen once).
const McDsp& mcDsp();

// Instruction sets that have kernels here, for tests that compare each against the plain set.
enum class McIsa { Sse2, Ssse3, Avx2 };
// The plain set with the entries of `isa` put in; false when the CPU lacks it (or not x86).
bool mcDspFor(McIsa isa, McDsp& out);

// Index of a width in the tables above.
inline int lumaWidthIndex(int w) { return w == 4 ? 0 : w == 8 ? 1 : 2; }
inline int chromaWidthIndex(int w) { return w == 2 ? 0 : w == 4 ? 1 : 2; }
inline int avgWidthIndex(int w) { return w == 2 ? 0 : w == 4 ? 1 : w == 8 ? 2 : 3; }

} // namespace h264
