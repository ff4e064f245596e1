// The one source of CPU features: MVCDEC_CPU_FEATURES holds back the faster kernels of every
// stage (transforms, deblocking, motion compensation), as on a machine without them.
#include "common/CpuFeatures.h"
#include "deblock/BoundaryStrength.h"
#include "deblock/DeblockFilter.h"
#include "inter/McDsp.h"
#include "reconstruct/Transform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace h264;

namespace {

// The kernel sets each stage offers now, by name.
std::vector<std::string> offered()
{
    // Each query fills the caller's array of 4 and returns the count. Names are appended in a
    // fixed order (transform, deblock, strength, mc), which matters because the test compares
    // whole vectors.
    std::vector<std::string> names;
    NamedTransformDsp transforms[4];
    for (int i = 0, n = availableTransformDsps(transforms, 4); i < n; ++i)
        names.push_back(std::string("transform ") + transforms[i].name);
    NamedDeblockDsp filters[4];
    for (int i = 0, n = availableDeblockDsps(filters, 4); i < n; ++i)
        names.push_back(std::string("deblock ") + filters[i].name);
    NamedStrengthFn strengths[4];
    for (int i = 0, n = availableStrengthFns(strengths, 4); i < n; ++i)
        names.push_back(std::string("strength ") + strengths[i].name);
    // Motion compensation is asked for one instruction set at a time. Only x86 sets are listed, so
    // the portable list has no mc entry.
    const std::pair<McIsa, const char*> isas[] = {
        {McIsa::Sse2, "sse2"}, {McIsa::Ssse3, "ssse3"}, {McIsa::Avx2, "avx2"}};
    for (auto [isa, name] : isas) {
        McDsp mc;
        if (mcDspFor(isa, mc))
            names.push_back(std::string("mc ") + name);
    }
    return names;
}

} // namespace

// Four masks are tried in one process, so the expectations hold only if the variable is looked up
// again for each query.
TEST(CommonCpuFeatures, TheMaskHoldsBackTheFasterKernelsOfEveryStage)
{
    if (!hasCpuFeatures(cpuSse2))
        GTEST_SKIP() << "no SSE2 kernels on this machine";
    const char* before = std::getenv("MVCDEC_CPU_FEATURES");
    // The value is copied before setenv runs, since setenv may invalidate the pointer from getenv.
    // The optional tells an unset variable from an empty one.
    const std::optional<std::string> kept = before ? std::optional<std::string>(before)
                                                   : std::nullopt;
    const std::vector<std::string> portable = {"transform c", "deblock c", "strength c"};
    const std::vector<std::string> sse2 = {"transform c",  "transform sse2", "deblock c",
                                           "deblock sse2", "strength c",     "strength sse2",
                                           "mc sse2"};
    const struct {
        const char* mask;
        const std::vector<std::string>& sets;
    } cases[] = {
        {"none", portable},
        {"", portable},
        {"avx2", portable}, // the AVX2 kernels build on the SSE2 ones
        {"sse2", sse2},
    };
    for (const auto& c : cases) {
        ::setenv("MVCDEC_CPU_FEATURES", c.mask, 1);
        // EXPECT rather than ASSERT lets a failed case go on to the restore below, so later tests
        // in this process see the caller's setting again.
        EXPECT_EQ(offered(), c.sets) << "MVCDEC_CPU_FEATURES=" << c.mask;
    }
    if (kept)
        ::setenv("MVCDEC_CPU_FEATURES", kept->c_str(), 1);
    else
        ::unsetenv("MVCDEC_CPU_FEATURES");
}
