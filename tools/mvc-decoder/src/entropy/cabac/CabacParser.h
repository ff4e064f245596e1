// CABAC parsing of slice_data() and macroblock_layer() (7.3.4, 7.3.5, 9.3).
#pragma once

#include "entropy/MbParser.h"
#include "entropy/cabac/CabacEngine.h"

namespace h264::cabac {

class CabacParser final : public MbParser {
public:
    CabacParser(const SliceContext& sc, const uint8_t* rbsp, size_t size);

    bool parse(const SliceContext& sc, MbContext& m) override;
    bool endOfSlice() override { return endOfSlice_; }

    // Bits of the RBSP the arithmetic decoder has consumed (after the last end_of_slice_flag:
    // up to and including the rbsp_stop_one_bit).
    uint64_t bitPosition() const { return e_.position(); }

private:
    // The steps of macroblock_layer(), each with the macroblock's engine (a local of parse()).
    bool parseLayer(const SliceContext& sc, MbContext& m, Engine& e);
    bool parsePcm(MbContext& m, Engine& e);
    void intraPred(const SliceContext& sc, MbContext& m, Engine& e);
    bool subMbPred(const SliceContext& sc, MbContext& m, Engine& e, bool& noSubLt8x8);
    bool mbPred(MbContext& m, Engine& e);
    bool residual(MbContext& m, Engine& e);

    // Syntax elements.
    int mbTypeI(const MbContext& m, Engine& e);
    int mbTypeP(Engine& e, SliceType& table);
    int mbTypeB(const MbContext& m, Engine& e, SliceType& table);
    int mbTypeISuffix(Engine& e, int off);
    int subMbTypeP(Engine& e);
    int subMbTypeB(Engine& e);
    bool refIdx(const MbContext& m, Engine& e, int list, int x, int y, int& out);
    bool mvd(const MbContext& m, Engine& e, int list, int x, int y, Mv& out);
    int mvdComp(Engine& e, int ctxBase, int sum, bool& ok);
    int cbp(const MbContext& m, Engine& e);
    bool qpDelta(const MbContext& m, Engine& e, int& out);
    int chromaPredMode(const MbContext& m, Engine& e);
    int transformFlag(const MbContext& m, Engine& e);

    Engine e_;
    ByteSource src_;
    bool endOfSlice_ = false;
    SliceType sliceType_;
    int numRef_[2] = {0, 0};
    const uint8_t* rbsp_;
    size_t size_;
    alignas(64) uint8_t ctx_[numContexts];
};

} // namespace h264::cabac
