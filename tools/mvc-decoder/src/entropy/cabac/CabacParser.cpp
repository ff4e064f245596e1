#include "common/Error.h"
#include "entropy/Parsers.h"

namespace h264 {

std::unique_ptr<MbParser> makeCabacParser(const SliceContext &, const uint8_t *, size_t)
{
    throw UnsupportedFeature("CABAC decoding is not built yet.");
}

} // namespace h264
