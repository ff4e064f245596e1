// The parameter sets a decoder holds, by id: SPSs, subset SPSs (MVC, type 15) and PPSs, as
// their NAL units arrive. A set that does not parse is dropped with an error line. A set that
// announces a feature we refuse is kept under its id, so that only a slice using it is refused
// (discs repeat parameter sets every GOP, and one damaged copy must not end a film); replaced
// by another copy of its id before any slice used it, or still unused at the end of the
// stream, it was damage: one error line.
#pragma once

#include "bitstream/BitReader.h"
#include "syntax/ParameterSets.h"
#include "syntax/SliceHeader.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace h264 {

class ParameterSetStore : public ParameterSetLookup {
public:
    // onError receives each error line (they hit no picture).
    explicit ParameterSetStore(std::function<void(std::string message)> onError);

    // The RBSP of an SPS, subset SPS or PPS NAL unit (`type`), `br` standing after its NAL
    // header. Returns whether it parsed (false when damaged or refused).
    bool add(uint8_t type, BitReader br);
    // End of the stream: each refused set no slice used gets its error line.
    void reportUnused();

    // The sets of a slice with pic_parameter_set_id `ppsId` (the SPS a subset SPS for a slice
    // extension); either is null when missing.
    std::pair<std::shared_ptr<const Pps>, std::shared_ptr<const Sps>> forSlice(uint32_t ppsId,
                                                                               bool subset) const;

    const Pps* pps(uint32_t id, bool mvcView) const override;
    const Sps* sps(uint32_t id, bool subset) const override;

private:
    void keep(std::shared_ptr<const Sps> s, bool subset);
    void keep(std::shared_ptr<const Pps> p);
    void unused(const char* kind, uint32_t id, const std::string& refused);

    std::function<void(std::string message)> onError_;
    std::array<std::shared_ptr<const Sps>, 32> spsById_{};
    std::array<std::shared_ptr<const Sps>, 32> subsetSpsById_{};
    std::array<std::shared_ptr<const Pps>, 256> ppsById_{};
};

} // namespace h264
