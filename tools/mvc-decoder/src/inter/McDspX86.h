// x86 kernels of inter prediction, compiled with per-function target attributes so the
// library itself needs no -m flags; McDsp.cpp installs them after checking the CPU.
#pragma once

#include "inter/McDsp.h"

#if defined(__x86_64__)
#define MVCDEC_X86 1
#else
#define MVCDEC_X86 0
#endif

namespace h264 {

#if MVCDEC_X86
void addSse2Kernels(McDsp& d);
void addSsse3Kernels(McDsp& d);
void addAvx2Kernels(McDsp& d);
#endif

} // namespace h264
