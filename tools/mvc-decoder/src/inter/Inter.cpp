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

// Outer corner 4x4 block of each 8x8, the colocated block under direct_8x8_inference (8.4.1.2.1).
constexpr int kCorner[4] = {0, 3, 12, 15};

// Mask of the raster 4x4 blocks of a rectangle in 4x4 units.
inline uint16_t blockMask(int x4, int y4, int w4, int h4)
{
    uint16_t m = 0;
    for (int y = y4; y < y4 + h4; ++y)
        for (int x = x4; x < x4 + w4; ++x)
            m = uint16_t(m | (1u << (y * 4 + x)));
    return m;
}

struct MotionState {
    const SliceContext &sc;
    MbContext &m;
    MbRecord &mb;
    uint16_t decoded = 0; // 4x4 blocks of this macroblock whose motion is final (decoding order)
};

// The 4x4 block covering luma location (x, y) relative to the macroblock, with partitions
// of this macroblock not yet decoded counted as unavailable (6.4.11.7).
inline BlockRef blockAt(const MotionState &s, int x, int y)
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

MvNeighbour neighbourAt(const MotionState &s, int x, int y, int list) { return motionOf(blockAt(s, x, y), list); }

// Blocks A, B and C (D when C is unavailable) of a partition at (x, y) with predPartWidth w (6.4.11.7).
struct AbcBlocks {
    BlockRef a, b, c;
};

inline AbcBlocks blocksABC(const MotionState &s, int x, int y, int w)
{
    AbcBlocks n{blockAt(s, x - 1, y), blockAt(s, x, y - 1), blockAt(s, x + w, y - 1)};
    if (!n.c.mb)
        n.c = blockAt(s, x - 1, y - 1);
    return n;
}

void neighboursABC(const MotionState &s, int x, int y, int w, int list, MvNeighbour &a, MvNeighbour &b,
                   MvNeighbour &c)
{
    const AbcBlocks n = blocksABC(s, x, y, w);
    a = motionOf(n.a, list);
    b = motionOf(n.b, list);
    c = motionOf(n.c, list);
}

void fillMv(MbRecord &mb, int list, int x, int y, int w, int h, Mv mv)
{
    for (int y4 = y >> 2; y4 < (y + h) >> 2; ++y4)
        for (int x4 = x >> 2; x4 < (x + w) >> 2; ++x4)
            mb.mv[size_t(list)][size_t(y4 * 4 + x4)] = mv;
}

void fillRef(MbRecord &mb, int list, int x, int y, int w, int h, int ref)
{
    for (int y8 = y >> 3; y8 < std::max((y + h) >> 3, (y >> 3) + 1); ++y8)
        for (int x8 = x >> 3; x8 < std::max((x + w) >> 3, (x >> 3) + 1); ++x8)
            mb.refIdx[size_t(list)][size_t(y8 * 2 + x8)] = int8_t(ref);
}

int checkedRef(const SliceContext &sc, int list, int ref)
{
    if (ref < 0 || ref >= sc.numRef[size_t(list)] || !sc.refList[size_t(list)][size_t(ref)])
        throw CorruptData("A reference index points past the reference picture list.");
    // Sample prediction reads the reference as a picture of the current size.
    const Picture &p = *sc.refList[size_t(list)][size_t(ref)];
    if (p.luma.width != sc.cur->luma.width || p.luma.height != sc.cur->luma.height || !p.luma.origin)
        throw CorruptData("A reference picture has another size than the current picture.");
    return ref;
}

// A partition with coded reference indices and motion vector differences (8.4.1.3, 8-174, 8-175).
void codedPartition(MotionState &s, int x, int y, int w, int h, int pred, MvpShape shape, bool forceRef0)
{
    const AbcBlocks blocks = blocksABC(s, x, y, w);
    for (int list = 0; list < 2; ++list) {
        if (!(pred & (1 << list))) {
            fillRef(s.mb, list, x, y, w, h, -1);
            fillMv(s.mb, list, x, y, w, h, Mv{});
            continue;
        }
        const int ref = checkedRef(s.sc, list,
                                   forceRef0 ? 0 : s.mb.refIdx[size_t(list)][size_t((y >> 3) * 2 + (x >> 3))]);
        const Mv mvp = predictMv(motionOf(blocks.a, list), motionOf(blocks.b, list), motionOf(blocks.c, list), ref, shape);
        const Mv d = s.mb.mvd[size_t(list)][size_t((y >> 2) * 4 + (x >> 2))];
        fillRef(s.mb, list, x, y, w, h, ref);
        fillMv(s.mb, list, x, y, w, h, Mv{int16_t(mvp.x + d.x), int16_t(mvp.y + d.y)});
    }
    s.decoded = uint16_t(s.decoded | blockMask(x >> 2, y >> 2, w >> 2, h >> 2));
}

// 8.4.1.1
void pSkip(MotionState &s)
{
    checkedRef(s.sc, 0, 0);
    MvNeighbour a = neighbourAt(s, -1, 0, 0);
    MvNeighbour b = neighbourAt(s, 0, -1, 0);
    Mv mv;
    const bool zero = !a.available || !b.available || (a.refIdx == 0 && a.mv == Mv{}) ||
                      (b.refIdx == 0 && b.mv == Mv{});
    if (!zero) {
        MvNeighbour c;
        neighboursABC(s, 0, 0, 16, 0, a, b, c);
        mv = predictMv(a, b, c, 0, MvpShape::Median);
    }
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
struct ColocatedMb {
    const Picture *pic = nullptr;
    size_t base = 0; // motion store index of its top-left 4x4 block
};

ColocatedMb colocatedMb(const SliceContext &sc, const MbContext &m)
{
    const Picture &col = *sc.refList[1][0];
    if (col.widthMbs != sc.widthMbs || col.heightMbs != sc.heightMbs || size_t(m.mbAddr) >= col.mbIntra.size() ||
        col.mbIntra[size_t(m.mbAddr)])
        return {};
    return {&col, col.blockIndex(m.mbX, m.mbY, 0, 0)};
}

Colocated colocated(const ColocatedMb &cm, int blk)
{
    Colocated c;
    if (!cm.pic)
        return c;
    const Picture &col = *cm.pic;
    const size_t i = cm.base + size_t(blk >> 2) * size_t(col.blocksWide()) + size_t(blk & 3);
    for (int list = 0; list < 2; ++list) {
        if (col.refIdx[list][i] >= 0) {
            c.refIdx = col.refIdx[list][i];
            c.mv = col.mv[list][i];
            c.picId = col.refPicId[list][i];
            return c;
        }
    }
    return c;
}

// Direct prediction state of one macroblock: in spatial mode (8.4.1.2.2) the reference indices
// and predictors are the same for every direct block, so they are derived once; the colocated
// macroblock is looked up once for both modes.
struct DirectState {
    bool ready = false; // ref, mvp and zero derived (spatial)
    int ref[2] = {-1, -1};
    Mv mvp[2];
    bool zero = false; // directZeroPredictionFlag
    bool haveCol = false;
    ColocatedMb col;
};

void prepareSpatial(MotionState &s, DirectState &d)
{
    const uint16_t saved = s.decoded;
    s.decoded = 0; // the 16x16 neighbours all lie outside the macroblock
    MvNeighbour n[2][3];
    const AbcBlocks blocks = blocksABC(s, 0, 0, 16);
    for (int list = 0; list < 2; ++list) {
        n[list][0] = motionOf(blocks.a, list);
        n[list][1] = motionOf(blocks.b, list);
        n[list][2] = motionOf(blocks.c, list);
        d.ref[list] = minPositive(n[list][0].refIdx, minPositive(n[list][1].refIdx, n[list][2].refIdx));
    }
    if (d.ref[0] < 0 && d.ref[1] < 0) {
        d.ref[0] = d.ref[1] = 0;
        d.zero = true;
    } else {
        for (int list = 0; list < 2; ++list)
            if (d.ref[list] >= 0)
                d.mvp[list] = predictMv(n[list][0], n[list][1], n[list][2], d.ref[list], MvpShape::Median);
    }
    for (int list = 0; list < 2; ++list)
        if (d.ref[list] >= 0)
            checkedRef(s.sc, list, d.ref[list]);
    checkedRef(s.sc, 1, 0); // the colocated picture
    s.decoded = saved;
    d.ready = true;
}

void spatialDirect8x8(MotionState &s, DirectState &d, int b8)
{
    if (!d.ready)
        prepareSpatial(s, d);
    const bool inference = s.sc.sps->direct8x8Inference;
    const bool l1ShortTerm = !s.sc.refIsLongTerm[1][0];
    const bool needCol = !d.zero && (d.ref[0] == 0 || d.ref[1] == 0) && l1ShortTerm;
    const int x4 = (b8 & 1) * 2, y4 = (b8 >> 1) * 2;
    bool colZero = false;
    for (int k4 = 0; k4 < 4; ++k4) {
        const int k = (y4 + (k4 >> 1)) * 4 + x4 + (k4 & 1);
        if (needCol && (k4 == 0 || !inference)) {
            if (!d.haveCol) {
                d.col = colocatedMb(s.sc, s.m);
                d.haveCol = true;
            }
            const Colocated c = colocated(d.col, inference ? kCorner[b8] : k);
            colZero = c.refIdx == 0 && c.mv.x >= -1 && c.mv.x <= 1 && c.mv.y >= -1 && c.mv.y <= 1;
        }
        for (int list = 0; list < 2; ++list) {
            const int ref = d.ref[list];
            const bool zeroMv = d.zero || ref < 0 || (ref == 0 && colZero);
            s.mb.mv[size_t(list)][size_t(k)] = zeroMv ? Mv{} : d.mvp[list];
        }
    }
    for (int list = 0; list < 2; ++list)
        s.mb.refIdx[size_t(list)][size_t(b8)] = int8_t(d.ref[list]);
    s.mb.subPred[size_t(b8)] = uint8_t((d.ref[0] >= 0 ? PredL0 : 0) | (d.ref[1] >= 0 ? PredL1 : 0));
}

// MapColToList0: the lowest index of the current list 0 that refers to the picture.
int mapColToList0(const SliceContext &sc, int32_t picId)
{
    for (int i = 0; i < sc.numRef[0]; ++i)
        if (sc.refList[0][size_t(i)] && sc.refList[0][size_t(i)]->id == picId)
            return i;
    return 0;
}

// Temporal direct prediction of 8.4.1.2.3.
void temporalDirect8x8(MotionState &s, DirectState &d, int b8)
{
    const SliceContext &sc = s.sc;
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
            const Colocated c = colocated(d.col, inference ? kCorner[b8] : k);
            const int r = checkedRef(sc, 0, c.refIdx < 0 ? 0 : mapColToList0(sc, c.picId));
            if (k4 == 0)
                ref0 = r;
            const Picture &pic0 = *sc.refList[0][size_t(r)];
            const Picture &pic1 = *sc.refList[1][0];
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

void direct8x8(MotionState &s, DirectState &d, int b8)
{
    if (s.sc.sh->directSpatialMvPred)
        spatialDirect8x8(s, d, b8);
    else
        temporalDirect8x8(s, d, b8);
    s.mb.subShape[size_t(b8)] = s.sc.sps->direct8x8Inference ? SubShape::S8x8 : SubShape::S4x4;
    s.decoded = uint16_t(s.decoded | blockMask((b8 & 1) * 2, (b8 >> 1) * 2, 2, 2));
}

void writeMotionStore(const SliceContext &sc, const MbContext &m)
{
    Picture &cur = *sc.cur;
    const MbRecord &mb = *m.mb;
    for (int list = 0; list < 2; ++list) {
        int32_t ids[4];
        for (int b8 = 0; b8 < 4; ++b8) {
            const int ref = mb.refIdx[size_t(list)][size_t(b8)];
            ids[b8] = ref >= 0 ? sc.refList[size_t(list)][size_t(ref)]->id : -1;
        }
        for (int y4 = 0; y4 < 4; ++y4) {
            const size_t row = cur.blockIndex(m.mbX, m.mbY, 0, y4);
            const int b8 = (y4 >> 1) * 2;
            std::memcpy(&cur.mv[list][row], &mb.mv[size_t(list)][size_t(y4 * 4)], 4 * sizeof(Mv));
            const int8_t r0 = mb.refIdx[size_t(list)][size_t(b8)], r1 = mb.refIdx[size_t(list)][size_t(b8 + 1)];
            int8_t *refs = &cur.refIdx[list][row];
            refs[0] = refs[1] = r0;
            refs[2] = refs[3] = r1;
            int32_t *pics = &cur.refPicId[list][row];
            pics[0] = pics[1] = ids[b8];
            pics[2] = pics[3] = ids[b8 + 1];
        }
    }
    cur.mbIntra[size_t(m.mbAddr)] = 0;
}

} // namespace

void prepareInter(SliceContext &sc)
{
    // 8.4.2.3.1: implicit weights from the POC distances of each pair of references.
    if (!sc.sh || !sc.sh->isB() || !sc.pps || sc.pps->weightedBipredIdc != 2 || !sc.cur)
        return;
    for (int i = 0; i < sc.numRef[0]; ++i) {
        const Picture *p0 = sc.refList[0][size_t(i)];
        for (int j = 0; j < sc.numRef[1]; ++j) {
            const Picture *p1 = sc.refList[1][size_t(j)];
            int w0 = 32;
            if (p0 && p1)
                w0 = implicitWeight0(sc.cur->poc, p0->poc, p1->poc, sc.refIsLongTerm[0][size_t(i)],
                                     sc.refIsLongTerm[1][size_t(j)]);
            sc.implicitWeight[size_t(i)][size_t(j)] = int16_t(w0);
        }
    }
}

void deriveMotion(const SliceContext &sc, MbContext &m)
{
    MbRecord &mb = *m.mb;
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
        for (int b8 = 0; b8 < 4; ++b8)
            direct8x8(s, spatial, b8);
        break;
    case MbKind::PInter:
    case MbKind::BInter: {
        const bool ref0 = mb.kind == MbKind::PInter && mb.mbTypeRaw == 4; // P_8x8ref0
        switch (mb.partShape) {
        case PartShape::P16x16:
            codedPartition(s, 0, 0, 16, 16, mb.partPred[0], MvpShape::Median, false);
            break;
        case PartShape::P16x8:
            codedPartition(s, 0, 0, 16, 8, mb.partPred[0], MvpShape::Top16x8, false);
            codedPartition(s, 0, 8, 16, 8, mb.partPred[1], MvpShape::Bottom16x8, false);
            break;
        case PartShape::P8x16:
            codedPartition(s, 0, 0, 8, 16, mb.partPred[0], MvpShape::Left8x16, false);
            codedPartition(s, 8, 0, 8, 16, mb.partPred[1], MvpShape::Right8x16, false);
            break;
        case PartShape::P8x8:
            for (int b8 = 0; b8 < 4; ++b8) {
                if (mb.kind == MbKind::BInter && (mb.directMask & (1u << b8))) {
                    direct8x8(s, spatial, b8);
                    continue;
                }
                const int x0 = (b8 & 1) * 8, y0 = (b8 >> 1) * 8;
                const SubShape shape = mb.subShape[size_t(b8)];
                const int w = shape == SubShape::S8x8 || shape == SubShape::S8x4 ? 8 : 4;
                const int h = shape == SubShape::S8x8 || shape == SubShape::S4x8 ? 8 : 4;
                for (int y = 0; y < 8; y += h)
                    for (int x = 0; x < 8; x += w)
                        codedPartition(s, x0 + x, y0 + y, w, h, mb.subPred[size_t(b8)], MvpShape::Median, ref0);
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

enum class WeightMode { Default, Explicit, Implicit };

struct PredContext {
    const SliceContext &sc;
    const McDsp &d;
    WeightMode mode;
    int mbX, mbY;
};

// One list's prediction of a block into the three destinations (with `average` averaged into them).
// Inlined: a call with this many arguments costs more than the checks it wraps.
[[gnu::always_inline]] inline void predictList(const PredContext &pc, const Picture &ref, int px, int py, int w, int h,
                                               Mv mv, uint8_t *dY, ptrdiff_t sY, uint8_t *dCb, uint8_t *dCr,
                                               ptrdiff_t sC, bool average = false)
{
    predictLumaBlock(pc.d, ref.luma, px, py, w, h, mv, dY, sY, average);
    predictChromaBlocks(pc.d, ref.cb, ref.cr, px >> 1, py >> 1, w >> 1, h >> 1, mv, dCb, dCr, sC, average);
}

// True when the weighted bi-prediction of the pair (r0, r1) reduces to the default rounded
// average (8-273) in all three components.
bool plainAverage(const PredContext &pc, int r0, int r1)
{
    const SliceContext &sc = pc.sc;
    if (pc.mode == WeightMode::Default)
        return true;
    if (pc.mode == WeightMode::Implicit)
        return sc.implicitWeight[size_t(r0)][size_t(r1)] == 32;
    const PredWeight &pw = sc.sh->predWeight;
    const int one = 1 << pw.lumaLog2Denom, oneC = 1 << pw.chromaLog2Denom;
    if (pw.lumaWeight[0][size_t(r0)] != one || pw.lumaWeight[1][size_t(r1)] != one ||
        ((pw.lumaOffset[0][size_t(r0)] + pw.lumaOffset[1][size_t(r1)] + 1) >> 1) != 0)
        return false;
    for (size_t c = 0; c < 2; ++c)
        if (pw.chromaWeight[0][size_t(r0)][c] != oneC || pw.chromaWeight[1][size_t(r1)][c] != oneC ||
            ((pw.chromaOffset[0][size_t(r0)][c] + pw.chromaOffset[1][size_t(r1)][c] + 1) >> 1) != 0)
            return false;
    return true;
}

// Weighted bi-prediction (8.4.2.3, explicit or implicit) of a block whose first list's
// prediction is in the destinations and second list's in tY / tCb / tCr.
void weightBi(const PredContext &pc, int r0, int r1, int w, int h, uint8_t *dY, ptrdiff_t sY, uint8_t *dCb,
              uint8_t *dCr, ptrdiff_t sC, const uint8_t *tY, const uint8_t *tCb, const uint8_t *tCr)
{
    const SliceContext &sc = pc.sc;
    const int wi = avgWidthIndex(w), wc = avgWidthIndex(w >> 1), hc = h >> 1;
    if (pc.mode == WeightMode::Implicit) {
        // 8.4.2.3.1: logWD 5, offsets 0
        const int w0 = sc.implicitWeight[size_t(r0)][size_t(r1)], w1 = 64 - w0;
        pc.d.biWeight[wi](dY, sY, tY, 16, h, 5, w0, w1, 0);
        pc.d.biWeight[wc](dCb, sC, tCb, 8, hc, 5, w0, w1, 0);
        pc.d.biWeight[wc](dCr, sC, tCr, 8, hc, 5, w0, w1, 0);
        return;
    }
    const PredWeight &pw = sc.sh->predWeight;
    const int lw0 = pw.lumaWeight[0][size_t(r0)], lw1 = pw.lumaWeight[1][size_t(r1)];
    const int lo = (pw.lumaOffset[0][size_t(r0)] + pw.lumaOffset[1][size_t(r1)] + 1) >> 1;
    const int one = 1 << pw.lumaLog2Denom;
    if (lw0 != one || lw1 != one || lo != 0)
        pc.d.biWeight[wi](dY, sY, tY, 16, h, pw.lumaLog2Denom, lw0, lw1, lo);
    else
        pc.d.avg[wi](dY, sY, tY, 16, h);
    const int oneC = 1 << pw.chromaLog2Denom;
    uint8_t *dc[2] = {dCb, dCr};
    const uint8_t *tc[2] = {tCb, tCr};
    for (int c = 0; c < 2; ++c) {
        const int cw0 = pw.chromaWeight[0][size_t(r0)][size_t(c)];
        const int cw1 = pw.chromaWeight[1][size_t(r1)][size_t(c)];
        const int co = (pw.chromaOffset[0][size_t(r0)][size_t(c)] + pw.chromaOffset[1][size_t(r1)][size_t(c)] + 1) >> 1;
        if (cw0 != oneC || cw1 != oneC || co != 0)
            pc.d.biWeight[wc](dc[c], sC, tc[c], 8, hc, pw.chromaLog2Denom, cw0, cw1, co);
        else
            pc.d.avg[wc](dc[c], sC, tc[c], 8, hc);
    }
}

void predictBlock(const PredContext &pc, const MbRecord &mb, int x, int y, int w, int h)
{
    const SliceContext &sc = pc.sc;
    Picture &cur = *sc.cur;
    const int k = (y >> 2) * 4 + (x >> 2), b8 = blk8Of(k);
    const int r0 = mb.refIdx[0][size_t(b8)], r1 = mb.refIdx[1][size_t(b8)];
    const int px = pc.mbX * 16 + x, py = pc.mbY * 16 + y;
    uint8_t *dY = cur.luma.row(py) + px;
    uint8_t *dCb = cur.cb.row(py >> 1) + (px >> 1);
    uint8_t *dCr = cur.cr.row(py >> 1) + (px >> 1);
    const ptrdiff_t sY = cur.luma.stride, sC = cur.cb.stride;

    if (r0 >= 0 && r1 >= 0) {
        const Picture &ref0 = *sc.refList[0][size_t(r0)], &ref1 = *sc.refList[1][size_t(r1)];
        predictList(pc, ref0, px, py, w, h, mb.mv[0][size_t(k)], dY, sY, dCb, dCr, sC);
        if (plainAverage(pc, r0, r1)) {
            // 8-273: the second prediction averaged straight into the first.
            predictList(pc, ref1, px, py, w, h, mb.mv[1][size_t(k)], dY, sY, dCb, dCr, sC, true);
            return;
        }
        alignas(32) uint8_t tY[16 * 16], tCb[8 * 8], tCr[8 * 8];
        predictList(pc, ref1, px, py, w, h, mb.mv[1][size_t(k)], tY, 16, tCb, tCr, 8);
        weightBi(pc, r0, r1, w, h, dY, sY, dCb, dCr, sC, tY, tCb, tCr);
        return;
    }

    const int wi = avgWidthIndex(w), wc = avgWidthIndex(w >> 1), hc = h >> 1;
    const PredWeight &pw = sc.sh->predWeight;
    const int list = r0 >= 0 ? 0 : 1;
    const int ref = list == 0 ? r0 : r1;
    if (ref < 0)
        throw CorruptData("An inter block uses neither reference list.");
    predictList(pc, *sc.refList[size_t(list)][size_t(ref)], px, py, w, h, mb.mv[size_t(list)][size_t(k)], dY, sY,
                dCb, dCr, sC);
    if (pc.mode == WeightMode::Explicit) {
        const int lw = pw.lumaWeight[size_t(list)][size_t(ref)], lo = pw.lumaOffset[size_t(list)][size_t(ref)];
        if (lw != (1 << pw.lumaLog2Denom) || lo != 0)
            pc.d.weight[wi](dY, sY, h, pw.lumaLog2Denom, lw, lo);
        uint8_t *dc[2] = {dCb, dCr};
        for (int c = 0; c < 2; ++c) {
            const int cw = pw.chromaWeight[size_t(list)][size_t(ref)][size_t(c)];
            const int co = pw.chromaOffset[size_t(list)][size_t(ref)][size_t(c)];
            if (cw != (1 << pw.chromaLog2Denom) || co != 0)
                pc.d.weight[wc](dc[c], sC, hc, pw.chromaLog2Denom, cw, co);
        }
    }
}

// Direct blocks that move together are predicted in one piece (the samples are the same).
bool uniformMotion(const MbRecord &mb, int b8first, int b8last, const int *blocks, int count)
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

bool uniformMb(const MbRecord &mb)
{
    static constexpr int all[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    return uniformMotion(mb, 0, 3, all, 16);
}

bool uniform8x8(const MbRecord &mb, int b8)
{
    const int k0 = ((b8 >> 1) * 2) * 4 + (b8 & 1) * 2;
    const int blocks[4] = {k0, k0 + 1, k0 + 4, k0 + 5};
    return uniformMotion(mb, b8, b8, blocks, 4);
}

} // namespace

void predictInter(const SliceContext &sc, MbContext &m)
{
    const MbRecord &mb = *m.mb;
    WeightMode mode = WeightMode::Default;
    if (sc.sh->isP() && sc.pps->weightedPredFlag)
        mode = WeightMode::Explicit;
    else if (sc.sh->isB() && sc.pps->weightedBipredIdc == 1)
        mode = WeightMode::Explicit;
    else if (sc.sh->isB() && sc.pps->weightedBipredIdc == 2)
        mode = WeightMode::Implicit;
    const PredContext pc{sc, mcDsp(), mode, m.mbX, m.mbY};

    switch (mb.partShape) {
    case PartShape::P16x16:
        predictBlock(pc, mb, 0, 0, 16, 16);
        return;
    case PartShape::P16x8:
        predictBlock(pc, mb, 0, 0, 16, 8);
        predictBlock(pc, mb, 0, 8, 16, 8);
        return;
    case PartShape::P8x16:
        predictBlock(pc, mb, 0, 0, 8, 16);
        predictBlock(pc, mb, 8, 0, 8, 16);
        return;
    case PartShape::P8x8:
        break;
    }
    if (mb.directMask == 0xF && uniformMb(mb)) {
        predictBlock(pc, mb, 0, 0, 16, 16);
        return;
    }
    for (int b8 = 0; b8 < 4; ++b8) {
        const int x0 = (b8 & 1) * 8, y0 = (b8 >> 1) * 8;
        SubShape shape = mb.subShape[size_t(b8)];
        if (mb.directMask & (1u << b8))
            shape = uniform8x8(mb, b8) ? SubShape::S8x8 : SubShape::S4x4;
        const int w = shape == SubShape::S8x8 || shape == SubShape::S8x4 ? 8 : 4;
        const int h = shape == SubShape::S8x8 || shape == SubShape::S4x8 ? 8 : 4;
        for (int y = 0; y < 8; y += h)
            for (int x = 0; x < 8; x += w)
                predictBlock(pc, mb, x0 + x, y0 + y, w, h);
    }
}

} // namespace h264
