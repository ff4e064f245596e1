/*
 * Reads slice data coded with Exp-Golomb codes and variable-length tables, filling one
 * macroblock's record and residual per parse() call. One bit reader serves every step, so elements
 * have to be read exactly in stream order: type, prediction, coded block pattern, QP delta, then
 * residual. The coefficient counts stored in the record select the code tables for later blocks,
 * in this macroblock and in its right and lower neighbours, so a wrong count derails everything
 * after it. A failed step returns false up to parse(), which then also marks the slice as ended.
 */
#include "entropy/cavlc/CavlcParser.h"

#include "entropy/Parsers.h"
#include "macroblock/MbTypes.h"

#include <algorithm>
#include <cstdlib>

namespace h264 {

std::unique_ptr<MbParser> makeCavlcParser(const SliceContext& sc, const uint8_t* rbsp, size_t size)
{
    return std::make_unique<cavlc::CavlcParser>(sc, rbsp, size);
}

namespace cavlc {

namespace {

// Coefficient index k of the four 4x4 blocks that make up an 8x8 block under CAVLC
// (7.3.5.3.1: lumaLevel8x8[4 * k + i4x4]) -> raster position in the 8x8 block.
struct Scan8x8 {
    uint8_t pos[4][16];
    Scan8x8()
    {
        // Block b takes every fourth coefficient of the 8x8 zigzag starting at b: b = 1, k = 2
        // gives zigzag8x8[9]. The four lists are thus interleaved in frequency and are not the
        // four quadrants of the block.
        for (int b = 0; b < 4; ++b)
            for (int k = 0; k < 16; ++k)
                pos[b][k] = zigzag8x8[4 * k + b];
    }
};

const Scan8x8& scan8x8()
{
    // A function-local static is built on the first call, and C++ makes that initialisation
    // thread-safe.
    static const Scan8x8 s;
    return s;
}

// levelCode of the level_prefix / level_suffix pairs that fit in 8 bits with level_prefix
// below 14, per suffixLength (9.2.2.1), so that most levels take one look-up.
struct LevelTable {
    struct Entry {
        // Total bits used: the prefix zeros, the 1 that ends them, and the suffix.
        uint8_t len = 0; // 0: not in the table
        int16_t levelCode = 0;
    };
    // Indexed by suffixLength (0 to 6), then by the next 8 bits of the stream.
    Entry e[7][256];
    LevelTable()
    {
        for (int sl = 0; sl < 7; ++sl) {
            for (int b = 0; b < 256; ++b) {
                // __builtin_clz works on 32 bits, hence the 24, and is undefined for 0. A zero
                // byte gets prefix 8, which the test below rejects.
                int prefix = b ? __builtin_clz(unsigned(b)) - 24 : 8;
                int len = prefix + 1 + sl;
                if (prefix >= 8 || len > 8)
                    continue;
                // Example: sl = 2, b = 00110101 has prefix 2 and len 5, so the suffix is 10 binary
                // and levelCode is (2 << 2) + 2 = 10. The bits behind the code don't matter, so
                // every byte starting with 00110 gets the same entry.
                int suffix = (b >> (8 - len)) & ((1 << sl) - 1);
                e[sl][b] = {uint8_t(len), int16_t((prefix << sl) + suffix)};
            }
        }
    }
};

const LevelTable& levelTable()
{
    static const LevelTable t;
    return t;
}

constexpr uint8_t kChromaDcScan[4] = {0, 1, 2, 3}; // c0 c1 / c2 c3 in coding order

// Raster 4x4 blocks covered by each macroblock partition (16x16, 16x8, 8x16), and 8x8 blocks.
constexpr uint16_t kPart4x4[3][2] = {{0xFFFF, 0}, {0x00FF, 0xFF00}, {0x3333, 0xCCCC}};
// Rows follow the numeric values of PartShape, which index both tables directly. Bit i stands for
// 8x8 block i: 0x5 is blocks 0 and 2, the left 8x16 half.
constexpr uint8_t kPart8x8[3][2] = {{0xF, 0}, {0x3, 0xC}, {0x5, 0xA}};
// Raster offsets (from the 8x8's top-left 4x4) of each sub-macroblock partition's 4x4 blocks.
constexpr uint8_t kSub4x4[4][4] = {
    {0x33, 0, 0, 0}, {0x03, 0x30, 0, 0}, {0x11, 0x22, 0, 0}, {0x01, 0x02, 0x10, 0x20}};

// A mask over the 4x4 blocks of one 8x8 (raster offsets 0, 1, 4, 5 from its top-left 4x4)
// -> mask over the macroblock's 16 raster blocks.
inline uint16_t subMaskToMb(uint8_t sub, int i8x8)
{
    // Example: i8x8 = 3 shifts by 8 + 2 = 10, so the full mask 0x33 becomes 0xCC00, raster blocks
    // 10, 11, 14 and 15.
    return uint16_t(unsigned(sub) << ((i8x8 >> 1) * 8 + (i8x8 & 1) * 2));
}

// Copies one vector difference to every 4x4 block in the mask, so the record has the same
// per-block layout whatever the partition shape.
inline void fillMvd(MbRecord& mb, int list, uint16_t mask, Mv v)
{
    for (int b = 0; b < 16; ++b)
        if (mask & (1u << b))
            mb.mvd[size_t(list)][size_t(b)] = v;
}

} // namespace

// The reader starts at the bit offset where the slice header ends, which need not be a byte
// boundary.
CavlcParser::CavlcParser(const SliceContext& sc, const uint8_t* rbsp, size_t size)
    : r_(rbsp, size, sc.sh->sliceDataBitOffset)
    , t_(tables())
{
    interSlice_ = sc.sh->sliceType == SliceP || sc.sh->sliceType == SliceB;
}

bool CavlcParser::parse(const SliceContext& sc, MbContext& m)
{
    // residualBlock() writes only the coefficients it finds, so the arrays have to be cleared for
    // each macroblock.
    m.res->clear();
    MbRecord& mb = *m.mb;
    int32_t sliceNum = sc.sliceNum;
    // The reset also zeroes the coefficient counts, which blocks without coded coefficients must
    // show when a later nC is derived from them.
    mb = MbRecord{};
    mb.sliceNum = sliceNum;

    // slice_data() (7.3.4): in P and B slices every coded macroblock is preceded by
    // mb_skip_run; the skipped macroblocks are handed out one per call.
    if (interSlice_ && !runRead_) {
        uint32_t run = r_.ue();
        runRead_ = true;
        // Macroblocks from this one to the end of the picture. A run equal to this is valid and
        // skips all the rest.
        uint32_t left = uint32_t(sc.widthMbs * sc.heightMbs - m.mbAddr);
        if (r_.damaged() || run > left) {
            end_ = true;
            return false;
        }
        pendingSkips_ = run;
    }
    // With a run of 3, three calls each return a skipped macroblock. runRead_ stays true
    // meanwhile, so the fourth call goes on to the coded macroblock without reading another run.
    if (pendingSkips_ > 0) {
        --pendingSkips_;
        bool ok = parseSkipped(sc, m);
        // The slice may end right after a run, but that can be asked only once the last skipped
        // macroblock has been handed out.
        end_ = pendingSkips_ == 0 && !r_.moreRbspData();
        return ok;
    }
    // A coded macroblock uses up the run before it, so the next call has to read a new one.
    runRead_ = false;
    bool ok = parseLayer(sc, m) && !r_.damaged();
    end_ = !ok || !r_.moreRbspData();
    return ok;
}

// Consumes no bits: the run already stood for this macroblock. A P skip is one 16x16 list 0
// partition, while a B skip marks all four 8x8 blocks as direct.
bool CavlcParser::parseSkipped(const SliceContext& sc, MbContext& m)
{
    MbRecord& mb = *m.mb;
    if (sc.sh->sliceType == SliceP) {
        mb.kind = MbKind::PSkip;
        mb.partShape = PartShape::P16x16;
        mb.partPred = {PredL0, 0, 0, 0};
    } else {
        mb.kind = MbKind::BSkip;
        mb.partShape = PartShape::P8x8;
        mb.directMask = 0xF;
    }
    return true;
}

bool CavlcParser::parseLayer(const SliceContext& sc, MbContext& m)
{
    MbRecord& mb = *m.mb;
    const SliceType st = sc.sh->sliceType;
    const Pps& pps = *sc.pps;

    // mb_type (7.4.5): I macroblock types follow the P (5) or B (23) types in their slices.
    uint32_t mbType = r_.ue();
    bool ok;
    if (st == SliceI)
        ok = applyMbType(mb, SliceI, mbType);
    else if (st == SliceP)
        ok = mbType < 5 ? applyMbType(mb, SliceP, mbType) : applyMbType(mb, SliceI, mbType - 5);
    else if (st == SliceB)
        ok = mbType < 23 ? applyMbType(mb, SliceB, mbType) : applyMbType(mb, SliceI, mbType - 23);
    else
        ok = false;
    if (!ok)
        return false;

    // I_PCM carries raw samples right after mb_type, with no prediction, coded block pattern or QP
    // delta to read.
    if (mb.kind == MbKind::IPCM)
        return parsePcm(mb, *m.res);

    const bool intra = isIntra(mb.kind);
    // Decides whether transform_size_8x8_flag may follow for an inter macroblock, since an 8x8
    // transform must not straddle smaller partitions. A direct 8x8 block counts as split unless
    // direct8x8Inference is set.
    bool noSubMbPartSizeLessThan8x8 = true;
    if (!intra && mb.partShape == PartShape::P8x8 && mb.kind != MbKind::BDirect16x16) {
        if (!parseSubMbPred(sc, mb))
            return false;
        for (int i = 0; i < 4; ++i) {
            if (mb.directMask & (1u << i)) {
                if (!sc.sps->direct8x8Inference)
                    noSubMbPartSizeLessThan8x8 = false;
            } else if (mb.subShape[size_t(i)] != SubShape::S8x8) {
                noSubMbPartSizeLessThan8x8 = false;
            }
        }
    } else {
        // For intra the transform flag comes before the prediction modes, because it decides
        // whether 16 or 4 of them follow. For inter it comes after coded_block_pattern, further
        // down.
        if (mb.kind == MbKind::I4x4 && pps.transform8x8Mode && r_.flag()) {
            mb.kind = MbKind::I8x8;
            mb.transform8x8 = true;
        }
        // mb_pred() (7.3.5.1)
        if (mb.kind == MbKind::I4x4) {
            // Modes arrive in coding order but are stored by raster position.
            for (int blk = 0; blk < 16; ++blk) {
                int raster = blk4x4ToRaster[size_t(blk)];
                bool prev = r_.flag();
                mb.prevIntraPredFlag[size_t(raster)] = prev;
                mb.remIntraPredMode[size_t(raster)] = prev ? 0 : uint8_t(r_.u(3));
            }
        } else if (mb.kind == MbKind::I8x8) {
            for (int i = 0; i < 4; ++i) {
                bool prev = r_.flag();
                uint8_t rem = prev ? 0 : uint8_t(r_.u(3));
                // Each 8x8 mode is copied to its four 4x4 positions: i = 3 gives base 10 and fills
                // blocks 10, 11, 14 and 15.
                int base = (i >> 1) * 8 + (i & 1) * 2;
                for (int o : {0, 1, 4, 5}) {
                    mb.prevIntraPredFlag[size_t(base + o)] = prev;
                    mb.remIntraPredMode[size_t(base + o)] = rem;
                }
            }
        }
        if (intra) {
            uint32_t chroma = r_.ue();
            if (chroma > 3)
                return false;
            mb.intraChromaMode = uint8_t(chroma);
        } else if (mb.kind != MbKind::BDirect16x16) {
            if (!parseInterPred(sc, mb))
                return false;
        }
    }

    // An I16x16 macroblock has no coded_block_pattern element; its pattern is part of mb_type.
    if (mb.kind != MbKind::I16x16) {
        // coded_block_pattern me(v) (9.1.2, Table 9-4)
        uint32_t codeNum = r_.ue();
        // Checked before codeNum is used as an index. The same code maps to different patterns for
        // intra (column 0) and inter (column 1).
        if (codeNum > 47)
            return false;
        mb.cbp = codedBlockPattern[codeNum][intra ? 0 : 1];
        if ((mb.cbp & 15) && pps.transform8x8Mode && !intra && noSubMbPartSizeLessThan8x8
            && (mb.kind != MbKind::BDirect16x16 || sc.sps->direct8x8Inference))
            mb.transform8x8 = r_.flag();
    }

    // I16x16 always carries a QP delta and a luma DC block, even when its pattern is 0.
    if (mb.cbp || mb.kind == MbKind::I16x16) {
        int32_t dqp = r_.se();
        if (dqp < -26 || dqp > 25) // 7.4.5, 8-bit video
            return false;
        mb.mbQpDelta = int8_t(dqp);
        return parseResidual(m, mb, *m.res);
    }
    return true;
}

// mb_pred() of an inter macroblock with one or two partitions (7.3.5.1).
bool CavlcParser::parseInterPred(const SliceContext& sc, MbRecord& mb)
{
    const int shape = int(mb.partShape); // P16x16, P16x8 or P8x16
    const int nParts = numMbPart(mb.partShape);
    // All reference indices, list 0 then list 1, precede all vector differences in the stream,
    // hence two separate passes over the lists.
    for (int list = 0; list < 2; ++list) {
        const uint32_t cMax = sc.sh->numRefIdxActive[list] - 1;
        for (int p = 0; p < nParts; ++p) {
            // -1 marks a list this partition does not use.
            int8_t ref = -1;
            if (mb.partPred[size_t(p)] & (1u << list)) {
                // With a single active reference the index is not coded and is taken as 0.
                uint32_t v = cMax > 0 ? r_.te(cMax) : 0;
                if (v > cMax)
                    return false;
                ref = int8_t(v);
            }
            for (int b = 0; b < 4; ++b)
                if (kPart8x8[shape][p] & (1u << b))
                    mb.refIdx[size_t(list)][size_t(b)] = ref;
        }
    }
    for (int list = 0; list < 2; ++list) {
        for (int p = 0; p < nParts; ++p) {
            if (!(mb.partPred[size_t(p)] & (1u << list)))
                continue;
            int32_t x = r_.se();
            int32_t y = r_.se();
            if (std::abs(x) > 32767 || std::abs(y) > 32767)
                return false;
            fillMvd(mb, list, kPart4x4[shape][p], Mv{int16_t(x), int16_t(y)});
        }
    }
    return true;
}

// sub_mb_pred() (7.3.5.2)
bool CavlcParser::parseSubMbPred(const SliceContext& sc, MbRecord& mb)
{
    const SliceType st = sc.sh->sliceType;
    // All four sub-macroblock types come first, since they decide which indices and vectors
    // follow.
    for (int i = 0; i < 4; ++i)
        if (!applySubMbType(mb, st, i, r_.ue()))
            return false;
    const bool ref0 = st == SliceP && mb.mbTypeRaw == 4; // P_8x8ref0: every ref_idx_l0 is 0
    for (int list = 0; list < 2; ++list) {
        const uint32_t cMax = sc.sh->numRefIdxActive[list] - 1;
        for (int i = 0; i < 4; ++i) {
            int8_t ref = -1;
            // Direct blocks have neither reference indices nor vector differences in the stream;
            // they keep -1 here and are passed over in the vector loop.
            if (!(mb.directMask & (1u << i)) && (mb.subPred[size_t(i)] & (1u << list))) {
                uint32_t v = cMax > 0 && !ref0 ? r_.te(cMax) : 0;
                if (v > cMax)
                    return false;
                ref = int8_t(v);
            }
            mb.refIdx[size_t(list)][size_t(i)] = ref;
        }
    }
    for (int list = 0; list < 2; ++list) {
        for (int i = 0; i < 4; ++i) {
            if ((mb.directMask & (1u << i)) || !(mb.subPred[size_t(i)] & (1u << list)))
                continue;
            const int shape = int(mb.subShape[size_t(i)]);
            const int n = numSubMbPart(mb.subShape[size_t(i)]);
            for (int s = 0; s < n; ++s) {
                int32_t x = r_.se();
                int32_t y = r_.se();
                if (std::abs(x) > 32767 || std::abs(y) > 32767)
                    return false;
                // Example: shape 1, s = 1 in 8x8 block 1 gives 0x30 << 2 = 0xC0, raster blocks 6
                // and 7.
                fillMvd(mb, list, subMaskToMb(kSub4x4[shape][s], i), Mv{int16_t(x), int16_t(y)});
            }
        }
    }
    return true;
}

bool CavlcParser::parsePcm(MbRecord& mb, MbResidual& res)
{
    // The raw samples start on a byte boundary. Truncated data is not noticed here but by the
    // r_.damaged() test in parse().
    while (!r_.byteAligned())
        r_.skip(1); // pcm_alignment_zero_bit
    for (size_t i = 0; i < res.pcm.size(); ++i)
        res.pcm[i] = uint8_t(r_.u(8));
    // An I_PCM macroblock counts as 16 coefficients in every block for nC (9.2.1).
    mb.totalCoeff.fill(16);
    mb.totalCoeffChroma[0].fill(16);
    mb.totalCoeffChroma[1].fill(16);
    // Luma 15 and chroma 2: every block counts as coded.
    mb.cbp = 0x2F;
    return true;
}

// nC of a luma 4x4 block (9.2.1): from the TotalCoeff of the blocks to the left (A) and
// above (B) (6.4.11.4). Skipped neighbours hold 0 and I_PCM ones 16 in totalCoeff.
int CavlcParser::lumaNC(const MbContext& m, const MbRecord& mb, int raster) const
{
    const int x4 = raster & 3, y4 = raster >> 2;
    int nA = 0, nB = 0;
    bool a = true, b = true;
    // In the left macroblock the adjoining block is in the rightmost column of the same row, so
    // raster 4 looks at its block 7. Above, it is in the bottom row, so raster 1 looks at block
    // 13.
    if (x4)
        nA = mb.totalCoeff[size_t(raster - 1)];
    else if (m.A)
        nA = m.A->totalCoeff[size_t(raster + 3)];
    else
        a = false;
    if (y4)
        nB = mb.totalCoeff[size_t(raster - 4)];
    else if (m.B)
        nB = m.B->totalCoeff[size_t(raster + 12)];
    else
        b = false;
    // Two neighbours give the rounded-up mean, so 3 and 4 make 4. With one missing, its count is 0
    // and the sum is simply the other one; with both missing nC is 0.
    if (a && b)
        return (nA + nB + 1) >> 1;
    return nA + nB;
}

// Same rule as lumaNC(), on the 2x2 blocks of chroma component c. Cb and Cr keep separate counts.
int CavlcParser::chromaNC(const MbContext& m, const MbRecord& mb, int c, int raster) const
{
    const int x2 = raster & 1, y2 = raster >> 1;
    int nA = 0, nB = 0;
    bool a = true, b = true;
    if (x2)
        nA = mb.totalCoeffChroma[size_t(c)][size_t(raster - 1)];
    else if (m.A)
        nA = m.A->totalCoeffChroma[size_t(c)][size_t(raster + 1)];
    else
        a = false;
    if (y2)
        nB = mb.totalCoeffChroma[size_t(c)][size_t(raster - 2)];
    else if (m.B)
        nB = m.B->totalCoeffChroma[size_t(c)][size_t(raster + 2)];
    else
        b = false;
    if (a && b)
        return (nA + nB + 1) >> 1;
    return nA + nB;
}

// residual() (7.3.5.3) with residual_block_cavlc().
bool CavlcParser::parseResidual(const MbContext& m, MbRecord& mb, MbResidual& res)
{
    // The low four bits hold one flag per 8x8 luma block and the rest is the chroma mode: 0x2F
    // splits into 15 and 2.
    const unsigned cbpLuma = mb.cbp & 15u;
    const unsigned cbpChroma = mb.cbp >> 4;
    // 2 when the levels go to luma8x8, 1 when they go to luma4x4.
    res.lumaArrays = mb.transform8x8 ? 2 : 1;
    if (mb.kind == MbKind::I16x16) {
        // Intra16x16DCLevel takes nC from the neighbours of luma4x4BlkIdx 0.
        res.lumaDc.fill(0);
        // The DC count is only checked for failure and not stored, because totalCoeff holds the AC
        // counts for this macroblock type.
        if (residualBlock(lumaNC(m, mb, 0), 16, zigzag4x4, res.lumaDc.data()) < 0)
            return false;
        if (cbpLuma) {
            for (int blk = 0; blk < 16; ++blk) {
                const int raster = blk4x4ToRaster[size_t(blk)];
                // The DC coefficient was sent separately, so 15 remain and the scan starts at its
                // second entry.
                int tc = residualBlock(lumaNC(m, mb, raster), 15, zigzag4x4 + 1,
                                       res.luma4x4[size_t(raster)].data());
                if (tc < 0)
                    return false;
                // Has to be stored before the next block is read, as lumaNC() uses it for the
                // neighbours to the right and below.
                mb.totalCoeff[size_t(raster)] = uint8_t(tc);
                if (tc)
                    res.lumaNonZero = uint16_t(res.lumaNonZero | (1u << raster));
            }
        }
    } else if (!mb.transform8x8) {
        for (int i8x8 = 0; i8x8 < 4; ++i8x8) {
            if (!(cbpLuma & (1u << i8x8)))
                continue;
            for (int i4x4 = 0; i4x4 < 4; ++i4x4) {
                const int raster = blk4x4ToRaster[size_t(i8x8 * 4 + i4x4)];
                int tc = residualBlock(lumaNC(m, mb, raster), 16, zigzag4x4,
                                       res.luma4x4[size_t(raster)].data());
                if (tc < 0)
                    return false;
                mb.totalCoeff[size_t(raster)] = uint8_t(tc);
                if (tc)
                    res.lumaNonZero = uint16_t(res.lumaNonZero | (1u << raster));
            }
        }
    } else {
        // 8x8 transform: four interleaved 4x4 coefficient lists per 8x8 block, each with its
        // own coeff_token and TotalCoeff (7.3.5.3.1).
        const Scan8x8& scan = scan8x8();
        for (int i8x8 = 0; i8x8 < 4; ++i8x8) {
            if (!(cbpLuma & (1u << i8x8)))
                continue;
            int any = 0;
            for (int i4x4 = 0; i4x4 < 4; ++i4x4) {
                const int raster = blk4x4ToRaster[size_t(i8x8 * 4 + i4x4)];
                // The four calls fill the same 8x8 array, and their scans share no position, so
                // none overwrites another.
                int tc = residualBlock(lumaNC(m, mb, raster), 16, scan.pos[i4x4],
                                       res.luma8x8[size_t(i8x8)].data());
                if (tc < 0)
                    return false;
                mb.totalCoeff[size_t(raster)] = uint8_t(tc);
                any |= tc;
            }
            // One non-empty list makes the whole 8x8 block non-zero: i8x8 = 2 sets 0x33 << 8 =
            // 0x3300, blocks 8, 9, 12 and 13.
            if (any)
                res.lumaNonZero = uint16_t(res.lumaNonZero
                                           | (0x33u << ((i8x8 & 1) * 2 + (i8x8 >> 1) * 8)));
        }
    }

    // Chroma mode 1 means DC only and 2 means DC and AC, so both read the DC blocks. Both
    // components' DC comes before any AC.
    if (cbpChroma & 3) {
        for (int c = 0; c < 2; ++c) {
            // nC of -1 selects the chroma DC token table.
            int tc = residualBlock(-1, 4, kChromaDcScan, res.chromaDc[size_t(c)].data());
            if (tc < 0)
                return false;
            if (tc)
                res.chromaDcNonZero = uint8_t(res.chromaDcNonZero | (1u << c));
        }
    }
    if (cbpChroma & 2) {
        for (int c = 0; c < 2; ++c) {
            for (int b = 0; b < 4; ++b) {
                int tc = residualBlock(chromaNC(m, mb, c, b), 15, zigzag4x4 + 1,
                                       res.chromaAc[size_t(c)][size_t(b)].data());
                if (tc < 0)
                    return false;
                mb.totalCoeffChroma[size_t(c)][size_t(b)] = uint8_t(tc);
                // Bits 0 to 3 belong to the first component and 4 to 7 to the second.
                if (tc)
                    res.chromaAcNonZero = uint8_t(res.chromaAcNonZero | (1u << (c * 4 + b)));
            }
        }
    }
    return true;
}

// residual_block_cavlc() (7.3.5.3.2) and the parsing process of 9.2. The block is read from
// a local 64-bit window that is refilled only when the next element might not fit in it.
int CavlcParser::residualBlock(int nC, int maxNumCoeff, const uint8_t* scan, int16_t* dst)
{
    // Returns the number of coefficients or -1 on a bad code. Only non-zero positions of dst are
    // written, so the caller must pass it zeroed.
    uint64_t buf = r_.peek(); // 57 valid bits at least
    unsigned used = 0;
    // Must run before reading n more bits. With used = 40 and n = 26 the sum exceeds 57, so the
    // window restarts at the current bit and used becomes 0. Values shifted out of buf earlier are
    // then stale.
    auto ensure = [&](unsigned n) {
        if (used + n > 57) {
            r_.skip(used);
            buf = r_.peek();
            used = 0;
        }
    };

    // coeff_token (9.2.1, Table 9-5)
    int totalCoeff, trailingOnes;
    if (nC >= 8) {
        // 6-bit fixed-length code: TotalCoeff - 1 in the upper four bits, TrailingOnes in the
        // lower two; 000011 is TotalCoeff 0.
        unsigned v = unsigned(buf >> 58);
        used = 6;
        if (v == 3) {
            r_.skip(used);
            return 0;
        }
        // Example: 000101 gives TotalCoeff 2 and TrailingOnes 1. The pattern 000011 is free to
        // mean zero because one coefficient cannot have three trailing ones; other such pairs are
        // refused below.
        totalCoeff = int(v >> 2) + 1;
        trailingOnes = int(v & 3);
        if (trailingOnes > totalCoeff)
            return -1;
    } else {
        // Tables 0, 1 and 2 serve nC 0 to 1, 2 to 3 and 4 to 7.
        const VlcTable& tab = nC < 0 ? t_.coeffTokenChromaDc
                                     : t_.coeffToken[nC < 2   ? 0
                                                     : nC < 4 ? 1
                                                              : 2];
        VlcEntry e = tab.lookup(buf);
        if (!e.len)
            return -1;
        used = e.len;
        totalCoeff = e.a;
        trailingOnes = e.b;
        if (totalCoeff == 0) {
            r_.skip(used);
            return 0;
        }
    }
    // Blocks of 15 share the token tables of blocks of 16, so a token may announce more
    // coefficients than fit.
    if (totalCoeff > maxNumCoeff)
        return -1;

    // Levels (9.2.2), highest frequency first; trailing_ones_sign_flag fit behind the token.
    int level[16];
    int i = 0;
    // The test also avoids a shift by 64, which is undefined. The first sign bit belongs to the
    // highest frequency, and a 1 means -1.
    if (trailingOnes) {
        uint32_t signs = uint32_t((buf << used) >> (64 - trailingOnes));
        used += unsigned(trailingOnes);
        for (; i < trailingOnes; ++i)
            level[i] = 1 - 2 * int((signs >> (trailingOnes - 1 - i)) & 1);
    }
    int suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
    // With fewer than three trailing ones the next level cannot be +1 or -1, or it would have been
    // counted among them. Codes 0 and 1 are therefore reused: code 0 becomes 2, which is level 2.
    int64_t firstBonus = trailingOnes < 3
                             ? 2
                             : 0; // levelCode += 2 for the first level when TrailingOnes < 3
    const LevelTable& lt = levelTable();
    for (; i < totalCoeff; ++i) {
        // Enough for the longest accepted prefix, 25 zeros and the closing 1; the suffix gets its
        // own check.
        ensure(26);
        const uint64_t head = buf << used;
        int64_t levelCode;
        const LevelTable::Entry fast = lt.e[suffixLength][head >> 56];
        if (fast.len) {
            used += fast.len;
            levelCode = fast.levelCode;
        } else {
            // level_prefix (9.2.2.1): leading zero bits before a 1.
            const int levelPrefix = __builtin_clzll(head | 1);
            if (levelPrefix > 25) // no 8-bit level needs a longer escape
                return -1;
            used += unsigned(levelPrefix + 1);
            levelCode = int64_t(std::min(15, levelPrefix)) << suffixLength;
            const int levelSuffixSize = levelPrefix == 14 && suffixLength == 0 ? 4
                                        : levelPrefix >= 15                    ? levelPrefix - 3
                                                                               : suffixLength;
            if (levelSuffixSize > 0) {
                // This may reset used and reload buf, so the suffix is taken from buf again and
                // not from head.
                ensure(unsigned(levelSuffixSize));
                levelCode += int64_t((buf << used) >> (64 - levelSuffixSize));
                used += unsigned(levelSuffixSize);
            }
            // Keeps the code ranges adjoining at suffixLength 0: prefix 14 with its 4-bit suffix
            // covers 14 to 29, and prefix 15 starts at 15 + 15 = 30.
            if (levelPrefix >= 15 && suffixLength == 0)
                levelCode += 15;
            // Each longer escape starts where the previous one stopped. At suffixLength 1, prefix
            // 15 covers 30 to 4125, and prefix 16 adds 8192 - 4096 and starts at 4126.
            if (levelPrefix >= 16)
                levelCode += (int64_t(1) << (levelPrefix - 3)) - 4096;
        }
        levelCode += firstBonus;
        firstBonus = 0;
        // levelVal: (levelCode + 2) >> 1 for even levelCode, (-levelCode - 1) >> 1 for odd.
        const int64_t sign = -(levelCode & 1);
        // Branch-free sign: code 4 gives 3, and code 5 also gives 3 but is negated to -3.
        const int64_t v64 = (((levelCode + 2) >> 1) ^ sign) - sign;
        if (v64 > 32767 || v64 < -32768)
            return -1;
        const int v = int(v64);
        level[i] = v;
        // The step from 0 to 1 has to come first, as the next line shifts by suffixLength - 1. A
        // first level of 4 at length 0 goes to 1 and then, since 4 > 3, to 2. The length stops at
        // 6, the last LevelTable row.
        suffixLength += suffixLength == 0;
        suffixLength += (std::abs(v) > (3 << (suffixLength - 1))) & (suffixLength < 6);
    }

    // total_zeros (9.2.3, Tables 9-7, 9-8, 9-9a)
    int zerosLeft = 0;
    // A full block has no room for zeros, so total_zeros is not sent.
    if (totalCoeff < maxNumCoeff) {
        ensure(16);
        const VlcTable& tz = maxNumCoeff == 4 ? t_.totalZerosChromaDc[totalCoeff - 1]
                                              : t_.totalZeros[totalCoeff - 1];
        VlcEntry e = tz.lookup(buf << used);
        if (!e.len)
            return -1;
        used += e.len;
        zerosLeft = e.a;
        // Blocks of 15 use the tables made for 16, so the value may be too large and would place a
        // level past the end of the scan.
        if (zerosLeft > maxNumCoeff - totalCoeff)
            return -1;
    }

    // run_before (9.2.3, Table 9-10), placing each level from the highest position down.
    int coeffNum = zerosLeft + totalCoeff - 1;
    // Example: three levels and two zeros start at position 4; runs of 1 and 1 put the next levels
    // at 2 and 0.
    for (i = 0; i < totalCoeff - 1; ++i) {
        dst[scan[coeffNum]] = int16_t(level[i]);
        int run = 0;
        if (zerosLeft > 0) {
            ensure(11);
            // All zerosLeft values above 6 share one table. Refusing a run larger than zerosLeft
            // keeps coeffNum from going below 0.
            VlcEntry e = t_.runBefore[std::min(zerosLeft, 7) - 1].lookup(buf << used);
            if (!e.len || e.a > zerosLeft)
                return -1;
            used += e.len;
            run = e.a;
            zerosLeft -= run;
        }
        coeffNum -= run + 1;
    }
    // The last level has no run_before: any zeros still left lie below it.
    dst[scan[coeffNum]] = int16_t(level[totalCoeff - 1]);
    r_.skip(used);
    return totalCoeff;
}

} // namespace cavlc
} // namespace h264
