#include "inter/Inter.h"

#include "common/Error.h"
#include "inter/Mc.h"
#include "inter/McDsp.h"
#include "inter/MotionPred.h"
#include "macroblock/MbTypes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace h264 {

namespace {

// 8x8 block (raster) holding the raster 4x4 block k.
inline int blk8Of(int k) { return ((k >> 3) << 1) | ((k & 3) >> 1); }

// Mask of the raster 4x4 blocks of a rectangle in 4x4 units.
inline uint16_t blockMask(int x4, int y4, int w4, int h4)
{
    const unsigned row = ((1u << w4) - 1) << x4;
    const unsigned rows = ((1u << (4 * h4)) - 1) & 0x1111u; // bit 0 of each row of the rectangle
    return uint16_t((row * rows) << (4 * y4));
}

// The four raster 4x4 blocks of each 8x8 block.
constexpr uint16_t kBlocksOf8x8[4] = {0x0033, 0x00cc, 0x3300, 0xcc00};

struct MotionState {
    const SliceContext& sc;
    MbContext& m;
    MbRecord& mb;
    uint16_t decoded = 0; // 4x4 blocks of this macroblock whose motion is final (decoding order)
};

// The 4x4 block covering luma location (x, y) relative to the macroblock, with partitions
// of this macroblock not yet decoded counted as unavailable (6.4.11.7).
inline BlockRef blockAt(const MotionState& s, int x, int y)
{
    const BlockRef r = lumaNeighbour(s.m, x, y);
    if (r.mb == &s.mb && !(s.decoded & (1u << r.blk)))
        return {};
    return r;
}

// 8.4.1.3.2: the motion data of list `list` of a neighbouring block.
inline MvNeighbour motionOf(BlockRef r, int list)
{
    MvNeighbour n;
    if (!r.mb)
        return n;
    n.available = true;
    if (isIntra(r.mb->kind))
        return n;
    const int ref = r.mb->refIdx[size_t(list)][size_t(blk8Of(r.blk))];
    if (ref < 0)
        return n;
    n.refIdx = ref;
    n.mv = r.mb->mv[size_t(list)][size_t(r.blk)];
    return n;
}

// Blocks A, B and C (D when C is unavailable) of a partition at (x, y) with predPartWidth w (6.4.11.7).
struct AbcBlocks {
    BlockRef a, b, c;
};

inline AbcBlocks blocksABC(const MotionState& s, int x, int y, int w)
{
    if (x == 0 && y == 0 && w == 16) {
        // A 16-wide partition at the top-left: all four lie in the neighbouring macroblocks.
        const MbContext& m = s.m;
        return {m.A ? BlockRef{m.A, 3} : BlockRef{}, m.B ? BlockRef{m.B, 12} : BlockRef{},
                m.C   ? BlockRef{m.C, 12}
                : m.D ? BlockRef{m.D, 15}
                      : BlockRef{}};
    }
    AbcBlocks n{blockAt(s, x - 1, y), blockAt(s, x, y - 1), blockAt(s, x + w, y - 1)};
    if (!n.c.mb)
        n.c = blockAt(s, x - 1, y - 1);
    return n;
}

// Partitions are 16, 8 or 4 samples wide and high.
void fillMv(MbRecord& mb, int list, int x, int y, int w, int h, Mv mv)
{
    Mv* row = &mb.mv[size_t(list)][size_t((y >> 2) * 4 + (x >> 2))];
    for (int r = 0; r < h >> 2; ++r, row += 4) {
        row[0] = mv;
        if (w >= 8)
            row[1] = mv;
        if (w == 16)
            row[2] = row[3] = mv;
    }
}

void fillRef(MbRecord& mb, int list, int x, int y, int w, int h, int ref)
{
    int8_t* refs = mb.refIdx[size_t(list)].data();
    const int b8 = (y >> 3) * 2 + (x >> 3);
    refs[b8] = int8_t(ref);
    if (w == 16)
        refs[b8 + 1] = int8_t(ref);
    if (h == 16) {
        refs[b8 + 2] = int8_t(ref);
        if (w == 16)
            refs[b8 + 3] = int8_t(ref);
    }
}

[[noreturn, gnu::noinline, gnu::cold]] void badRef(const SliceContext& sc, int list, int ref)
{
    if (ref < 0 || ref >= sc.numRef[size_t(list)] || !sc.refList[size_t(list)][size_t(ref)])
        throw CorruptData("A reference index points past the reference picture list.");
    throw CorruptData("A reference picture has another size than the current picture.");
}

// Inlined: every inter macroblock checks one to three references.
inline int checkedRef(const SliceContext& sc, int list, int ref)
{
    const Picture* p = unsigned(ref) < unsigned(sc.numRef[size_t(list)])
                           ? sc.refList[size_t(list)][size_t(ref)]
                           : nullptr;
    // Sample prediction reads the reference as a picture of the current size.
    if (!p || p->luma.width != sc.cur->luma.width || p->luma.height != sc.cur->luma.height
        || !p->luma.origin) [[unlikely]]
        badRef(sc, list, ref);
    return ref;
}

// A partition with coded reference indices and motion vector differences (8.4.1.3, 8-174, 8-175).
// A template so that the neighbour positions, masks and fills fold for each partition size.
template <int w, int h>
void codedPartition(MotionState& s, int x, int y, int pred, MvpShape shape, bool forceRef0)
{
    const AbcBlocks blocks = blocksABC(s, x, y, w);
    for (int list = 0; list < 2; ++list) {
        if (!(pred & (1 << list))) {
            fillRef(s.mb, list, x, y, w, h, -1);
            fillMv(s.mb, list, x, y, w, h, Mv{});
            continue;
        }
        const int ref = checkedRef(
            s.sc, list, forceRef0 ? 0 : s.mb.refIdx[size_t(list)][size_t((y >> 3) * 2 + (x >> 3))]);
        const Mv mvp = predictMv(motionOf(blocks.a, list), motionOf(blocks.b, list),
                                 motionOf(blocks.c, list), ref, shape);
        const Mv d = s.mb.mvd[size_t(list)][size_t((y >> 2) * 4 + (x >> 2))];
        fillRef(s.mb, list, x, y, w, h, ref);
        fillMv(s.mb, list, x, y, w, h, Mv{int16_t(mvp.x + d.x), int16_t(mvp.y + d.y)});
    }
    s.decoded = uint16_t(s.decoded | blockMask(x >> 2, y >> 2, w >> 2, h >> 2));
}

// 8.4.1.1
void pSkip(MotionState& s)
{
    checkedRef(s.sc, 0, 0);
    const AbcBlocks blocks = blocksABC(s, 0, 0, 16);
    const MvNeighbour a = motionOf(blocks.a, 0);
    const MvNeighbour b = motionOf(blocks.b, 0);
    Mv mv;
    const bool zero = !a.available || !b.available || (a.refIdx == 0 && a.mv == Mv{})
                      || (b.refIdx == 0 && b.mv == Mv{});
    if (!zero)
        mv = predictMv(a, b, motionOf(blocks.c, 0), 0, MvpShape::Median);
    s.mb.refIdx[0] = {0, 0, 0, 0};
    s.mb.refIdx[1] = {-1, -1, -1, -1};
    s.mb.mv[0].fill(mv);
    s.mb.mv[1].fill(Mv{});
    s.mb.partShape = PartShape::P16x16;
    s.mb.partPred = {PredL0, 0, 0, 0};
}

// The colocated 4x4 block of 8.4.1.2.1 (frames only): its vector, reference index and the
// identity of the picture that index referred to; refIdx -1 for intra.
struct Colocated {
    int refIdx = -1;
    Mv mv;
    int32_t picId = -1;
};

// The colocated macroblock, looked up once per macroblock: null when intra (or unusable).
using ColocatedMb = const MbMotion*;

ColocatedMb colocatedMb(const SliceContext& sc, const MbContext& m)
{
    const Picture& col = *sc.refList[1][0];
    if (col.widthMbs != sc.widthMbs || col.heightMbs != sc.heightMbs
        || size_t(m.mbAddr) >= col.motion.size())
        return nullptr;
    const MbMotion& cm = col.motion[size_t(m.mbAddr)];
    return cm.intra ? nullptr : &cm;
}

// The colocated 4x4 block `blk` (raster); under direct_8x8_inference the corner block of
// 8x8 block b8, whose vector the record keeps beside the reference indices.
Colocated colocated(ColocatedMb cm, int blk, int b8, bool inference)
{
    Colocated c;
    if (!cm)
        return c;
    const int list = cm->refIdx[0][b8] >= 0 ? 0 : 1;
    if (cm->refIdx[list][b8] < 0)
        return c;
    c.refIdx = cm->refIdx[list][b8];
    c.picId = cm->refPicId[list][b8];
    c.mv = inference ? cm->colMv[b8] : cm->mv[list][blk];
    return c;
}

// Direct prediction state of one macroblock: in spatial mode (8.4.1.2.2) the reference indices
// and predictors are the same for every direct block, so they are derived once; the colocated
// macroblock is looked up once for both modes.
struct DirectState {
    bool ready = false; // ref, vec and needCol derived (spatial)
    int ref[2] = {-1, -1};
    Mv vec[2]; // the vector of a block that colZeroFlag leaves alone (zero when directZeroPrediction or unused)
    bool needCol
        = false; // colZeroFlag can zero a vector: a refIdx is 0 and RefPicList1[0] is short-term
    bool haveCol = false;
    ColocatedMb col = nullptr;
};

void prepareSpatial(MotionState& s, DirectState& d)
{
    MvNeighbour n[2][3];
    const AbcBlocks blocks = blocksABC(s, 0, 0, 16);
    for (int list = 0; list < 2; ++list) {
        n[list][0] = motionOf(blocks.a, list);
        n[list][1] = motionOf(blocks.b, list);
        n[list][2] = motionOf(blocks.c, list);
        d.ref[list] = minPositive(n[list][0].refIdx,
                                  minPositive(n[list][1].refIdx, n[list][2].refIdx));
    }
    if (d.ref[0] < 0 && d.ref[1] < 0) {
        // directZeroPredictionFlag: both lists, refIdx 0, zero vectors whatever the colocated says
        d.ref[0] = d.ref[1] = 0;
    } else {
        for (int list = 0; list < 2; ++list)
            if (d.ref[list] >= 0)
                d.vec[list] = predictMv(n[list][0], n[list][1], n[list][2], d.ref[list],
                                        MvpShape::Median);
        d.needCol = (d.ref[0] == 0 || d.ref[1] == 0) && !s.sc.refIsLongTerm[1][0];
    }
    for (int list = 0; list < 2; ++list)
        if (d.ref[list] >= 0)
            checkedRef(s.sc, list, d.ref[list]);
    checkedRef(s.sc, 1, 0); // the colocated picture
    d.ready = true;
}

// colZeroFlag (8.4.1.2.2) of a colocated block: refIdxCol 0 and both vector components in -1..1.
inline bool colZero(const Colocated& c)
{
    return c.refIdx == 0 && unsigned(c.mv.x + 1) <= 2 && unsigned(c.mv.y + 1) <= 2;
}

void spatialDirect8x8(MotionState& s, DirectState& d, int b8)
{
    if (!d.ready)
        prepareSpatial(s, d);
    // colZeroFlag per 4x4 block of the 8x8 (bit 0, 1: top row, 2, 3: bottom row).
    unsigned still = 0;
    const int k0 = (b8 >> 1) * 8 + (b8 & 1) * 2;
    if (d.needCol) {
        if (!d.haveCol) {
            d.col = colocatedMb(s.sc, s.m);
            d.haveCol = true;
        }
        if (s.sc.sps->direct8x8Inference) {
            still = colZero(colocated(d.col, 0, b8, true)) ? 0xf : 0;
        } else {
            static constexpr int offsets[4] = {0, 1, 4, 5};
            for (int k4 = 0; k4 < 4; ++k4)
                still |= colZero(colocated(d.col, k0 + offsets[k4], b8, false)) ? 1u << k4 : 0;
        }
    }
    for (int list = 0; list < 2; ++list) {
        const Mv v = d.vec[list];
        const unsigned zeroed = d.ref[list] == 0 ? still : 0;
        Mv* mv = &s.mb.mv[size_t(list)][size_t(k0)];
        mv[0] = zeroed & 1 ? Mv{} : v;
        mv[1] = zeroed & 2 ? Mv{} : v;
        mv[4] = zeroed & 4 ? Mv{} : v;
        mv[5] = zeroed & 8 ? Mv{} : v;
        s.mb.refIdx[size_t(list)][size_t(b8)] = int8_t(d.ref[list]);
    }
    s.mb.subPred[size_t(b8)] = uint8_t((d.ref[0] >= 0 ? PredL0 : 0) | (d.ref[1] >= 0 ? PredL1 : 0));
}

// B_Skip and B_Direct_16x16 in spatial mode under direct_8x8_inference, the common case: the
// four 8x8 blocks share the reference indices and predictors, only colZeroFlag tells them apart.
void spatialDirectMb(MotionState& s, DirectState& d)
{
    prepareSpatial(s, d);
    unsigned still = 0; // bit b8: colZeroFlag of the 8x8 block's corner
    if (d.needCol) {
        d.col = colocatedMb(s.sc, s.m);
        for (int b8 = 0; b8 < 4; ++b8)
            still |= colZero(colocated(d.col, 0, b8, true)) ? 1u << b8 : 0;
    }
    for (int list = 0; list < 2; ++list) {
        std::array<Mv, 16>& mv = s.mb.mv[size_t(list)];
        const unsigned zeroed = d.ref[list] == 0 ? still : 0;
        mv.fill(zeroed == 0xF ? Mv{} : d.vec[list]); // a still background zeroes all four
        if (zeroed != 0 && zeroed != 0xF) {
            for (int b8 = 0; b8 < 4; ++b8)
                if (zeroed & (1u << b8)) {
                    const int k0 = (b8 >> 1) * 8 + (b8 & 1) * 2;
                    mv[size_t(k0)] = mv[size_t(k0 + 1)] = mv[size_t(k0 + 4)] = mv[size_t(k0 + 5)]
                        = Mv{};
                }
        }
        s.mb.refIdx[size_t(list)].fill(int8_t(d.ref[list]));
    }
    s.mb.subPred.fill(uint8_t((d.ref[0] >= 0 ? PredL0 : 0) | (d.ref[1] >= 0 ? PredL1 : 0)));
    s.mb.subShape.fill(SubShape::S8x8);
    s.decoded = 0xffff;
}

// MapColToList0: the lowest index of the current list 0 that refers to the picture.
int mapColToList0(const SliceContext& sc, int32_t picId)
{
    for (int i = 0; i < sc.numRef[0]; ++i)
        if (sc.refList[0][size_t(i)] && sc.refList[0][size_t(i)]->id == picId)
            return i;
    return 0;
}

// Temporal direct prediction of 8.4.1.2.3.
void temporalDirect8x8(MotionState& s, DirectState& d, int b8)
{
    const SliceContext& sc = s.sc;
    const bool inference = sc.sps->direct8x8Inference;
    const int x4 = (b8 & 1) * 2, y4 = (b8 >> 1) * 2;
    checkedRef(sc, 1, 0);
    int ref0 = 0;
    Mv mv0, mv1;
    for (int k4 = 0; k4 < 4; ++k4) {
        const int k = (y4 + (k4 >> 1)) * 4 + x4 + (k4 & 1);
        if (k4 == 0 || !inference) {
            if (!d.haveCol) {
                d.col = colocatedMb(sc, s.m);
                d.haveCol = true;
            }
            const Colocated c = colocated(d.col, k, b8, inference);
            const int r = checkedRef(sc, 0, c.refIdx < 0 ? 0 : mapColToList0(sc, c.picId));
            if (k4 == 0)
                ref0 = r;
            const Picture& pic0 = *sc.refList[0][size_t(r)];
            const Picture& pic1 = *sc.refList[1][0];
            mv0 = c.mv;
            mv1 = Mv{};
            if (!sc.refIsLongTerm[0][size_t(r)] && pic1.poc != pic0.poc) {
                const int dsf = distScaleFactor(sc.cur->poc, pic0.poc, pic1.poc);
                mv0 = {int16_t((dsf * c.mv.x + 128) >> 8), int16_t((dsf * c.mv.y + 128) >> 8)};
                mv1 = {int16_t(mv0.x - c.mv.x), int16_t(mv0.y - c.mv.y)};
            }
        }
        s.mb.mv[0][size_t(k)] = mv0;
        s.mb.mv[1][size_t(k)] = mv1;
    }
    s.mb.refIdx[0][size_t(b8)] = int8_t(ref0);
    s.mb.refIdx[1][size_t(b8)] = 0;
    s.mb.subPred[size_t(b8)] = PredBi;
}

void direct8x8(MotionState& s, DirectState& d, int b8)
{
    if (s.sc.sh->directSpatialMvPred)
        spatialDirect8x8(s, d, b8);
    else
        temporalDirect8x8(s, d, b8);
    s.mb.subShape[size_t(b8)] = s.sc.sps->direct8x8Inference ? SubShape::S8x8 : SubShape::S4x4;
    s.decoded = uint16_t(s.decoded | kBlocksOf8x8[b8]);
}

void writeMotionStore(const SliceContext& sc, const MbContext& m)
{
    MbMotion& out = sc.cur->motion[size_t(m.mbAddr)];
    const MbRecord& mb = *m.mb;
    for (int list = 0; list < 2; ++list) {
        const std::array<int8_t, 4>& refs = mb.refIdx[size_t(list)];
        std::memcpy(out.refIdx[list], refs.data(), 4);
        if (refs[0] == refs[1] && refs[0] == refs[2] && refs[0] == refs[3]) {
            // One reference for the macroblock (or none), as most have.
            const int32_t id = refs[0] >= 0 ? sc.refList[size_t(list)][size_t(refs[0])]->id : -1;
            out.refPicId[list][0] = out.refPicId[list][1] = out.refPicId[list][2]
                = out.refPicId[list][3] = id;
            continue;
        }
        for (int b8 = 0; b8 < 4; ++b8) {
            const int ref = refs[size_t(b8)];
            out.refPicId[list][b8] = ref >= 0 ? sc.refList[size_t(list)][size_t(ref)]->id : -1;
        }
    }
    std::memcpy(out.mv, mb.mv.data(), sizeof out.mv);
    // colMv as MbMotion::setColocatedVectors() makes it, from the record (the store's lines are
    // still being filled).
    static constexpr int corner[4] = {0, 3, 12, 15};
    for (int b8 = 0; b8 < 4; ++b8) {
        const int list = mb.refIdx[0][size_t(b8)] >= 0 ? 0 : 1;
        out.colMv[b8] = mb.refIdx[size_t(list)][size_t(b8)] >= 0
                            ? mb.mv[size_t(list)][size_t(corner[b8])]
                            : Mv{};
    }
    out.intra = 0;
}

} // namespace

void prepareInter(SliceContext& sc)
{
    // 8.4.2.3.1: implicit weights from the POC distances of each pair of references.
    if (!sc.sh || !sc.sh->isB() || !sc.pps || sc.pps->weightedBipredIdc != 2 || !sc.cur)
        return;
    for (int i = 0; i < sc.numRef[0]; ++i) {
        const Picture* p0 = sc.refList[0][size_t(i)];
        for (int j = 0; j < sc.numRef[1]; ++j) {
            const Picture* p1 = sc.refList[1][size_t(j)];
            int w0 = 32;
            if (p0 && p1)
                w0 = implicitWeight0(sc.cur->poc, p0->poc, p1->poc, sc.refIsLongTerm[0][size_t(i)],
                                     sc.refIsLongTerm[1][size_t(j)]);
            sc.implicitWeight[size_t(i)][size_t(j)] = int16_t(w0);
        }
    }
}

void deriveMotion(const SliceContext& sc, MbContext& m)
{
    MbRecord& mb = *m.mb;
    MotionState s{sc, m, mb};
    DirectState spatial;
    switch (mb.kind) {
    case MbKind::PSkip:
        pSkip(s);
        break;
    case MbKind::BSkip:
    case MbKind::BDirect16x16:
        mb.partShape = PartShape::P8x8;
        mb.directMask = 0xF;
        if (sc.sh->directSpatialMvPred && sc.sps->direct8x8Inference) {
            spatialDirectMb(s, spatial);
            break;
        }
        for (int b8 = 0; b8 < 4; ++b8)
            direct8x8(s, spatial, b8);
        break;
    case MbKind::PInter:
    case MbKind::BInter: {
        const bool ref0 = mb.kind == MbKind::PInter && mb.mbTypeRaw == 4; // P_8x8ref0
        switch (mb.partShape) {
        case PartShape::P16x16:
            codedPartition<16, 16>(s, 0, 0, mb.partPred[0], MvpShape::Median, false);
            break;
        case PartShape::P16x8:
            codedPartition<16, 8>(s, 0, 0, mb.partPred[0], MvpShape::Top16x8, false);
            codedPartition<16, 8>(s, 0, 8, mb.partPred[1], MvpShape::Bottom16x8, false);
            break;
        case PartShape::P8x16:
            codedPartition<8, 16>(s, 0, 0, mb.partPred[0], MvpShape::Left8x16, false);
            codedPartition<8, 16>(s, 8, 0, mb.partPred[1], MvpShape::Right8x16, false);
            break;
        case PartShape::P8x8:
            for (int b8 = 0; b8 < 4; ++b8) {
                if (mb.kind == MbKind::BInter && (mb.directMask & (1u << b8))) {
                    direct8x8(s, spatial, b8);
                    continue;
                }
                const int x0 = (b8 & 1) * 8, y0 = (b8 >> 1) * 8;
                const int pred = mb.subPred[size_t(b8)];
                switch (mb.subShape[size_t(b8)]) {
                case SubShape::S8x8:
                    codedPartition<8, 8>(s, x0, y0, pred, MvpShape::Median, ref0);
                    break;
                case SubShape::S8x4:
                    codedPartition<8, 4>(s, x0, y0, pred, MvpShape::Median, ref0);
                    codedPartition<8, 4>(s, x0, y0 + 4, pred, MvpShape::Median, ref0);
                    break;
                case SubShape::S4x8:
                    codedPartition<4, 8>(s, x0, y0, pred, MvpShape::Median, ref0);
                    codedPartition<4, 8>(s, x0 + 4, y0, pred, MvpShape::Median, ref0);
                    break;
                case SubShape::S4x4:
                    for (int k = 0; k < 4; ++k)
                        codedPartition<4, 4>(s, x0 + (k & 1) * 4, y0 + (k >> 1) * 4, pred,
                                             MvpShape::Median, ref0);
                    break;
                }
            }
            break;
        }
        break;
    }
    default:
        throw CorruptData("Motion derivation for an intra macroblock.");
    }
    writeMotionStore(sc, m);
}

namespace {

// Looked up once: mcDsp() checks on every call whether its first call is done.
const McDsp& gDsp = mcDsp();

enum class WeightMode { Default, Explicit, Implicit };

struct PredContext {
    const SliceContext& sc;
    const McDsp& d;
    WeightMode mode;
    int mbX, mbY;
};

// One list's prediction of a block into the three destinations (with `average` averaged into them).
// Inlined: a call with this many arguments costs more than the checks it wraps.
[[gnu::always_inline]] inline void predictList(const PredContext& pc, const Picture& ref, int px,
                                               int py, int w, int h, Mv mv, uint8_t* dY,
                                               ptrdiff_t sY, uint8_t* dCb, uint8_t* dCr,
                                               ptrdiff_t sC, bool average = false)
{
    if (w == 16 && h == 16) {
        predictMbBlocks(pc.d, ref.luma, ref.cb, ref.cr, px, py, mv, dY, sY, dCb, dCr, sC, average);
        return;
    }
    predictLumaBlock(pc.d, ref.luma, px, py, w, h, mv, dY, sY, average);
    predictChromaBlocks(pc.d, ref.cb, ref.cr, px >> 1, py >> 1, w >> 1, h >> 1, mv, dCb, dCr, sC,
                        average);
}

// True when the weighted bi-prediction of the pair (r0, r1) reduces to the default rounded
// average (8-273) in all three components.
bool plainAverage(const PredContext& pc, int r0, int r1)
{
    const SliceContext& sc = pc.sc;
    if (pc.mode == WeightMode::Default)
        return true;
    if (pc.mode == WeightMode::Implicit)
        return sc.implicitWeight[size_t(r0)][size_t(r1)] == 32;
    const PredWeight& pw = sc.sh->predWeight;
    const int one = 1 << pw.lumaLog2Denom, oneC = 1 << pw.chromaLog2Denom;
    if (pw.lumaWeight[0][size_t(r0)] != one || pw.lumaWeight[1][size_t(r1)] != one
        || ((pw.lumaOffset[0][size_t(r0)] + pw.lumaOffset[1][size_t(r1)] + 1) >> 1) != 0)
        return false;
    for (size_t c = 0; c < 2; ++c)
        if (pw.chromaWeight[0][size_t(r0)][c] != oneC || pw.chromaWeight[1][size_t(r1)][c] != oneC
            || ((pw.chromaOffset[0][size_t(r0)][c] + pw.chromaOffset[1][size_t(r1)][c] + 1) >> 1)
                   != 0)
            return false;
    return true;
}

// Weighted bi-prediction (8.4.2.3, explicit or implicit) of a block whose first list's
// prediction is in the destinations and second list's in tY / tCb / tCr.
void weightBi(const PredContext& pc, int r0, int r1, int w, int h, uint8_t* dY, ptrdiff_t sY,
              uint8_t* dCb, uint8_t* dCr, ptrdiff_t sC, const uint8_t* tY, const uint8_t* tCb,
              const uint8_t* tCr)
{
    const SliceContext& sc = pc.sc;
    const int wi = avgWidthIndex(w), wc = avgWidthIndex(w >> 1), hc = h >> 1;
    if (pc.mode == WeightMode::Implicit) {
        // 8.4.2.3.1: logWD 5, offsets 0
        const int w0 = sc.implicitWeight[size_t(r0)][size_t(r1)], w1 = 64 - w0;
        pc.d.biWeight[wi](dY, sY, tY, 16, h, 5, w0, w1, 0);
        pc.d.biWeight[wc](dCb, sC, tCb, 8, hc, 5, w0, w1, 0);
        pc.d.biWeight[wc](dCr, sC, tCr, 8, hc, 5, w0, w1, 0);
        return;
    }
    const PredWeight& pw = sc.sh->predWeight;
    const int lw0 = pw.lumaWeight[0][size_t(r0)], lw1 = pw.lumaWeight[1][size_t(r1)];
    const int lo = (pw.lumaOffset[0][size_t(r0)] + pw.lumaOffset[1][size_t(r1)] + 1) >> 1;
    const int one = 1 << pw.lumaLog2Denom;
    if (lw0 != one || lw1 != one || lo != 0)
        pc.d.biWeight[wi](dY, sY, tY, 16, h, pw.lumaLog2Denom, lw0, lw1, lo);
    else
        pc.d.avg[wi](dY, sY, tY, 16, h);
    const int oneC = 1 << pw.chromaLog2Denom;
    uint8_t* dc[2] = {dCb, dCr};
    const uint8_t* tc[2] = {tCb, tCr};
    for (int c = 0; c < 2; ++c) {
        const int cw0 = pw.chromaWeight[0][size_t(r0)][size_t(c)];
        const int cw1 = pw.chromaWeight[1][size_t(r1)][size_t(c)];
        const int co = (pw.chromaOffset[0][size_t(r0)][size_t(c)]
                        + pw.chromaOffset[1][size_t(r1)][size_t(c)] + 1)
                       >> 1;
        if (cw0 != oneC || cw1 != oneC || co != 0)
            pc.d.biWeight[wc](dc[c], sC, tc[c], 8, hc, pw.chromaLog2Denom, cw0, cw1, co);
        else
            pc.d.avg[wc](dc[c], sC, tc[c], 8, hc);
    }
}

// Explicit weighting (8-270, 8-271) of a single-list block whose prediction is in place.
void weightSingle(const PredContext& pc, int list, int ref, int w, int h, uint8_t* dY, ptrdiff_t sY,
                  uint8_t* dCb, uint8_t* dCr, ptrdiff_t sC)
{
    const PredWeight& pw = pc.sc.sh->predWeight;
    const int lw = pw.lumaWeight[size_t(list)][size_t(ref)],
              lo = pw.lumaOffset[size_t(list)][size_t(ref)];
    if (lw != (1 << pw.lumaLog2Denom) || lo != 0)
        pc.d.weight[avgWidthIndex(w)](dY, sY, h, pw.lumaLog2Denom, lw, lo);
    uint8_t* dc[2] = {dCb, dCr};
    for (int c = 0; c < 2; ++c) {
        const int cw = pw.chromaWeight[size_t(list)][size_t(ref)][size_t(c)];
        const int co = pw.chromaOffset[size_t(list)][size_t(ref)][size_t(c)];
        if (cw != (1 << pw.chromaLog2Denom) || co != 0)
            pc.d.weight[avgWidthIndex(w >> 1)](dc[c], sC, h >> 1, pw.chromaLog2Denom, cw, co);
    }
}

// One block of W x H samples at (x, y) in the macroblock; a template so that the kernel tables'
// indices and the border checks fold for each block size.
template <int W, int H>
void predictBlock(const PredContext& pc, const MbRecord& mb, int x, int y)
{
    const SliceContext& sc = pc.sc;
    Picture& cur = *sc.cur;
    const int k = (y >> 2) * 4 + (x >> 2), b8 = blk8Of(k);
    const int r0 = mb.refIdx[0][size_t(b8)], r1 = mb.refIdx[1][size_t(b8)];
    const int px = pc.mbX * 16 + x, py = pc.mbY * 16 + y;
    uint8_t* dY = cur.luma.row(py) + px;
    const ptrdiff_t sY = cur.luma.stride, sC = cur.cb.stride;
    const ptrdiff_t atC = ptrdiff_t(py >> 1) * sC + (px >> 1);
    uint8_t* dCb = cur.cb.origin + atC;
    uint8_t* dCr = cur.cr.origin + atC;

    if (r0 >= 0 && r1 >= 0) {
        const Picture &ref0 = *sc.refList[0][size_t(r0)], &ref1 = *sc.refList[1][size_t(r1)];
        predictList(pc, ref0, px, py, W, H, mb.mv[0][size_t(k)], dY, sY, dCb, dCr, sC);
        if (pc.mode == WeightMode::Default || plainAverage(pc, r0, r1)) {
            // 8-273: the second prediction averaged straight into the first.
            predictList(pc, ref1, px, py, W, H, mb.mv[1][size_t(k)], dY, sY, dCb, dCr, sC, true);
            return;
        }
        alignas(32) uint8_t tY[16 * 16], tCb[8 * 8], tCr[8 * 8];
        predictList(pc, ref1, px, py, W, H, mb.mv[1][size_t(k)], tY, 16, tCb, tCr, 8);
        weightBi(pc, r0, r1, W, H, dY, sY, dCb, dCr, sC, tY, tCb, tCr);
        return;
    }

    const int list = r0 >= 0 ? 0 : 1;
    const int ref = list == 0 ? r0 : r1;
    if (ref < 0)
        throw CorruptData("An inter block uses neither reference list.");
    predictList(pc, *sc.refList[size_t(list)][size_t(ref)], px, py, W, H,
                mb.mv[size_t(list)][size_t(k)], dY, sY, dCb, dCr, sC);
    if (pc.mode == WeightMode::Explicit)
        weightSingle(pc, list, ref, W, H, dY, sY, dCb, dCr, sC);
}

// Direct blocks that move together are predicted in one piece (the samples are the same).
bool uniformMotion(const MbRecord& mb, int b8first, int b8last, const int* blocks, int count)
{
    for (int list = 0; list < 2; ++list) {
        const int ref = mb.refIdx[size_t(list)][size_t(b8first)];
        for (int b8 = b8first + 1; b8 <= b8last; ++b8)
            if (mb.refIdx[size_t(list)][size_t(b8)] != ref)
                return false;
        if (ref < 0)
            continue;
        const Mv first = mb.mv[size_t(list)][size_t(blocks[0])];
        for (int i = 1; i < count; ++i)
            if (!(mb.mv[size_t(list)][size_t(blocks[i])] == first))
                return false;
    }
    return true;
}

// uniformMotion over the whole macroblock, comparing two vectors per 64-bit word (a skipped or
// direct macroblock asks this every time).
bool uniformMb(const MbRecord& mb)
{
    for (int list = 0; list < 2; ++list) {
        uint32_t refs;
        std::memcpy(&refs, mb.refIdx[size_t(list)].data(), 4);
        if (refs != (refs & 0xff) * 0x01010101u)
            return false;
        if (mb.refIdx[size_t(list)][0] < 0)
            continue;
        static_assert(sizeof(Mv) == 4);
        uint64_t mv[8];
        std::memcpy(mv, mb.mv[size_t(list)].data(), sizeof mv);
        const uint64_t first = (mv[0] & 0xffffffffu) * 0x100000001u;
        uint64_t diff = 0;
        for (uint64_t v : mv)
            diff |= v ^ first;
        if (diff)
            return false;
    }
    return true;
}

bool uniform8x8(const MbRecord& mb, int b8)
{
    const int k0 = ((b8 >> 1) * 2) * 4 + (b8 & 1) * 2;
    const int blocks[4] = {k0, k0 + 1, k0 + 4, k0 + 5};
    return uniformMotion(mb, b8, b8, blocks, 4);
}

} // namespace

void predictInter(const SliceContext& sc, MbContext& m)
{
    const MbRecord& mb = *m.mb;
    WeightMode mode = WeightMode::Default;
    if (sc.sh->isP() && sc.pps->weightedPredFlag)
        mode = WeightMode::Explicit;
    else if (sc.sh->isB() && sc.pps->weightedBipredIdc == 1)
        mode = WeightMode::Explicit;
    else if (sc.sh->isB() && sc.pps->weightedBipredIdc == 2)
        mode = WeightMode::Implicit;
    const PredContext pc{sc, gDsp, mode, m.mbX, m.mbY};

    switch (mb.partShape) {
    case PartShape::P16x16:
        predictBlock<16, 16>(pc, mb, 0, 0);
        return;
    case PartShape::P16x8:
        predictBlock<16, 8>(pc, mb, 0, 0);
        predictBlock<16, 8>(pc, mb, 0, 8);
        return;
    case PartShape::P8x16:
        predictBlock<8, 16>(pc, mb, 0, 0);
        predictBlock<8, 16>(pc, mb, 8, 0);
        return;
    case PartShape::P8x8:
        break;
    }
    if (mb.directMask == 0xF && uniformMb(mb)) {
        predictBlock<16, 16>(pc, mb, 0, 0);
        return;
    }
    for (int b8 = 0; b8 < 4; ++b8) {
        const int x0 = (b8 & 1) * 8, y0 = (b8 >> 1) * 8;
        SubShape shape = mb.subShape[size_t(b8)];
        if (mb.directMask & (1u << b8))
            shape = uniform8x8(mb, b8) ? SubShape::S8x8 : SubShape::S4x4;
        switch (shape) {
        case SubShape::S8x8:
            predictBlock<8, 8>(pc, mb, x0, y0);
            break;
        case SubShape::S8x4:
            predictBlock<8, 4>(pc, mb, x0, y0);
            predictBlock<8, 4>(pc, mb, x0, y0 + 4);
            break;
        case SubShape::S4x8:
            predictBlock<4, 8>(pc, mb, x0, y0);
            predictBlock<4, 8>(pc, mb, x0 + 4, y0);
            break;
        case SubShape::S4x4:
            for (int k = 0; k < 4; ++k)
                predictBlock<4, 4>(pc, mb, x0 + (k & 1) * 4, y0 + (k >> 1) * 4);
            break;
        }
    }
}

} // namespace h264
