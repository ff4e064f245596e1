// SSE2 kernels (the x86-64 baseline, so no target attribute is needed).
#include "inter/McDspX86.h"

#if MVCDEC_X86

#include "inter/McSse2Ops.h"

namespace h264 {

// Fills a kernel table with the SSE2 functions, matching each template width to its slot and
// giving separate functions to the writing and the averaging chroma and macroblock-copy entries.
void addSse2Kernels(McDsp& d)
{
    mc::fillLumaSets<Sse2Ops>(d);
    mc::fillChroma<chromaSse2<2, false>, chromaSse2<4, false>, chromaSse2<8, false>>(d.chroma);
    mc::fillChroma<chromaSse2<2, true>, chromaSse2<4, true>, chromaSse2<8, true>>(d.chromaAvg);
    d.copyMb[0] = &copyMbSse2<false>;
    d.copyMb[1] = &copyMbSse2<true>;
    // Slots follow avgWidthIndex: 2, 4, 8, 16. Width 2 comes first, unlike the luma tables.
    d.avg[0] = &avgSse2<2>;
    d.avg[1] = &avgSse2<4>;
    d.avg[2] = &avgSse2<8>;
    d.avg[3] = &avgSse2<16>;
    d.weight[0] = &weightSse2<2>;
    d.weight[1] = &weightSse2<4>;
    d.weight[2] = &weightSse2<8>;
    d.weight[3] = &weightSse2<16>;
    d.biWeight[0] = &biWeightSse2<2>;
    d.biWeight[1] = &biWeightSse2<4>;
    d.biWeight[2] = &biWeightSse2<8>;
    d.biWeight[3] = &biWeightSse2<16>;
}

} // namespace h264

#endif
