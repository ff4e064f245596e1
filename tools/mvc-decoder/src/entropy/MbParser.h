// Parsing of slice_data() (7.3.4) and macroblock_layer() (7.3.5) with CAVLC (9.2) or
// CABAC (9.3), into MbRecord and MbResidual. The parser does no prediction: motion vector
// differences, reference indices and intra mode syntax are stored as coded.
#pragma once

#include "bitstream/BitReader.h"
#include "macroblock/SliceContext.h"

#include <memory>

namespace h264 {

class MbParser {
public:
    virtual ~MbParser() = default;

    // Makes the parser the PPS asks for (CABAC when entropy_coding_mode_flag). `rbsp` is the
    // slice NAL unit's RBSP; slice_data() starts at sc.sh->sliceDataBitOffset. The reader's
    // buffer stays valid for the slice's life.
    static std::unique_ptr<MbParser> create(const SliceContext& sc, const uint8_t* rbsp,
                                            size_t size);

    // Parses the macroblock at m.mbAddr (a skipped one included: kind PSkip/BSkip, cbp 0,
    // mbQpDelta 0) into a record the caller has reset (MbRecord::reset) for the slice.
    // Fills every MbRecord field the parser owns (kind, mbTypeRaw, partitioning,
    // transform8x8, cbp, intra mode syntax, mbQpDelta, refIdx as coded (-1 for unused lists;
    // for direct/skip blocks left to motion derivation), mvd, totalCoeff, codedBlockFlags)
    // and m.res (which it clears first). Returns false on damaged data.
    virtual bool parse(const SliceContext& sc, MbContext& m) = 0;

    // After parse(): true when the slice holds no further macroblock
    // (end_of_slice_flag, or no more RBSP data in CAVLC with no pending skip run).
    virtual bool endOfSlice() = 0;
};

} // namespace h264
