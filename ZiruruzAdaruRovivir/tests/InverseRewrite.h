#pragma once

// Undoes the layer-1 rewrite, for tests only: a layer-1 slice of the two-layer
// stream becomes a single-layer slice that an ordinary HEVC decoder reads with
// the base layer's parameter sets.

#include "hevc/SliceHeader.h"

#include <cstdint>
#include <span>
#include <vector>

namespace lumivex::test {

// Layer 1 -> layer 0, PPS 1 -> 0, CRA -> IDR (without POC and reference
// picture set), reference list modification removed; slice data unchanged.
std::vector<std::uint8_t> toSingleLayer(std::span<const std::uint8_t> layer1Nal,
                                        const hevc::ParameterSetContext& multiview,
                                        int idrType = hevc::IDR_N_LP);

} // namespace lumivex::test
