#include "inter/McDspX86.h"

#if MVCDEC_X86

namespace h264 {

void addSse2Kernels(McDsp &) {}
void addSsse3Kernels(McDsp &) {}
void addAvx2Kernels(McDsp &) {}

} // namespace h264

#endif
