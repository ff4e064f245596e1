#include "entropy/cabac/CabacParser.h"

#include "entropy/Parsers.h"
#include "macroblock/MbTypes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace h264 {

std::unique_ptr<MbParser> makeCabacParser(const SliceContext& sc, const uint8_t* rbsp, size_t size)
{
    return std::make_unique<cabac::CabacParser>(sc, rbsp, size);
}

namespace cabac {

namespace {

// ctxIdxOffset of the syntax elements (Table 9-34).
enum : int {
    ctxMbTypeI = 3,
    ctxSkipP = 11,
    ctxMbTypeP = 14,
    ctxMbTypePSuffix = 17,
    ctxSubMbTypeP = 21,
    ctxSkipB = 24,
    ctxMbTypeB = 27,
    ctxMbTypeBSuffix = 32,
    ctxSubMbTypeB = 36,
    ctxMvdX = 40,
    ctxMvdY = 47,
    ctxRefIdx = 54,
    ctxQpDelta = 60,
    ctxChromaPred = 64,
    ctxPrevIntraFlag = 68,
    ctxRemIntra = 69,
    ctxCbpLuma = 73,
    ctxCbpChroma = 77,
    ctxCodedBlockFlag = 85,
    ctxTransform8x8 = 399,
};

// ctxBlockCatOffset (Table 9-40) for coded_block_flag, significant/last and coeff_abs_level_minus1.
constexpr int cbfCatOffset[5] = {0, 4, 8, 12, 16};
constexpr int sigCatOffset[5] = {0, 15, 29, 44, 47};
constexpr int absCatOffset[5] = {0, 10, 20, 30, 39};

// Frame zig-zag scans (8.5.6, Figure 8-8 / 8.5.7): scan position -> raster position.
constexpr uint8_t zigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t identity4[4] = {0, 1, 2, 3};

struct Zigzag8x8 {
    uint8_t v[64];
};
constexpr Zigzag8x8 makeZigzag8x8()
{
    Zigzag8x8 z{};
    int x = 0, y = 0;
    for (int i = 0; i < 64; ++i) {
        z.v[i] = uint8_t(y * 8 + x);
        if ((x + y) % 2 == 0) { // moving up and right
            if (x == 7)
                ++y;
            else if (y == 0)
                ++x;
            else {
                ++x;
                --y;
            }
        } else { // moving down and left
            if (y == 7)
                ++x;
            else if (x == 0)
                ++y;
            else {
                --x;
                ++y;
            }
        }
    }
    return z;
}
constexpr Zigzag8x8 zigzag8x8 = makeZigzag8x8();
static_assert(zigzag8x8.v[2] == 8 && zigzag8x8.v[3] == 16 && zigzag8x8.v[63] == 63
              && zigzag8x8.v[35] == 56);

// Table 9-43: ctxIdxInc of significant_coeff_flag and last_significant_coeff_flag for
// frame-coded 8x8 blocks, by levelListIdx.
constexpr uint8_t sig8x8Frame[63] = {
    0,  1,  2, 3, 4, 5,  5,  4,  4,  3, 3, 4,  4,  4,  5,  5,  4,  4,  4,  4,  3,
    3,  6,  7, 7, 7, 8,  9,  10, 9,  8, 7, 7,  6,  11, 12, 13, 11, 6,  7,  8,  9,
    14, 10, 9, 8, 6, 11, 12, 13, 11, 6, 9, 14, 10, 9,  11, 12, 13, 11, 14, 10, 12,
};
constexpr uint8_t last8x8Frame[63] = {
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8,
};

// The raster 4x4 blocks of 8x8 block b8 as a mask of lumaNonZero / codedBlockFlags bits.
inline uint32_t mask8x8(int b8) { return 0x33u << ((b8 & 1) * 2 + (b8 >> 1) * 8); }

// coeff_abs_level_minus1 and coeff_sign_flag of the n significant coefficients (9.3.2.3,
// 9.3.3.1.3), in reverse scan order, written at out[pos[k]]. Prefix bins are TU (cMax 14)
// with contexts, the suffix Exp-Golomb k = 0 in bypass. Until a level above 1 appears,
// bin 0 takes ctxIdxInc 1 + (levels equal to 1 so far, at most 4); after that always 0,
// and that context stays in a register. False on damaged data.
template <int Cat>
H264_CABAC_INLINE bool decodeLevels(Engine& e, uint8_t* absCtx, int16_t* out, const uint8_t* pos,
                                    int n)
{
    constexpr int maxGt1 = Cat == 3 ? 3 : 4;
    int k = n - 1;
    // Bin 0's context walks from 1 to 4 as levels equal to 1 go by, then stays.
    uint8_t* c1 = absCtx + 1;
    for (; k >= 0; --k) {
        if (e.decision(*c1))
            break;
        out[pos[k]] = int16_t(e.bypassSign(1));
        c1 += c1 < absCtx + 4;
    }
    if (k < 0)
        return true;
    unsigned c0 = absCtx[0];
    for (int gt1 = 0;; ++gt1) {
        // Bin 0 of coefficient k was 1: the rest of its prefix.
        uint8_t& cg = absCtx[5 + std::min(gt1, maxGt1)];
        unsigned c = cg;
        int v = 1;
        while (v < 14 && e.decision(c))
            ++v;
        cg = uint8_t(c);
        if (v == 14) {
            int kk = 0;
            while (e.bypass()) {
                v += 1 << kk;
                if (++kk > 16)
                    return false;
            }
            while (kk--)
                v += e.bypass() << kk;
            if (v >= 32767)
                return false;
        }
        int a = v + 1;
        out[pos[k]] = int16_t(e.bypassSign(a));
        for (--k; k >= 0; --k) {
            if (e.decision(c0))
                break;
            out[pos[k]] = int16_t(e.bypassSign(1));
        }
        if (k < 0)
            break;
    }
    absCtx[0] = uint8_t(c0);
    return true;
}

// Significance map and levels of one block (7.3.5.3.3, 9.3.2.3, 9.3.3.1.3) for
// ctxBlockCat `Cat`; coded_block_flag has been decoded as 1. Writes the levels at
// out[scan[i]] and returns how many are non-zero, or -1 on damaged data.
template <int Cat>
H264_CABAC_INLINE int decodeBlock(Engine& e, uint8_t* ctx, int16_t* out, const uint8_t* scan)
{
    constexpr int maxNum = Cat == 0 || Cat == 2   ? 16
                           : Cat == 1 || Cat == 4 ? 15
                           : Cat == 3             ? 4
                                                  : 64;
    constexpr int sigOff = Cat == 5 ? 402 : 105 + sigCatOffset[Cat < 5 ? Cat : 0];
    constexpr int lastOff = Cat == 5 ? 417 : 166 + sigCatOffset[Cat < 5 ? Cat : 0];
    constexpr int absOff = Cat == 5 ? 426 : 227 + absCatOffset[Cat < 5 ? Cat : 0];
    uint8_t* sig = ctx + sigOff;
    uint8_t* last = ctx + lastOff;
    uint8_t* absCtx = ctx + absOff;

    uint8_t idx[64];
    int n = 0;
    int i = 0;
    for (; i < maxNum - 1; ++i) {
        int si = Cat == 5 ? sig8x8Frame[i] : Cat == 3 ? std::min(i, 2) : i;
        if (e.decision(sig[si])) {
            idx[n++] = scan[i];
            int li = Cat == 5 ? last8x8Frame[i] : Cat == 3 ? std::min(i, 2) : i;
            if (e.decision(last[li]))
                break;
        }
    }
    if (i == maxNum - 1)
        idx[n++] = scan[maxNum - 1];

    return decodeLevels<Cat>(e, absCtx, out, idx, n) ? n : -1;
}

// Runs a step that is not inlined on a copy of the engine: the caller's engine never has
// its address taken, so it stays in registers.
template <class Step>
H264_CABAC_INLINE bool handOver(Engine& e, Step step)
{
    Engine t = e;
    bool ok = step(t);
    e = t;
    return ok;
}

// The 4x4 blocks left of and above the one at luma (x, y) of this macroblock (x, y multiples
// of 4 inside it): lumaNeighbour for the two cases the syntax elements ask about, without its
// general range checks.
inline BlockRef leftOf(const MbContext& m, int x, int y)
{
    int blk = (y >> 2) * 4 + (x >> 2);
    if (x > 0)
        return {m.mb, blk - 1};
    return {m.A, blk + 3};
}
inline BlockRef aboveOf(const MbContext& m, int x, int y)
{
    int blk = (y >> 2) * 4 + (x >> 2);
    if (y > 0)
        return {m.mb, blk - 4};
    return {m.B, blk + 12};
}

// mvd d into the w x h 4x4 blocks at (x, y) of a raster grid (w 1, 2 or 4), a row at a time.
inline void fillMvd(std::array<Mv, 16>& grid, int x, int y, int w, int h, Mv d)
{
    uint32_t one;
    std::memcpy(&one, &d, 4);
    const uint64_t two = uint64_t(one) * 0x100000001u;
    for (int yy = y; yy < y + h; ++yy) {
        Mv* row = &grid[size_t(yy * 4 + x)];
        if (w == 1) {
            std::memcpy(static_cast<void*>(row), &one, 4);
        } else {
            std::memcpy(static_cast<void*>(row), &two, 8);
            if (w == 4)
                std::memcpy(static_cast<void*>(row + 2), &two, 8);
        }
    }
}

// The 8x8 block (raster) that contains raster 4x4 block blk.
inline int blk8of(int blk) { return ((blk >> 3) << 1) | ((blk & 3) >> 1); }

} // namespace

CabacParser::CabacParser(const SliceContext& sc, const uint8_t* rbsp, size_t size)
    : sliceType_(sc.sh->sliceType)
    , rbsp_(rbsp)
    , size_(size)
{
    // 7.3.4: cabac_alignment_one_bit up to the byte boundary, then 9.3.1.
    size_t bytePos = size_t((sc.sh->sliceDataBitOffset + 7) / 8);
    e_.init(src_, rbsp, size, bytePos);
    initContexts(ctx_, sc.sh->isI(), int(sc.sh->cabacInitIdc), sc.sh->sliceQp);
    numRef_[0] = int(sc.sh->numRefIdxActive[0]);
    numRef_[1] = int(sc.sh->numRefIdxActive[1]);
}

bool CabacParser::parse(const SliceContext& sc, MbContext& m)
{
    MbRecord& mb = *m.mb;
    // The slice loop has reset the record (MbRecord::reset).
    m.res->clear();
    // The engine is a local for the macroblock, so its registers are not reloaded after
    // every context update (a byte store that might alias them).
    Engine e = e_;
    bool skipped = false;
    if (sliceType_ != SliceI) {
        // mb_skip_flag (9.3.3.1.1.1)
        int inc = (m.A && !isSkip(m.A->kind)) + (m.B && !isSkip(m.B->kind));
        if (sliceType_ == SliceP) {
            skipped = e.decision(ctx_[ctxSkipP + inc]);
            if (skipped) {
                mb.kind = MbKind::PSkip;
                mb.mbTypeRaw = 0;
                mb.partShape = PartShape::P16x16;
                mb.partPred = {PredL0, 0, 0, 0};
            }
        } else {
            skipped = e.decision(ctx_[ctxSkipB + inc]);
            if (skipped) {
                mb.kind = MbKind::BSkip;
                mb.mbTypeRaw = 0;
                mb.partShape = PartShape::P8x8;
                mb.directMask = 0xF;
            }
        }
    }
    if (!skipped && !parseLayer(sc, m, e)) {
        e_ = e;
        return false;
    }
    endOfSlice_ = e.terminate() != 0;
    e_ = e;
    // Beyond the data the engine reads zeros; a slice that needed them is damaged. Until the
    // first such zero byte every position is inside the data.
    return src_.pastEnd == 0 || e_.position() <= uint64_t(size_) * 8;
}

bool CabacParser::parsePcm(MbContext& m, Engine& e)
{
    // 7.3.5: pcm_alignment_zero_bit, then 384 samples; the engine restarts after them (9.3.1.2).
    size_t bytePos = size_t((e.position() + 7) / 8);
    if (bytePos + 384 > size_)
        return false;
    std::memcpy(m.res->pcm.data(), rbsp_ + bytePos, 384);
    e.init(src_, rbsp_, size_, bytePos + 384);
    MbRecord& mb = *m.mb;
    mb.cbp = 0x2F; // counts as fully coded for the neighbours' contexts
    mb.codedBlockFlags = (1u << 27) - 1;
    mb.totalCoeff.fill(16);
    mb.totalCoeffChroma = {{{16, 16, 16, 16}, {16, 16, 16, 16}}};
    return true;
}

H264_CABAC_INLINE int CabacParser::mbTypeISuffix(Engine& e, int off)
{
    // mb_type of an I macroblock after the prefix in a P or B slice (Table 9-36, 9.3.3.1.2).
    if (!e.decision(ctx_[off]))
        return 0;
    if (e.terminate())
        return 25;
    int t = 1 + 12 * e.decision(ctx_[off + 1]);
    if (e.decision(ctx_[off + 2]))
        t += 4 + 4 * e.decision(ctx_[off + 2]);
    t += 2 * e.decision(ctx_[off + 3]);
    t += e.decision(ctx_[off + 3]);
    return t;
}

H264_CABAC_INLINE int CabacParser::mbTypeI(const MbContext& m, Engine& e)
{
    // mb_type in an I slice: bin 0 by the neighbours (9.3.3.1.1.3), the rest by Table 9-39.
    auto cond = [](const MbRecord* n) {
        return n && n->kind != MbKind::I4x4 && n->kind != MbKind::I8x8;
    };
    int inc = cond(m.A) + cond(m.B);
    if (!e.decision(ctx_[ctxMbTypeI + inc]))
        return 0;
    if (e.terminate())
        return 25;
    int t = 1 + 12 * e.decision(ctx_[ctxMbTypeI + 3]);
    if (e.decision(ctx_[ctxMbTypeI + 4]))
        t += 4 + 4 * e.decision(ctx_[ctxMbTypeI + 5]);
    t += 2 * e.decision(ctx_[ctxMbTypeI + 6]);
    t += e.decision(ctx_[ctxMbTypeI + 7]);
    return t;
}

H264_CABAC_INLINE int CabacParser::mbTypeP(Engine& e, SliceType& table)
{
    // Table 9-37 (P): prefix 0 then two bins for the inter types, prefix 1 for an I type.
    if (e.decision(ctx_[ctxMbTypeP])) {
        table = SliceI;
        return mbTypeISuffix(e, ctxMbTypePSuffix);
    }
    if (!e.decision(ctx_[ctxMbTypeP + 1]))
        return 3 * e.decision(ctx_[ctxMbTypeP + 2]);
    return 2 - e.decision(ctx_[ctxMbTypeP + 3]);
}

H264_CABAC_INLINE int CabacParser::mbTypeB(const MbContext& m, Engine& e, SliceType& table)
{
    // Table 9-37 (B): bin 0 by the neighbours (9.3.3.1.1.3), then contexts 27 + 3..5.
    auto cond = [](const MbRecord* n) {
        return n && n->kind != MbKind::BSkip && n->kind != MbKind::BDirect16x16;
    };
    int inc = cond(m.A) + cond(m.B);
    if (!e.decision(ctx_[ctxMbTypeB + inc]))
        return 0;
    if (!e.decision(ctx_[ctxMbTypeB + 3]))
        return 1 + e.decision(ctx_[ctxMbTypeB + 5]);
    int bits = e.decision(ctx_[ctxMbTypeB + 4]) << 3;
    bits |= e.decision(ctx_[ctxMbTypeB + 5]) << 2;
    bits |= e.decision(ctx_[ctxMbTypeB + 5]) << 1;
    bits |= e.decision(ctx_[ctxMbTypeB + 5]);
    if (bits < 8)
        return bits + 3;
    if (bits == 13) {
        table = SliceI;
        return mbTypeISuffix(e, ctxMbTypeBSuffix);
    }
    if (bits == 14)
        return 11;
    if (bits == 15)
        return 22;
    return 12 + (((bits & 7) << 1) | e.decision(ctx_[ctxMbTypeB + 5]));
}

H264_CABAC_INLINE int CabacParser::subMbTypeP(Engine& e)
{
    // Table 9-38 (P): 1 -> 0, 00 -> 1, 011 -> 2, 010 -> 3.
    if (e.decision(ctx_[ctxSubMbTypeP]))
        return 0;
    if (!e.decision(ctx_[ctxSubMbTypeP + 1]))
        return 1;
    return e.decision(ctx_[ctxSubMbTypeP + 2]) ? 2 : 3;
}

H264_CABAC_INLINE int CabacParser::subMbTypeB(Engine& e)
{
    // Table 9-38 (B), contexts 36..39.
    if (!e.decision(ctx_[ctxSubMbTypeB]))
        return 0;
    if (!e.decision(ctx_[ctxSubMbTypeB + 1]))
        return 1 + e.decision(ctx_[ctxSubMbTypeB + 3]);
    int t = 3;
    if (e.decision(ctx_[ctxSubMbTypeB + 2])) {
        if (e.decision(ctx_[ctxSubMbTypeB + 3]))
            return 11 + e.decision(ctx_[ctxSubMbTypeB + 3]);
        t += 4;
    }
    t += 2 * e.decision(ctx_[ctxSubMbTypeB + 3]);
    t += e.decision(ctx_[ctxSubMbTypeB + 3]);
    return t;
}

H264_CABAC_INLINE bool CabacParser::refIdx(const MbContext& m, Engine& e, int list, int x, int y,
                                           int& out)
{
    // ref_idx_lX (9.3.3.1.1.6): a neighbouring partition counts when it uses list X with a
    // reference index above 0 and is neither skipped, intra nor direct.
    auto cond = [&](BlockRef r) {
        const MbRecord* n = r.mb;
        if (!n || isSkip(n->kind) || isIntra(n->kind))
            return 0;
        int b8 = blk8of(r.blk);
        if (n->directMask & (1u << b8))
            return 0;
        return n->refIdx[size_t(list)][size_t(b8)] > 0 ? 1 : 0;
    };
    int inc = cond(leftOf(m, x, y)) + 2 * cond(aboveOf(m, x, y));
    int v = 0;
    if (e.decision(ctx_[ctxRefIdx + inc])) {
        v = 1;
        if (e.decision(ctx_[ctxRefIdx + 4])) {
            v = 2;
            while (e.decision(ctx_[ctxRefIdx + 5])) {
                if (++v >= 32)
                    return false;
            }
        }
    }
    if (v >= numRef_[list])
        return false;
    out = v;
    return true;
}

H264_CABAC_INLINE int CabacParser::mvdComp(Engine& e, int ctxBase, int sum, bool& ok)
{
    // mvd_lX (9.3.2.3 UEG3, signedValFlag 1, uCoff 9; ctxIdxInc 9.3.3.1.1.7).
    int inc = (sum > 2) + (sum > 32); // both comparisons added: no branch on the neighbours
    if (!e.decision(ctx_[ctxBase + inc]))
        return 0;
    int v = 1;
    static constexpr uint8_t incs[8] = {3, 4, 5, 6, 6, 6, 6, 6};
    while (v < 9 && e.decision(ctx_[ctxBase + incs[v - 1]]))
        ++v;
    if (v == 9) {
        int k = 3;
        while (e.bypass()) {
            v += 1 << k;
            if (++k > 24) {
                ok = false;
                return 0;
            }
        }
        while (k--)
            v += e.bypass() << k;
        if (v > 32767) {
            ok = false;
            return 0;
        }
    }
    return e.bypassSign(v);
}

H264_CABAC_INLINE bool CabacParser::mvd(const MbContext& m, Engine& e, int list, int x, int y,
                                        Mv& out)
{
    BlockRef a = leftOf(m, x, y);
    BlockRef b = aboveOf(m, x, y);
    // Skipped, intra and direct neighbours and unused lists hold zero mvd.
    auto absComp = [&](BlockRef r, bool vert) {
        if (!r.mb)
            return 0;
        const Mv& d = r.mb->mvd[size_t(list)][size_t(r.blk)];
        return std::abs(int(vert ? d.y : d.x));
    };
    bool ok = true;
    out.x = int16_t(mvdComp(e, ctxMvdX, absComp(a, false) + absComp(b, false), ok));
    out.y = int16_t(mvdComp(e, ctxMvdY, absComp(a, true) + absComp(b, true), ok));
    return ok;
}

H264_CABAC_INLINE int CabacParser::cbp(const MbContext& m, Engine& e)
{
    // coded_block_pattern (9.3.2.6, 9.3.3.1.1.4). I_PCM records carry cbp 0x2F and skipped
    // ones 0, which gives the standard's conditions for those macroblock types. Bit b8 of
    // the luma prefix takes condTermFlagA from the 8x8 block on its left and condTermFlagB
    // from the one above: inside this macroblock once decoded, else in A or B.
    const MbRecord *A = m.A, *B = m.B;
    // Bits 1 and 3 of A's cbp are left of blocks 0 and 2; bits 2 and 3 of B's above 0 and 1.
    const int notA = A ? ~A->cbp : 0, notB = B ? ~B->cbp : 0;
    int b0 = e.decision(ctx_[ctxCbpLuma + ((notA >> 1) & 1) + 2 * ((notB >> 2) & 1)]);
    int b1 = e.decision(ctx_[ctxCbpLuma + (b0 ^ 1) + 2 * ((notB >> 3) & 1)]);
    int b2 = e.decision(ctx_[ctxCbpLuma + ((notA >> 3) & 1) + 2 * (b0 ^ 1)]);
    int b3 = e.decision(ctx_[ctxCbpLuma + (b2 ^ 1) + 2 * (b1 ^ 1)]);
    int luma = b0 | b1 << 1 | b2 << 2 | b3 << 3;
    int chromaA = A ? A->cbp >> 4 : 0, chromaB = B ? B->cbp >> 4 : 0;
    int chroma = 0;
    if (e.decision(ctx_[ctxCbpChroma + (chromaA != 0) + 2 * (chromaB != 0)]))
        chroma = 1 + e.decision(ctx_[ctxCbpChroma + 4 + (chromaA == 2) + 2 * (chromaB == 2)]);
    return luma | (chroma << 4);
}

H264_CABAC_INLINE bool CabacParser::qpDelta(const MbContext& m, Engine& e, int& out)
{
    // mb_qp_delta (9.3.2.7, ctxIdxInc from the previous macroblock in decoding order 9.3.3.1.1.5).
    const MbRecord* p = m.prev;
    int inc = (p && !isSkip(p->kind) && p->kind != MbKind::IPCM
               && (p->kind == MbKind::I16x16 || p->cbp != 0) && p->mbQpDelta != 0)
                  ? 1
                  : 0;
    if (!e.decision(ctx_[ctxQpDelta + inc])) {
        out = 0;
        return true;
    }
    int k = 1;
    if (e.decision(ctx_[ctxQpDelta + 2])) {
        k = 2;
        while (e.decision(ctx_[ctxQpDelta + 3])) {
            if (++k > 52)
                return false;
        }
    }
    out = (k & 1) ? (k + 1) / 2 : -(k / 2);
    return out >= -26 && out <= 25;
}

H264_CABAC_INLINE int CabacParser::chromaPredMode(const MbContext& m, Engine& e)
{
    // intra_chroma_pred_mode (9.3.3.1.1.8): inter and I_PCM records carry mode 0.
    int inc = (m.A && m.A->intraChromaMode != 0) + (m.B && m.B->intraChromaMode != 0);
    if (!e.decision(ctx_[ctxChromaPred + inc]))
        return 0;
    if (!e.decision(ctx_[ctxChromaPred + 3]))
        return 1;
    return 2 + e.decision(ctx_[ctxChromaPred + 3]);
}

// rem_intra4x4/8x8_pred_mode: FL with 3 bins, least significant first.
H264_CABAC_INLINE static int intraModeRem(Engine& e, unsigned& ctx)
{
    int v = e.decision(ctx);
    v |= e.decision(ctx) << 1;
    v |= e.decision(ctx) << 2;
    return v;
}

H264_CABAC_INLINE int CabacParser::transformFlag(const MbContext& m, Engine& e)
{
    // transform_size_8x8_flag (9.3.3.1.1.10).
    int inc = (m.A && m.A->transform8x8) + (m.B && m.B->transform8x8);
    return e.decision(ctx_[ctxTransform8x8 + inc]);
}

H264_CABAC_INLINE void CabacParser::intraPred(const SliceContext& sc, MbContext& m, Engine& e)
{
    // mb_pred of an intra macroblock (7.3.5.1), with the transform flag of I_NxN before it.
    MbRecord& mb = *m.mb;
    if (mb.kind == MbKind::I4x4 && sc.pps->transform8x8Mode && transformFlag(m, e)) {
        mb.transform8x8 = true;
        mb.kind = MbKind::I8x8;
    }
    // Every prev_intra_pred_mode_flag shares one context and every rem bin another: both
    // stay in registers for the macroblock.
    unsigned flagCtx = ctx_[ctxPrevIntraFlag], remCtx = ctx_[ctxRemIntra];
    if (mb.kind == MbKind::I4x4) {
        for (int k = 0; k < 16; ++k) {
            size_t r = blk4x4ToRaster[size_t(k)];
            int flag = e.decision(flagCtx);
            mb.prevIntraPredFlag[r] = uint8_t(flag);
            if (!flag)
                mb.remIntraPredMode[r] = uint8_t(intraModeRem(e, remCtx));
        }
    } else if (mb.kind == MbKind::I8x8) {
        for (int b8 = 0; b8 < 4; ++b8) {
            int flag = e.decision(flagCtx);
            int rem = flag ? 0 : intraModeRem(e, remCtx);
            int r0 = (b8 >> 1) * 8 + (b8 & 1) * 2;
            for (int d : {0, 1, 4, 5}) {
                mb.prevIntraPredFlag[size_t(r0 + d)] = uint8_t(flag);
                mb.remIntraPredMode[size_t(r0 + d)] = uint8_t(rem);
            }
        }
    }
    ctx_[ctxPrevIntraFlag] = uint8_t(flagCtx);
    ctx_[ctxRemIntra] = uint8_t(remCtx);
    mb.intraChromaMode = uint8_t(chromaPredMode(m, e));
}

H264_CABAC_INLINE bool CabacParser::subMbPred(const SliceContext& sc, MbContext& m, Engine& e,
                                              bool& noSubLt8x8)
{
    // sub_mb_pred (7.3.5.2): four sub_mb_type, then ref_idx and mvd by list and partition.
    MbRecord& mb = *m.mb;
    const bool isB = sliceType_ == SliceB;
    for (int i = 0; i < 4; ++i) {
        int t = isB ? subMbTypeB(e) : subMbTypeP(e);
        if (!applySubMbType(mb, sliceType_, i, uint32_t(t)))
            return false;
    }
    for (int list = 0; list < 2; ++list) {
        for (int i = 0; i < 4; ++i) {
            if ((mb.directMask >> i) & 1 || !(mb.subPred[size_t(i)] & (1 << list)))
                continue;
            int v = 0;
            if (numRef_[list] > 1 && !refIdx(m, e, list, (i & 1) * 8, (i >> 1) * 8, v))
                return false;
            mb.refIdx[size_t(list)][size_t(i)] = int8_t(v);
        }
    }
    for (int list = 0; list < 2; ++list) {
        for (int i = 0; i < 4; ++i) {
            if ((mb.directMask >> i) & 1 || !(mb.subPred[size_t(i)] & (1 << list)))
                continue;
            SubShape s = mb.subShape[size_t(i)];
            int w = (s == SubShape::S8x8 || s == SubShape::S8x4) ? 2 : 1; // in 4x4 blocks
            int h = (s == SubShape::S8x8 || s == SubShape::S4x8) ? 2 : 1;
            int x0 = (i & 1) * 2, y0 = (i >> 1) * 2;
            for (int py = 0; py < 2; py += h) {
                for (int px = 0; px < 2; px += w) {
                    Mv d;
                    if (!mvd(m, e, list, (x0 + px) * 4, (y0 + py) * 4, d))
                        return false;
                    fillMvd(mb.mvd[size_t(list)], x0 + px, y0 + py, w, h, d);
                }
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        if ((mb.directMask >> i) & 1) {
            if (!sc.sps->direct8x8Inference)
                noSubLt8x8 = false;
        } else if (mb.subShape[size_t(i)] != SubShape::S8x8) {
            noSubLt8x8 = false;
        }
    }
    return true;
}

H264_CABAC_INLINE bool CabacParser::mbPred(MbContext& m, Engine& e)
{
    // mb_pred of a 16x16, 16x8 or 8x16 inter macroblock (7.3.5.1).
    MbRecord& mb = *m.mb;
    const int numParts = numMbPart(mb.partShape);
    auto partRect = [&](int p, int& x, int& y, int& w, int& h) { // in 4x4 blocks
        switch (mb.partShape) {
        case PartShape::P16x16:
            x = 0, y = 0, w = 4, h = 4;
            break;
        case PartShape::P16x8:
            x = 0, y = p * 2, w = 4, h = 2;
            break;
        default:
            x = p * 2, y = 0, w = 2, h = 4;
            break;
        }
    };
    for (int list = 0; list < 2; ++list) {
        for (int p = 0; p < numParts; ++p) {
            if (!(mb.partPred[size_t(p)] & (1 << list)))
                continue;
            int x, y, w, h;
            partRect(p, x, y, w, h);
            int v = 0;
            if (numRef_[list] > 1 && !refIdx(m, e, list, x * 4, y * 4, v))
                return false;
            for (int b8y = y / 2; b8y < (y + h) / 2; ++b8y)
                for (int b8x = x / 2; b8x < (x + w) / 2; ++b8x)
                    mb.refIdx[size_t(list)][size_t(b8y * 2 + b8x)] = int8_t(v);
        }
    }
    for (int list = 0; list < 2; ++list) {
        for (int p = 0; p < numParts; ++p) {
            if (!(mb.partPred[size_t(p)] & (1 << list)))
                continue;
            int x, y, w, h;
            partRect(p, x, y, w, h);
            Mv d;
            if (!mvd(m, e, list, x * 4, y * 4, d))
                return false;
            fillMvd(mb.mvd[size_t(list)], x, y, w, h, d);
        }
    }
    return true;
}

H264_CABAC_INLINE bool CabacParser::parseLayer(const SliceContext& sc, MbContext& m, Engine& e)
{
    // macroblock_layer() (7.3.5) of a macroblock that is not skipped.
    MbRecord& mb = *m.mb;
    SliceType table = sliceType_;
    int mbType = sliceType_ == SliceI   ? mbTypeI(m, e)
                 : sliceType_ == SliceP ? mbTypeP(e, table)
                                        : mbTypeB(m, e, table);
    if (!applyMbType(mb, table, uint32_t(mbType)))
        return false;
    if (mb.kind == MbKind::IPCM)
        return handOver(e, [&](Engine& t) { return parsePcm(m, t); });

    const bool intra = isIntra(mb.kind);
    bool noSubLt8x8 = true;
    if (intra)
        intraPred(sc, m, e);
    else if (mb.partShape == PartShape::P8x8 && mb.kind != MbKind::BDirect16x16) {
        if (!subMbPred(sc, m, e, noSubLt8x8))
            return false;
    } else if (mb.kind != MbKind::BDirect16x16 && !mbPred(m, e)) {
        return false;
    }

    if (mb.kind != MbKind::I16x16) {
        mb.cbp = uint8_t(cbp(m, e));
        if ((mb.cbp & 15) && sc.pps->transform8x8Mode && !intra && noSubLt8x8
            && (mb.kind != MbKind::BDirect16x16 || sc.sps->direct8x8Inference))
            mb.transform8x8 = transformFlag(m, e) != 0;
    }
    if ((mb.cbp & 0x3F) || mb.kind == MbKind::I16x16) {
        int dq;
        if (!qpDelta(m, e, dq))
            return false;
        mb.mbQpDelta = int8_t(dq);
        return handOver(e, [&](Engine& t) { return residual(m, t); });
    }
    return true;
}

bool CabacParser::residual(MbContext& m, Engine& engine)
{
    // residual() (7.3.5.3) with residual_block_cabac() (7.3.5.3.3).
    MbRecord& mb = *m.mb;
    MbResidual& res = *m.res;
    Engine e = engine; // the engine lives in registers while the coefficients are decoded
    uint8_t* ctx = ctx_;
    const bool intra = isIntra(mb.kind);
    const int cbpL = mb.cbp & 15, cbpC = mb.cbp >> 4;
    // coded_block_flag of the neighbours (9.3.3.1.1.9); an unavailable macroblock counts as
    // coded for an intra macroblock and as not coded for an inter one.
    const uint32_t aFlags = m.A ? m.A->codedBlockFlags : (intra ? ~0u : 0u);
    const uint32_t bFlags = m.B ? m.B->codedBlockFlags : (intra ? ~0u : 0u);
    uint32_t cbf = 0;
    uint16_t lumaNz = 0;
    int n;
    res.lumaArrays = mb.transform8x8 ? 2 : 1;

    auto lumaInc = [&](int r) {
        int a = (r & 3) ? (cbf >> (r - 1)) & 1 : (aFlags >> (r + 3)) & 1;
        int b = (r >= 4) ? (cbf >> (r - 4)) & 1 : (bFlags >> (r + 12)) & 1;
        return int(a + 2 * b);
    };

    if (mb.kind == MbKind::I16x16) {
        res.lumaDc.fill(0);
        int inc = int(((aFlags >> 16) & 1) + 2 * ((bFlags >> 16) & 1));
        if (e.decision(ctx[ctxCodedBlockFlag + cbfCatOffset[0] + inc])) {
            cbf |= 1u << 16;
            if (decodeBlock<0>(e, ctx, res.lumaDc.data(), zigzag4x4) < 0)
                return false;
        }
        if (cbpL) {
            for (int k = 0; k < 16; ++k) {
                int r = blk4x4ToRaster[size_t(k)];
                if (e.decision(ctx[ctxCodedBlockFlag + cbfCatOffset[1] + lumaInc(r)])) {
                    cbf |= 1u << r;
                    if ((n = decodeBlock<1>(e, ctx, res.luma4x4[size_t(r)].data(), zigzag4x4 + 1))
                        < 0)
                        return false;
                    mb.totalCoeff[size_t(r)] = uint8_t(n);
                    lumaNz = uint16_t(lumaNz | (1u << r));
                }
            }
        }
    } else if (!mb.transform8x8) {
        for (int b8 = 0; b8 < 4; ++b8) {
            if (!((cbpL >> b8) & 1))
                continue;
            for (int k = 0; k < 4; ++k) {
                int r = blk4x4ToRaster[size_t(b8 * 4 + k)];
                if (e.decision(ctx[ctxCodedBlockFlag + cbfCatOffset[2] + lumaInc(r)])) {
                    cbf |= 1u << r;
                    if ((n = decodeBlock<2>(e, ctx, res.luma4x4[size_t(r)].data(), zigzag4x4)) < 0)
                        return false;
                    mb.totalCoeff[size_t(r)] = uint8_t(n);
                    lumaNz = uint16_t(lumaNz | (1u << r));
                }
            }
        }
    } else {
        // 8x8 blocks: coded_block_flag is not coded for 4:2:0 and is inferred to be 1.
        for (int b8 = 0; b8 < 4; ++b8) {
            if (!((cbpL >> b8) & 1))
                continue;
            uint32_t mask = mask8x8(b8);
            cbf |= mask;
            if ((n = decodeBlock<5>(e, ctx, res.luma8x8[size_t(b8)].data(), zigzag8x8.v)) < 0)
                return false;
            int r0 = (b8 >> 1) * 8 + (b8 & 1) * 2;
            for (int d : {0, 1, 4, 5})
                mb.totalCoeff[size_t(r0 + d)] = uint8_t(n);
            if (n)
                lumaNz = uint16_t(lumaNz | mask);
        }
    }

    if (cbpC) {
        for (int c = 0; c < 2; ++c) {
            int bit = 17 + c;
            int inc = int(((aFlags >> bit) & 1) + 2 * ((bFlags >> bit) & 1));
            if (e.decision(ctx[ctxCodedBlockFlag + cbfCatOffset[3] + inc])) {
                cbf |= 1u << bit;
                if ((n = decodeBlock<3>(e, ctx, res.chromaDc[size_t(c)].data(), identity4)) < 0)
                    return false;
                if (n)
                    res.chromaDcNonZero = uint8_t(res.chromaDcNonZero | (1u << c));
            }
        }
    }
    if (cbpC == 2) {
        for (int c = 0; c < 2; ++c) {
            int base = 19 + c * 4;
            for (int b = 0; b < 4; ++b) {
                int a = (b & 1) ? (cbf >> (base + b - 1)) & 1 : (aFlags >> (base + b + 1)) & 1;
                int bb = (b & 2) ? (cbf >> (base + b - 2)) & 1 : (bFlags >> (base + b + 2)) & 1;
                if (e.decision(ctx[ctxCodedBlockFlag + cbfCatOffset[4] + a + 2 * bb])) {
                    cbf |= 1u << (base + b);
                    if ((n = decodeBlock<4>(e, ctx, res.chromaAc[size_t(c)][size_t(b)].data(),
                                            zigzag4x4 + 1))
                        < 0)
                        return false;
                    mb.totalCoeffChroma[size_t(c)][size_t(b)] = uint8_t(n);
                    res.chromaAcNonZero = uint8_t(res.chromaAcNonZero | (1u << (c * 4 + b)));
                }
            }
        }
    }
    mb.codedBlockFlags = cbf;
    res.lumaNonZero = lumaNz;
    engine = e;
    return true;
}

} // namespace cabac
} // namespace h264
