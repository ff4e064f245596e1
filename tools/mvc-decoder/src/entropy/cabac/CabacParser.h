// CABAC parsing of slice_data() and macroblock_layer() (7.3.4, 7.3.5, 9.3).
#pragma once

#include "entropy/MbParser.h"
#include "entropy/cabac/CabacEngine.h"

namespace h264::cabac {

class CabacParser final : public MbParser {
public:
    CabacParser(const SliceContext &sc, const uint8_t *rbsp, size_t size);

    bool parse(const SliceContext &sc, MbContext &m) override;
    bool endOfSlice() override { return endOfSlice_; }

    // Bits of the RBSP the arithmetic decoder has consumed (after the last end_of_slice_flag:
    // up to and including the rbsp_stop_one_bit).
    uint64_t bitPosition() const { return e_.position(); }

private:
    bool parseLayer(const SliceContext &sc, MbContext &m);
    bool parsePcm(MbContext &m);
    int mbTypeI(const MbContext &m);
    int mbTypeISuffix(int off);
    int subMbTypeP();
    int subMbTypeB();
    bool refIdx(const MbContext &m, int list, int x, int y, int numRef, int &out);
    bool mvd(const MbContext &m, int list, int x, int y, Mv &out);
    int mvdComp(int ctxBase, int sum, bool &ok);
    int cbp(const MbContext &m);
    bool qpDelta(const MbContext &m, int &out);
    int chromaPredMode(const MbContext &m);
    int intraModeRem();
    bool residual(const SliceContext &sc, MbContext &m);

    Engine e_;
    ByteSource src_;
    bool endOfSlice_ = false;
    SliceType sliceType_;
    int numRef_[2] = {0, 0};
    const uint8_t *rbsp_;
    size_t size_;
    alignas(64) uint8_t ctx_[numContexts];
};

} // namespace h264::cabac
