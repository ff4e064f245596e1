// Motion vector derivation (8.4.1) on small hand-made pictures: the P_Skip rule, the
// replacement of a not yet decoded C by D, spatial and temporal direct with their
// colocated blocks, and the motion store written for later pictures.
#include "dpb/Picture.h"
#include "inter/Inter.h"
#include "macroblock/MbTypes.h"
#include "macroblock/SliceContext.h"

#include <gtest/gtest.h>

#include <vector>

using namespace h264;

namespace {

struct MotionFixture {
    Sps sps;
    Pps pps;
    SliceHeader sh;
    Picture cur, l0a, l0b, l1;
    std::vector<MbRecord> mbs;
    SliceContext sc;

    explicit MotionFixture(SliceType type)
    {
        sh.sliceType = type;
        sps.direct8x8Inference = true;
        int id = 10;
        for (Picture* p : {&cur, &l0a, &l0b, &l1}) {
            p->allocate(3, 2);
            p->id = id++;
        }
        cur.poc = 4;
        l0a.poc = 2;
        l0b.poc = 0;
        l1.poc = 8;
        mbs.resize(6);
        sc.sps = &sps;
        sc.pps = &pps;
        sc.sh = &sh;
        sc.cur = &cur;
        sc.mbs = mbs.data();
        sc.widthMbs = 3;
        sc.heightMbs = 2;
        sc.refList[0][0] = &l0a;
        sc.refList[0][1] = &l0b;
        sc.refList[0][2] = &l1;
        sc.numRef[0] = 3;
        sc.refList[1][0] = &l1;
        sc.refList[1][1] = &l0a;
        sc.numRef[1] = type == SliceB ? 2 : 0;
    }

    // A decoded 16x16 neighbour predicting from list 0.
    void neighbour(int x, int y, int ref, Mv mv)
    {
        MbRecord& r = mbs[size_t(y * 3 + x)];
        r.sliceNum = 0;
        r.kind = sh.isB() ? MbKind::BInter : MbKind::PInter;
        r.refIdx[0] = {int8_t(ref), int8_t(ref), int8_t(ref), int8_t(ref)};
        r.refIdx[1] = {-1, -1, -1, -1};
        r.mv[0].fill(mv);
        r.mv[1].fill(Mv{});
    }

    MbContext context(int x, int y)
    {
        MbContext m;
        m.mbAddr = y * 3 + x;
        m.mbX = x;
        m.mbY = y;
        m.mb = &mbs[size_t(m.mbAddr)];
        m.mb->sliceNum = 0;
        auto at = [&](int nx, int ny) -> const MbRecord* {
            if (nx < 0 || nx >= 3 || ny < 0)
                return nullptr;
            const MbRecord* r = &mbs[size_t(ny * 3 + nx)];
            return r->sliceNum == 0 ? r : nullptr;
        };
        m.A = at(x - 1, y);
        m.B = at(x, y - 1);
        m.C = at(x + 1, y - 1);
        m.D = at(x - 1, y - 1);
        return m;
    }
};

void expectMv(Mv got, int x, int y, const char* what)
{
    EXPECT_EQ(got.x, x) << what;
    EXPECT_EQ(got.y, y) << what;
}

} // namespace

TEST(InterMotion, PSkip)
{
    struct Case {
        const char* what;
        bool left;
        Mv leftMv;
        int leftRef;
        Mv want;
    };
    const Case cases[] = {
        {"median of A, B, C", true, {4, 4}, 0, {4, 4}},
        {"A is refIdx 0 with a zero vector", true, {0, 0}, 0, {0, 0}},
        {"A unavailable", false, {}, 0, {0, 0}},
        {"A zero vector but refIdx 1: median", true, {0, 0}, 1, {-4, 12}},
    };
    for (const Case& c : cases) {
        MotionFixture f(SliceP);
        if (c.left)
            f.neighbour(0, 1, c.leftRef, c.leftMv);
        f.neighbour(1, 0, 1, {8, 0});
        f.neighbour(2, 0, 0, {-4, 12});
        MbContext m = f.context(1, 1);
        m.mb->kind = MbKind::PSkip;
        deriveMotion(f.sc, m);
        expectMv(m.mb->mv[0][15], c.want.x, c.want.y, c.what);
        EXPECT_EQ(m.mb->refIdx[0][3], 0) << c.what;
        EXPECT_EQ(m.mb->refIdx[1][3], -1) << c.what;
        // the picture's motion store holds the same, with the reference's identity
        const MbMotion& stored = f.cur.motionAt(1, 1);
        expectMv(stored.mv[0][15], c.want.x, c.want.y, c.what);
        expectMv(stored.colMv[3], c.want.x, c.want.y, c.what);
        EXPECT_EQ(stored.refPicId[0][3], f.l0a.id) << c.what;
        EXPECT_EQ(stored.refIdx[1][3], -1) << c.what;
        EXPECT_EQ(stored.refPicId[1][3], -1) << c.what;
        EXPECT_EQ(stored.intra, 0) << c.what;
    }
}

// P_8x8: the last 8x8 block's C (right of it, not yet decoded) is replaced by D, the first
// block; each block's mvd is added to its own predictor.
TEST(InterMotion, SubPartitionsUseDecodingOrder)
{
    MotionFixture f(SliceP);
    f.neighbour(0, 0, 2, {100, 100}); // D of the macroblock
    f.neighbour(1, 0, 2, {200, 200}); // B
    f.neighbour(2, 0, 2, {300, 300}); // C
    f.neighbour(0, 1, 2, {400, 400}); // A
    MbContext m = f.context(1, 1);
    ASSERT_TRUE(applyMbType(*m.mb, SliceP, 3));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(applySubMbType(*m.mb, SliceP, i, 0));
    m.mb->refIdx[0] = {0, 1, 2, 0};
    const Mv mvd[4] = {{1, 0}, {0, 2}, {3, 0}, {0, 5}};
    for (int k = 0; k < 16; ++k)
        m.mb->mvd[0][size_t(k)] = mvd[((k >> 3) << 1) | ((k & 3) >> 1)];
    deriveMotion(f.sc, m);
    // block 0: A, B and C (inside B) all use refIdx 2: median(400, 200, 200) + mvd
    expectMv(m.mb->mv[0][0], 201, 200, "block 0");
    // block 1 (refIdx 1): no match: median(block 0, B, C) + mvd
    expectMv(m.mb->mv[0][2], 201, 202, "block 1");
    // block 2 (refIdx 2): A (ref 2, 400), B = block 0 (ref 0), C = block 1 (ref 1): one match
    expectMv(m.mb->mv[0][8], 403, 400, "block 2");
    // block 3 (refIdx 0): C unavailable so D = block 0, the only refIdx 0 neighbour
    expectMv(m.mb->mv[0][10], 201, 205, "block 3");
}

// B_Skip with spatial direct: refIdx by MinPositive over A, B, C; vectors zero where the
// colocated block is still (colZeroFlag) and refIdx is 0.
TEST(InterMotion, SpatialDirect)
{
    MotionFixture f(SliceB);
    f.sh.directSpatialMvPred = true;
    f.neighbour(0, 1, 1, {6, 6});  // A: L0 ref 1
    f.neighbour(1, 0, 0, {-8, 2}); // B: L0 ref 0
    MbRecord& b = f.mbs[1];
    b.refIdx[1] = {1, 1, 1, 1}; // B also uses L1 ref 1
    b.mv[1].fill(Mv{5, -5});
    f.neighbour(2, 0, 0, {10, 4}); // C: L0 ref 0
    // colocated (L1[0]): still in the top-left 8x8 corner, moving elsewhere
    MbMotion& col = f.l1.motionAt(1, 1);
    col.intra = 0;
    for (int b8 = 0; b8 < 4; ++b8) {
        col.refIdx[0][b8] = 0;
        col.refPicId[0][b8] = f.l0a.id;
    }
    for (int k = 0; k < 16; ++k)
        col.mv[0][k] = k == 0 ? Mv{1, -1} : Mv{16, 0};
    col.setColocatedVectors();
    MbContext m = f.context(1, 1);
    m.mb->kind = MbKind::BSkip;
    deriveMotion(f.sc, m);
    EXPECT_EQ(m.mb->refIdx[0][0], 0);
    EXPECT_EQ(m.mb->refIdx[1][0], 1);
    EXPECT_EQ(m.mb->subPred[0], PredBi);
    // L0 refIdx 0: B and C match, so the median of A, B and C; zero where the colocated is still
    expectMv(m.mb->mv[0][0], 0, 0, "colocated still: L0 zero");
    expectMv(m.mb->mv[0][3], 6, 4, "L0 median of A, B, C");
    // L1 refIdx 1 is not 0: colZeroFlag does not apply; only B uses L1
    expectMv(m.mb->mv[1][0], 5, -5, "L1 from B");
    expectMv(m.mb->mv[1][15], 5, -5, "L1 from B");
}

// Temporal direct: refIdxL0 is where the colocated block's reference sits in the current
// list 0; vectors scaled by the POC distances (8-191 .. 8-197).
TEST(InterMotion, TemporalDirect)
{
    MotionFixture f(SliceB);
    f.sh.directSpatialMvPred = false;
    MbMotion& col = f.l1.motionAt(0, 0);
    col.intra = 0;
    for (int b8 = 0; b8 < 4; ++b8) {
        col.refIdx[0][b8] = 3;          // an index of the colocated picture's own list
        col.refPicId[0][b8] = f.l0b.id; // which is l0b: index 1 of the current list 0
    }
    for (Mv& v : col.mv[0])
        v = Mv{32, -16};
    col.setColocatedVectors();
    f.l1.storeIntraMotion(1); // the next macroblock's colocated is intra
    MbContext m = f.context(0, 0);
    m.mb->kind = MbKind::BDirect16x16;
    deriveMotion(f.sc, m);
    // tb = 4 - 0, td = 8 - 0: tx = 16384 / 8 = 2048, DistScaleFactor = (4 * 2048 + 32) >> 6 = 128
    EXPECT_EQ(m.mb->refIdx[0][2], 1);
    EXPECT_EQ(m.mb->refIdx[1][2], 0);
    expectMv(m.mb->mv[0][9], 16, -8, "L0 scaled");
    expectMv(m.mb->mv[1][9], -16, 8, "L1 = L0 - mvCol");

    MbContext m2 = f.context(1, 0);
    m2.mb->kind = MbKind::BDirect16x16;
    deriveMotion(f.sc, m2);
    EXPECT_EQ(m2.mb->refIdx[0][0], 0);
    expectMv(m2.mb->mv[0][0], 0, 0, "intra colocated");
    expectMv(m2.mb->mv[1][0], 0, 0, "intra colocated");
}
