#include "reconstruct/Reconstruct.h"

#include "common/Error.h"

namespace h264 {

void prepareDequant(SliceContext &) {}

int chromaQp(int qpy, int) { return qpy; }

void reconstructIntra(const SliceContext &, MbContext &)
{
    throw UnsupportedFeature("Intra reconstruction is not built yet.");
}

void addInterResidual(const SliceContext &, MbContext &)
{
    throw UnsupportedFeature("Residual reconstruction is not built yet.");
}

} // namespace h264
