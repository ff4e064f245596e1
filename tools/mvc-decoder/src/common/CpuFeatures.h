// The processor features the decoder's kernels use, from one place: every choice of kernels
// (transforms, deblocking, motion compensation) asks here, so that one mask holds the faster
// kernels back for a test or a benchmark.
#pragma once

namespace h264 {

enum CpuFeature : unsigned {
    cpuSse2 = 1u << 0,
    cpuSsse3 = 1u << 1,
    cpuAvx2 = 1u << 2,
};

// The features this processor has (none off x86), less those the mask leaves out: the
// environment variable MVCDEC_CPU_FEATURES, when set, lists the ones the decoder may use, joined
// by commas ("sse2,ssse3"; "none" or empty: the portable kernels alone). The decoder chooses its
// kernels once per process, as it starts, so the variable is set before that.
unsigned cpuFeatures();

// Whether all of `wanted` are there.
inline bool hasCpuFeatures(unsigned wanted) { return (cpuFeatures() & wanted) == wanted; }

} // namespace h264
