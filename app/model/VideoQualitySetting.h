/*
 * Ties each quality choice to its integer raw value and its offered text in one table, which the
 * three lookup functions scan from the top.
 */
#pragma once

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace veltrine {

// The quality as a constant rate factor; stored as its integer raw value.
enum class VideoQualitySetting { maximum, veryHigh, high, good, medium, low, custom };

struct VideoQualityCase {
    VideoQualitySetting value;
    int raw;
    const char* offered;
};

// Raw values must stay distinct, because videoQualityFromRaw() returns the first match.
inline constexpr std::array<VideoQualityCase, 7> videoQualityCases{{
    {VideoQualitySetting::maximum, 18, "Maximum (CRF 18)"},
    {VideoQualitySetting::veryHigh, 20, "Very High (CRF 20)"},
    {VideoQualitySetting::high, 22, "High (CRF 22)"},
    {VideoQualitySetting::good, 23, "Good (CRF 23)"},
    {VideoQualitySetting::medium, 25, "Medium (CRF 25)"},
    {VideoQualitySetting::low, 28, "Low (CRF 28)"},
    {VideoQualitySetting::custom, -1, "Custom\u2026"},
}};

inline int rawValue(VideoQualitySetting value)
{
    for (const auto& c : videoQualityCases)
        if (c.value == value)
            return c.raw;
    return -1;
}

// 23 gives good, -1 gives custom, and a number not in the table, such as 24, gives nothing. The
// wide parameter lets a large number be compared without being cut to int first.
inline std::optional<VideoQualitySetting> videoQualityFromRaw(long long raw)
{
    for (const auto& c : videoQualityCases)
        if (c.raw == raw)
            return c.value;
    return std::nullopt;
}

inline const char* offeredText(VideoQualitySetting value)
{
    for (const auto& c : videoQualityCases)
        if (c.value == value)
            return c.offered;
    return "";
}

} // namespace veltrine
