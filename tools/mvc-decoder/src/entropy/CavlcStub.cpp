#include "common/Error.h"
#include "entropy/Parsers.h"

namespace h264 {

// Placeholder until the CAVLC parser is merged.
std::unique_ptr<MbParser> makeCavlcParser(const SliceContext &, const uint8_t *, size_t)
{
    throw UnsupportedFeature("CAVLC parsing is not built yet.");
}

} // namespace h264
