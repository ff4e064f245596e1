#pragma once

// What a spatial movie's sample entry says, read with the box reader and the
// parameter-set parsers: the same questions for our files and for a movie
// made by the platform this tool stands in for.

#include "BoxTree.h"
#include "hevc/ParameterSets.h"

#include <optional>

namespace lumivex::test {

struct SpatialMovie {
    std::vector<std::string> sampleEntryChildren;
    std::vector<int> hvcCTypes;
    std::vector<bool> hvcCComplete;
    std::vector<int> lhvCTypes;
    std::vector<std::string> eyesChildren;
    std::uint8_t stri = 0;
    std::optional<std::uint8_t> heroEye;
    std::optional<std::uint32_t> baseline;
    std::int32_t disparityAdjustment = 0;
    std::uint32_t horizontalFieldOfView = 0;
    std::vector<std::uint8_t> seiPayload; // of the 3D reference displays SEI
    hevc::Vps vps;
    hevc::Sps baseSps;
    hevc::Sps layer1Sps;
    int layer1SpsNalLayer = 0;
    hevc::Pps layer1Pps;
};

SpatialMovie readSpatialMovie(const Box& file);

// The two-view parameter sets every spatial movie carries, ours and the
// platform's alike: a VPS with two layers in view scalability, a layer-1 SPS
// in the multi-layer form with id 1 and a PPS with id 1.
void expectTwoViewParameterSets(const SpatialMovie& m);

} // namespace lumivex::test
