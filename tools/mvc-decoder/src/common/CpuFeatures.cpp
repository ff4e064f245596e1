#include "common/CpuFeatures.h"

#include <cstdlib>
#include <string_view>

namespace h264 {

namespace {

unsigned detected()
{
    unsigned features = 0;
#if defined(__x86_64__) || defined(__i386__)
    // The kernels may be chosen by static constructors, before the runtime has read the CPU.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2"))
        features |= cpuSse2;
    if (__builtin_cpu_supports("ssse3"))
        features |= cpuSsse3;
    if (__builtin_cpu_supports("avx2"))
        features |= cpuAvx2;
#endif
    return features;
}

// The features MVCDEC_CPU_FEATURES lets the decoder use; all of them when it is not set.
unsigned allowed()
{
    const char* text = std::getenv("MVCDEC_CPU_FEATURES");
    if (!text)
        return ~0u;
    unsigned mask = 0;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        if (name == "sse2")
            mask |= cpuSse2;
        else if (name == "ssse3")
            mask |= cpuSsse3;
        else if (name == "avx2")
            mask |= cpuAvx2;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return mask;
}

} // namespace

unsigned cpuFeatures()
{
    static const unsigned have = detected();
    return have & allowed();
}

} // namespace h264
