#pragma once

// Brightens the mid-tones of dark scenes: a gamma lift of the luma in video
// range, as strong as the boost table says for the frame (0 = unchanged).

#include <array>
#include <cstdint>
#include <vector>

namespace ostrivane {

class Brightener {
public:
    // Lifts the Y plane of an I420 frame in place.
    void apply(std::uint8_t* frame, int width, int height, float boost);

    // The mapped luma value, for tests.
    std::uint8_t map(std::uint8_t luma, float boost);

private:
    static constexpr int kLevels = 64;
    const std::array<std::uint8_t, 256>& table(float boost);
    std::array<std::array<std::uint8_t, 256>, kLevels + 1> tables_{};
    std::array<bool, kLevels + 1> built_{};
};

} // namespace ostrivane
