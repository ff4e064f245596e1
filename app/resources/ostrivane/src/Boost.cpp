/*
 * Brightens luma through 256-entry lookup tables, one for each of 65 boost levels. A table is
 * filled when its level is first asked for and then kept in the object, so later frames at that
 * level need lookups alone.
 */
#include "Boost.h"

#include <algorithm>
#include <cmath>

namespace ostrivane {

namespace {

// Strongest lift: gamma 1.6, which takes a quarter-grey (t = 0.25) to about
// 0.42 and leaves black and white where they are.
constexpr double kMaxGammaLift = 0.6;

} // namespace

const std::array<std::uint8_t, 256>& Brightener::table(float boost)
{
    // Non-finite boosts count as 0, which keeps the table index within 0 to 64. A boost of 0.5
    // gives level 32 and gamma 1.3, so luma 71 becomes 92.
    const float b = std::isfinite(boost) ? std::clamp(boost, 0.0f, 1.0f) : 0.0f;
    const int level = static_cast<int>(std::lround(b * kLevels));
    auto& t = tables_[static_cast<size_t>(level)];
    if (!built_[static_cast<size_t>(level)]) {
        const double gamma = 1.0 + kMaxGammaLift * level / kLevels;
        for (int y = 0; y < 256; ++y) {
            if (y <= 16 || y >= 235) {
                t[static_cast<size_t>(y)] = static_cast<std::uint8_t>(y);
                continue;
            }
            const double v = std::pow((y - 16) / 219.0, 1.0 / gamma);
            t[static_cast<size_t>(y)] = static_cast<std::uint8_t>(
                std::clamp(std::lround(16 + 219 * v), 16L, 235L));
        }
        built_[static_cast<size_t>(level)] = true;
    }
    return t;
}

std::uint8_t Brightener::map(std::uint8_t luma, float boost) { return table(boost)[luma]; }

void Brightener::apply(std::uint8_t* frame, int width, int height, float boost)
{
    // The negated comparison also catches NaN and leaves the frame untouched.
    if (!(boost > 0.0f))
        return;
    const auto& t = table(boost);
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < n; ++i)
        frame[i] = t[frame[i]];
}

} // namespace ostrivane
