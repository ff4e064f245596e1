#include "syntax/SliceHeader.h"

#include "common/Error.h"

namespace h264 {

SliceHeader parseSliceHeader(BitReader &, const NalHeader &, const ParameterSetLookup &)
{
    throw UnsupportedFeature("Slice header parsing is not built yet.");
}

} // namespace h264
