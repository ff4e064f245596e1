#include "syntax/ParameterSets.h"

#include "common/Error.h"

namespace h264 {

ScalingMatrices ScalingMatrices::flat()
{
    ScalingMatrices m;
    for (auto &l : m.list4x4)
        l.fill(16);
    for (auto &l : m.list8x8)
        l.fill(16);
    return m;
}

Sps parseSps(BitReader &, bool) { throw UnsupportedFeature("SPS parsing is not built yet."); }
Pps parsePps(BitReader &) { throw UnsupportedFeature("PPS parsing is not built yet."); }
ScalingMatrices resolveScaling(const Sps &, const Pps &) { return ScalingMatrices::flat(); }
uint32_t maxDpbMbs(uint8_t, bool) { return 32768; }
uint32_t Sps::dpbFrames() const { return 16; }

} // namespace h264
