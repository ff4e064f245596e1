#include "entropy/MbParser.h"

#include "common/Error.h"

namespace h264 {

std::unique_ptr<MbParser> MbParser::create(const SliceContext &, const uint8_t *, size_t)
{
    throw UnsupportedFeature("Macroblock parsing is not built yet.");
}

} // namespace h264
