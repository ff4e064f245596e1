#include "inter/Inter.h"

#include "common/Error.h"

namespace h264 {

void prepareInter(SliceContext &) {}

void deriveMotion(const SliceContext &, MbContext &)
{
    throw UnsupportedFeature("Inter prediction is not built yet.");
}

void predictInter(const SliceContext &, MbContext &)
{
    throw UnsupportedFeature("Inter prediction is not built yet.");
}

} // namespace h264
