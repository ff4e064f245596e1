// slice_data() (7.3.4) and macroblock_layer() (7.3.5) of a CAVLC slice (9.2).
#pragma once

#include "entropy/MbParser.h"
#include "entropy/cavlc/CavlcReader.h"
#include "entropy/cavlc/CavlcTables.h"

namespace h264::cavlc {

class CavlcParser final : public MbParser {
public:
    CavlcParser(const SliceContext& sc, const uint8_t* rbsp, size_t size);

    bool parse(const SliceContext& sc, MbContext& m) override;
    bool endOfSlice() override { return end_; }

    // Bit position after the last macroblock parsed (for tests: a whole slice ends on its stop bit).
    uint64_t position() const { return r_.position(); }
    uint64_t stopBit() const { return r_.stopBit(); }

private:
    bool parseSkipped(const SliceContext& sc, MbContext& m);
    bool parseLayer(const SliceContext& sc, MbContext& m);
    bool parseInterPred(const SliceContext& sc, MbRecord& mb);
    bool parseSubMbPred(const SliceContext& sc, MbRecord& mb);
    bool parseResidual(const MbContext& m, MbRecord& mb, MbResidual& res);
    bool parsePcm(MbRecord& mb, MbResidual& res);

    // residual_block_cavlc() (7.3.5.3.2, 9.2): decodes one block with the given nC into
    // coeffLevel positions scan[0..maxNumCoeff-1] of `dst`; returns TotalCoeff, or -1 when damaged.
    int residualBlock(int nC, int maxNumCoeff, const uint8_t* scan, int16_t* dst);
    int lumaNC(const MbContext& m, const MbRecord& mb, int raster) const;
    int chromaNC(const MbContext& m, const MbRecord& mb, int c, int raster) const;

    Reader r_;
    const Tables& t_;
    uint32_t pendingSkips_ = 0; // skipped macroblocks of the current mb_skip_run still to return
    bool runRead_ = false;      // mb_skip_run of the next coded macroblock already read
    bool end_ = false;
    bool interSlice_ = false;
};

} // namespace h264::cavlc
