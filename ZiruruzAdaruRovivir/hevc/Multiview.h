#pragma once

// Turns two single-layer HEVC streams of identical structure (one per eye)
// into one two-layer multiview stream: the first stream stays the base layer
// unchanged, the second becomes layer 1 with its own parameter sets and
// rewritten slice headers. Slice data is never touched.

#include "ParameterSets.h"
#include "SliceHeader.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumivex::hevc {

// How layer 1 declares its relation to the base layer:
// A2 - depends on it, the inter-layer picture is active but never chosen (default);
// A1 - depends on it, each slice switches inter-layer prediction off;
// B  - independent layers (simulcast).
enum class Layer1Variant { A2, A1, B };

struct MultiviewViews {
    int leftViewId = 1;
    int rightViewId = 0;
};

// Parameter sets of the two-layer stream, each an escaped NAL unit with its header.
struct MultiviewParameterSets {
    std::vector<std::uint8_t> vps;
    std::vector<std::uint8_t> baseSps;
    std::vector<std::uint8_t> basePps;
    std::vector<std::uint8_t> layer1Sps;
    std::vector<std::uint8_t> layer1Pps;
    std::vector<std::uint8_t> referenceDisplaysSei; // prefix SEI, 3D reference displays information
};

// The 3D reference displays information SEI NAL unit naming the left and right views.
std::vector<std::uint8_t> referenceDisplaysInfoSei(const MultiviewViews& views);

// What two pictures of one access unit must share.
struct PictureSummary {
    int nalType = 0;
    std::uint32_t pocLsb = 0;
    int sliceType = 0;
    bool operator==(const PictureSummary&) const = default;
};

class MultiviewRewriter {
public:
    // Takes the SPS and PPS NAL units (escaped, with headers) of both eye
    // streams. Throws BitstreamError when they differ or use what the rewrite
    // cannot handle.
    MultiviewRewriter(std::span<const std::uint8_t> baseSps, std::span<const std::uint8_t> basePps,
                      std::span<const std::uint8_t> secondSps,
                      std::span<const std::uint8_t> secondPps,
                      Layer1Variant variant = Layer1Variant::A2, MultiviewViews views = {});

    const MultiviewParameterSets& parameterSets() const { return m_sets; }
    // Context for reading either eye's own slices.
    const ParameterSetContext& singleLayerContext() const { return m_single; }
    // Context for reading the two-layer stream (base and layer-1 parameter sets).
    const ParameterSetContext& multiviewContext() const { return m_multi; }

    PictureSummary summarize(std::span<const std::uint8_t> vclNal) const;

    struct Rewritten {
        std::vector<std::uint8_t> nal;
        PictureSummary original;
    };
    // Rewrites one VCL NAL unit of the second eye into a layer-1 NAL unit.
    Rewritten rewrite(std::span<const std::uint8_t> vclNal) const;

    // One access unit of the two-layer stream from the pictures both eyes
    // made for access unit `index`: the base slices unchanged, then the
    // rewritten layer-1 slices. Parameter sets and SEI are left out, since
    // they travel in the sample description. Throws BitstreamError "Eye
    // streams out of step at frame <index>" when the two pictures differ in
    // NAL unit type, POC or slice type.
    struct AccessUnit {
        std::vector<std::vector<std::uint8_t>> nals;
        bool baseIsIdr = false;
    };
    AccessUnit combine(const std::vector<std::vector<std::uint8_t>>& baseNals,
                       const std::vector<std::vector<std::uint8_t>>& secondNals,
                       std::int64_t index) const;

private:
    Layer1Variant m_variant;
    MultiviewParameterSets m_sets;
    ParameterSetContext m_single;
    ParameterSetContext m_multi;
};

} // namespace lumivex::hevc
