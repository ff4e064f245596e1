#include "deblock/Deblock.h"

namespace h264 {

void deblockPicture(Picture &, const MbRecord *, const std::vector<SliceFilterParams> &) {}

} // namespace h264
