// Test helpers: grey frames written byte by byte, plus the shared ones for
// running the tool as a child process.
#pragma once

#include "child_process.h"

#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace nuvanta_test {

using namespace tool_test;

inline constexpr std::size_t frame_bytes = 240 * 136;

using Bytes = std::string;

inline Bytes constant_frames(int luma, int count) {
    return Bytes(frame_bytes * static_cast<std::size_t>(count), static_cast<char>(luma));
}

// Scenes of uniform luma: {luma, frames} after one another.
inline Bytes scenes(const std::vector<std::pair<int, int>>& list) {
    Bytes out;
    for (const auto& [luma, count] : list) out += constant_frames(luma, count);
    return out;
}

// A frame drawn by a function of (x, y).
template <typename F>
Bytes drawn_frame(F pixel) {
    Bytes f(frame_bytes, '\0');
    for (int y = 0; y < 136; ++y) {
        for (int x = 0; x < 240; ++x) f[static_cast<std::size_t>(y) * 240 + x] = static_cast<char>(pixel(x, y));
    }
    return f;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

} // namespace nuvanta_test
