// Deblocking: the x86 edge filters against the portable ones on random edges, and the
// boundary strength and filter control rules of 8.7 on a picture of two macroblocks.
#include "deblock/BoundaryStrength.h"
#include "deblock/Deblock.h"
#include "deblock/DeblockFilter.h"
#include "reconstruct/Reconstruct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace h264;

// Entry 0 is the portable set and serves as the reference; the others are run on copies of the
// same samples. With only the portable set on offer, the inner loop has nothing to compare.
TEST(DeblockFilter, EveryVersionMatchesThePortableFilters)
{
    NamedDeblockDsp dsps[4];
    int n = availableDeblockDsps(dsps, 4);
    ASSERT_GE(n, 1);
    std::mt19937 rng(3);
    constexpr int stride = 40;
    for (int round = 0; round < 4000; ++round) {
        // Smooth areas with a step and some noise, so that every branch of the filters is taken.
        std::vector<uint8_t> base(stride * 40);
        int a = std::uniform_int_distribution<int>(0, 255)(rng);
        int step = std::uniform_int_distribution<int>(-40, 40)(rng);
        int noise = std::uniform_int_distribution<int>(0, 12)(rng);
        // Odd rounds test a vertical edge with the step at x = 20, even rounds a horizontal one
        // with the step at y = 20.
        bool vertical = round & 1;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < stride; ++x) {
                int v = a + ((vertical ? x : y) >= 20 ? step : 0)
                        + std::uniform_int_distribution<int>(-noise, noise)(rng);
                base[size_t(y * stride + x)] = uint8_t(std::clamp(v, 0, 255));
            }
        int alpha = std::uniform_int_distribution<int>(0, 255)(rng);
        int beta = std::uniform_int_distribution<int>(0, 18)(rng);
        int8_t tc0[4];
        for (auto& t : tc0)
            t = int8_t(std::uniform_int_distribution<int>(-1, 25)(rng));
        // Chroma: Cb on the first 8 lines, Cr on the next 8 with thresholds of their own.
        ChromaPairParams pair{{alpha, std::uniform_int_distribution<int>(0, 255)(rng)},
                              {beta, std::uniform_int_distribution<int>(0, 18)(rng)},
                              {}};
        // Entries 0 to 3 (Cb) reuse the luma values, entries 4 to 7 (Cr) are drawn anew, so a
        // kernel that applies one plane's limits to both shows up.
        for (int k = 0; k < 8; ++k)
            pair.tc0[k] = k < 4 ? tc0[k] : int8_t(std::uniform_int_distribution<int>(-1, 25)(rng));
        // "across" steps over the edge and "along" follows it: 1 and 40 for a vertical edge, 40
        // and 1 for a horizontal one.
        ptrdiff_t across = vertical ? 1 : stride, along = vertical ? stride : 1;
        // The first sample past the edge, 4 samples in from the border: 4 * 40 + 20 = 180 for a
        // vertical edge, 20 * 40 + 4 = 804 for a horizontal one. The 16 samples along the edge
        // then end at position 19, well inside the 40x40 area.
        size_t at = size_t(vertical ? 4 * stride + 20 : 20 * stride + 4);
        const DeblockDsp& c = dsps[0].dsp;
        for (int v = 1; v < n; ++v) {
            const DeblockDsp& d = dsps[v].dsp;
            struct Case {
                const char* name;
                std::function<void(const DeblockDsp&, uint8_t*)> run;
            } cases[] = {
                {"luma normal",
                 [&](const DeblockDsp& k, uint8_t* p) {
                     (vertical ? k.lumaNormalV : k.lumaNormalH)(p, across, along, alpha, beta, tc0);
                 }},
                {"luma strong",
                 [&](const DeblockDsp& k, uint8_t* p) {
                     (vertical ? k.lumaStrongV : k.lumaStrongH)(p, across, along, alpha, beta);
                 }},
                {"chroma normal",
                 [&](const DeblockDsp& k, uint8_t* p) {
                     (vertical ? k.chromaNormalV : k.chromaNormalH)(p, p + 8 * along, across, along,
                                                                    pair);
                 }},
                {"chroma strong",
                 [&](const DeblockDsp& k, uint8_t* p) {
                     (vertical ? k.chromaStrongV : k.chromaStrongH)(p, p + 8 * along, across, along,
                                                                    pair);
                 }},
            };
            for (const Case& cs : cases) {
                // Both runs start from the same samples and the whole buffers are compared, so a
                // write outside the filtered edge fails as well as a wrong result.
                std::vector<uint8_t> want = base, got = base;
                cs.run(c, want.data() + at);
                cs.run(d, got.data() + at);
                ASSERT_EQ(got, want)
                    << dsps[v].name << " " << cs.name << (vertical ? " vertical" : " horizontal")
                    << " round " << round;
            }
        }
    }
}

// Random motion from a few pictures and vectors near each other (some far apart, some at the
// ends of the range), every version of the macroblock strengths against the portable one.
TEST(DeblockFilter, EveryStrengthVersionMatchesThePortableOne)
{
    NamedStrengthFn fns[4];
    const int n = availableStrengthFns(fns, 4);
    ASSERT_GE(n, 1);
    std::mt19937 rng(5);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto randomMotion = [&](MbMotion& m) {
        m.intra = 0;
        for (int l = 0; l < 2; ++l)
            for (int b8 = 0; b8 < 4; ++b8) {
                // Reference r stands for picture 7 + r in both lists, and -1 means the list is
                // unused. With just three pictures, the same one often turns up through different
                // lists or in neighbouring blocks.
                const int r = pick(-1, 2);
                m.refIdx[l][b8] = int8_t(r);
                m.refPicId[l][b8] = r < 0 ? -1 : 7 + r;
            }
        // About one round of motion in four spreads the horizontal component over -32767 to 32767,
        // where a difference of two vectors no longer fits in 16 bits. The vertical component
        // stays within 6 of zero.
        const int spread = pick(0, 3) == 0 ? 32767 : 6;
        for (int l = 0; l < 2; ++l)
            for (int k = 0; k < 16; ++k) {
                // Raster 4x4 block to its 8x8 block: bit 3 gives the lower half, bit 1 the right
                // half. Block 13 gives (1 << 1) | 0 = 2, the lower left one.
                const int b8 = ((k >> 3) << 1) | ((k & 3) >> 1);
                m.mv[l][k] = m.refIdx[l][b8] < 0
                                 ? Mv{}
                                 : Mv{int16_t(std::clamp(pick(-spread, spread), -32768, 32767)),
                                      int16_t(pick(-6, 6))};
            }
        // Often whole 8x8 blocks or macroblocks with one motion, as partitions give them.
        const int shape = pick(0, 2);
        for (int l = 0; l < 2; ++l)
            for (int k = 0; k < 16; ++k) {
                // Clearing bits 0 and 2 leads to the top left block of the same 8x8 block, as in
                // 15 to 10 or 7 to 2. That block maps to itself, so copying in place is fine in
                // this order.
                if (shape == 1)
                    m.mv[l][k] = m.mv[l][k & ~5];
                // Here k >> 2 runs over the four 8x8 entries, so references and vectors all become
                // those of block 0. They must change together, or an unused list could be left
                // with a vector that is not zero.
                if (shape == 2) {
                    m.mv[l][k] = m.mv[l][0];
                    m.refIdx[l][k >> 2] = m.refIdx[l][0];
                    m.refPicId[l][k >> 2] = m.refPicId[l][0];
                }
            }
        // Called last, once references and vectors have their final values.
        m.setColocatedVectors();
    };
    for (int round = 0; round < 20000; ++round) {
        MbMotion q, left, top;
        randomMotion(q);
        randomMotion(left);
        randomMotion(top);
        if (pick(0, 3) == 0)
            left = q;
        // Half the rounds have no coefficient bits, which leaves the strengths to motion; set bits
        // would otherwise hide many motion results behind a 2.
        const uint32_t nz = pick(0, 1) ? 0 : uint32_t(rng());
        uint8_t want[2][4][4], got[2][4][4];
        fns[0].fn(q, left, top, nz, want);
        for (int v = 1; v < n; ++v) {
            fns[v].fn(q, left, top, nz, got);
            // Compares all 32 strengths at once: two edge directions, four edges each, four
            // segments per edge.
            ASSERT_EQ(0, std::memcmp(got, want, sizeof want)) << fns[v].name << " round " << round;
        }
    }
}

namespace {

// Two macroblocks side by side, flat 100 on the left and 104 on the right, QP 36: the shared
// edge is filtered exactly when its bS is above 0.
struct TwoMbs {
    Picture pic;
    MbRecord mbs[2];
    // A macroblock's sliceNum is an index into this vector. Cases that need a second slice must
    // append an entry as well as set sliceNum.
    std::vector<SliceFilterParams> slices{SliceFilterParams{}};

    TwoMbs()
    {
        // Sizes are in macroblocks: 2 by 1 gives 32x16 luma samples and 16x8 in each chroma plane.
        pic.allocate(2, 1);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                pic.luma.row(y)[x] = x < 16 ? 100 : 104;
        for (Plane* p : {&pic.cb, &pic.cr})
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 16; ++x)
                    p->row(y)[x] = x < 8 ? 100 : 104;
        for (MbRecord& m : mbs) {
            m.sliceNum = 0;
            m.kind = MbKind::PInter;
            // 4x4 sub-partitions: the cases give single blocks their own motion.
            m.partShape = PartShape::P8x8;
            m.subShape.fill(SubShape::S4x4);
            m.qp = 36;
            m.qpc = {uint8_t(chromaQp(36, 0)), uint8_t(chromaQp(36, 0))};
        }
        // The starting point for the cases: every block predicts from picture 7 through list 0
        // with a zero vector, so the shared edge has strength 0 until a setup changes something.
        for (int mb = 0; mb < 2; ++mb)
            for (int r = 0; r < 16; ++r)
                setMotion(mb, r, 0, 7, {0, 0});
    }
    // The vector of raster 4x4 block r and the reference of its whole 8x8 block (a reference
    // index covers at least 8x8).
    void setMotion(int mb, int r, int list, int32_t refId, Mv mv)
    {
        MbMotion& m = pic.motionAt(mb, 0);
        // The reference is stored per 8x8 block, so setting one 4x4 block also changes the
        // reference of its three neighbours there, while their vectors stay. The last call for an
        // 8x8 block decides.
        const int b8 = ((r >> 3) << 1) | ((r & 3) >> 1);
        m.intra = 0;
        // Any used reference gets index 0, so pictures 7, 8 and 9 differ only in refPicId. The
        // strengths have to come from the picture, not from the index.
        m.refIdx[list][b8] = refId < 0 ? -1 : 0;
        m.refPicId[list][b8] = refId;
        m.mv[list][r] = mv;
    }
    // Which luma rows had their edge samples changed, as a string of 16 '0'/'1'.
    // bS of the edge between the two macroblocks, per 4 rows.
    std::string edgeStrengths()
    {
        // The first index is the direction (0 for vertical edges), the second the edge, the third
        // the segment of 4 samples. The macroblock asked for is at x = 1, y = 0, so bs[0][0] is
        // the shared edge.
        uint8_t bs[2][4][4];
        boundaryStrengths(pic, mbs, slices, 1, 0, bs);
        std::string r;
        for (int s = 0; s < 4; ++s)
            r += char('0' + bs[0][0][s]);
        return r;
    }
    std::string filteredRows()
    {
        // Cases change qp after the constructor ran, so the chroma QPs have to be derived again
        // before filtering.
        for (MbRecord& m : mbs)
            m.qpc = {uint8_t(chromaQp(m.qp, 0)), uint8_t(chromaQp(m.qp, 0))};
        // Filters the picture in place. A second call would start from filtered samples, hence one
        // TwoMbs per case.
        deblockPicture(pic, mbs, slices);
        std::string rows;
        for (int y = 0; y < 16; ++y)
            rows += (pic.luma.row(y)[15] != 100 || pic.luma.row(y)[16] != 104) ? '1' : '0';
        return rows;
    }
    // Only inspects the Cr samples beside the edge; filteredRows must have run first, as it does
    // the filtering for all planes.
    std::string filteredChromaRows()
    {
        std::string rows;
        for (int y = 0; y < 8; ++y)
            rows += (pic.cr.row(y)[7] != 100 || pic.cr.row(y)[8] != 104) ? '1' : '0';
        return rows;
    }
};

} // namespace

// Digit s of an expected string belongs to rows 4s to 4s + 3 of the shared edge, where block 4s +
// 3 of macroblock 0 meets block 4s of macroblock 1.
TEST(DeblockFilter, BoundaryStrength)
{
    struct Case {
        const char* name;
        std::function<void(TwoMbs&)> setup;
        const char* bs;
    } cases[] = {
        {"same motion", [](TwoMbs&) {}, "0000"},
        {"vector differs by 4",
         [](TwoMbs& t) {
             // Vectors are in quarter samples, so 4 is one whole luma sample and the smallest
             // difference that gives strength 1. Block 4 lies in the second row, hence "0100".
             t.setMotion(1, 4, 0, 7, {4, 0});
         },
         "0100"},
        {"vector differs by 3",
         [](TwoMbs& t) {
             t.setMotion(1, 4, 0, 7, {-3, 3});
         },
         "0000"},
        {"vertical component differs by 4",
         [](TwoMbs& t) {
             t.setMotion(0, 15, 0, 7, {0, -4});
         },
         "0001"},
        {"other picture",
         [](TwoMbs& t) {
             // Block 8 brings picture 8 to its whole 8x8 block, so block 12 below it changes too
             // and both lower digits become 1.
             t.setMotion(1, 8, 0, 8, {0, 0});
         },
         "0011"},
        {"same picture through list 1",
         [](TwoMbs& t) {
             // Both sides still use picture 7 with a zero vector; which list it comes through must
             // not matter.
             for (int r = 0; r < 16; ++r) {
                 t.setMotion(1, r, 0, -1, {});
                 t.setMotion(1, r, 1, 7, {0, 0});
             }
         },
         "0000"},
        {"two vectors against one",
         [](TwoMbs& t) {
             // List 1 becomes used for the whole upper left 8x8 block, so blocks 0 and 4 have two
             // vectors against one on the other side.
             t.setMotion(1, 0, 1, 9, {0, 0});
         },
         "1100"},
        {"bi-prediction with the lists swapped",
         [](TwoMbs& t) {
             // Vectors are matched by picture: 7 has (8, 0) and 9 has (-8, 0) on both sides,
             // although the lists are exchanged.
             for (int r = 0; r < 16; ++r) {
                 t.setMotion(0, r, 0, 7, {8, 0});
                 t.setMotion(0, r, 1, 9, {-8, 0});
                 t.setMotion(1, r, 0, 9, {-8, 0});
                 t.setMotion(1, r, 1, 7, {8, 0});
             }
             t.setMotion(1, 12, 1, 7, {12, 0}); // the vector for picture 7 moves by 4
         },
         "0001"},
        {"bi-prediction from one picture, vectors swapped",
         [](TwoMbs& t) {
             // With one picture in both lists, two pairings are possible. List against list
             // differs by 16, crosswise by 0, and one matching pairing is enough for strength 0.
             for (int r = 0; r < 16; ++r) {
                 t.setMotion(0, r, 0, 7, {8, 0});
                 t.setMotion(0, r, 1, 7, {-8, 0});
                 t.setMotion(1, r, 0, 7, {-8, 0});
                 t.setMotion(1, r, 1, 7, {8, 0});
             }
             // Row 3: both pairings differ by 4 or more.
             t.setMotion(1, 12, 0, 7, {0, 0});
             // Now (0, 0) twice meets (8, 0) and (-8, 0), a difference of 8 in either pairing.
             t.setMotion(1, 12, 1, 7, {0, 0});
         },
         "0001"},
        {"coefficients on either side",
         [](TwoMbs& t) {
             t.mbs[1].totalCoeff[0] = 1;
             t.mbs[0].totalCoeff[15] = 3;
         },
         "2002"},
        {"coefficients inside an 8x8 transform block",
         [](TwoMbs& t) {
             // Block 5 does not touch the shared edge, but its 8x8 transform block does, along
             // blocks 0 and 4. A coefficient anywhere in that transform block gives both rows
             // strength 2.
             t.mbs[1].transform8x8 = true;
             t.mbs[1].totalCoeff[5] = 2;
         },
         "2200"},
        {"intra on one side", [](TwoMbs& t) { t.mbs[0].kind = MbKind::IPCM; }, "4444"},
        {"slice edge kept by idc 2",
         [](TwoMbs& t) {
             // The intra neighbour would give 4, yet idc 2 in the slice of macroblock 1 switches
             // off its edges to other slices.
             t.mbs[0].kind = MbKind::I16x16;
             t.slices.push_back(SliceFilterParams{});
             t.slices[1].disableIdc = 2;
             t.mbs[1].sliceNum = 1;
         },
         "0000"},
    };
    for (const Case& c : cases) {
        TwoMbs t;
        c.setup(t);
        EXPECT_EQ(t.edgeStrengths(), c.bs) << c.name;
    }

    // Inside a macroblock: 3 for intra, internal 4x4 edges skipped with the 8x8 transform.
    TwoMbs t;
    t.mbs[1].kind = MbKind::I8x8;
    t.mbs[1].transform8x8 = true;
    uint8_t bs[2][4][4];
    boundaryStrengths(t.pic, t.mbs, t.slices, 1, 0, bs);
    // These strings hold raw byte values, not digits as edgeStrengths returns: four bytes of value
    // 4.
    EXPECT_EQ(std::string(bs[0][0], bs[0][0] + 4), std::string(4, 4));
    EXPECT_EQ(std::string(bs[0][1], bs[0][1] + 4), std::string(4, 0));
    EXPECT_EQ(std::string(bs[0][2], bs[0][2] + 4), std::string(4, 3));
    EXPECT_EQ(std::string(bs[1][0], bs[1][0] + 4), std::string(4, 0)); // top of the picture
    EXPECT_EQ(std::string(bs[1][2], bs[1][2] + 4), std::string(4, 3));
    EXPECT_EQ(std::string(bs[1][3], bs[1][3] + 4), std::string(4, 0));

    // Two 16x8 partitions: only the edge between them compares motion.
    TwoMbs u;
    // Blocks 8 to 15 form the lower partition. Its vector differs from the upper one by 4, which
    // gives strength 1 on horizontal edge 2.
    u.mbs[1].partShape = PartShape::P16x8;
    for (int r = 8; r < 16; ++r)
        u.setMotion(1, r, 0, 7, {4, 0});
    // Block 5 is in row 1, column 1, so it raises segment 1 to 2 on all four edges around it. The
    // expected strings need an explicit length because they contain zero bytes.
    u.mbs[1].totalCoeff[5] = 1;
    boundaryStrengths(u.pic, u.mbs, u.slices, 1, 0, bs);
    EXPECT_EQ(std::string(bs[1][2], bs[1][2] + 4), std::string("\1\2\1\1", 4));
    EXPECT_EQ(std::string(bs[1][1], bs[1][1] + 4), std::string("\0\2\0\0", 4));
    EXPECT_EQ(std::string(bs[0][1], bs[0][1] + 4), std::string("\0\2\0\0", 4));
    EXPECT_EQ(std::string(bs[0][2], bs[0][2] + 4), std::string("\0\2\0\0", 4));
}

// An edge uses the rounded mean QP of its two macroblocks plus the slice offsets. An intra
// neighbour gives strength 4 in the cases, so QP, offsets and idc alone decide whether the rows
// change.
TEST(DeblockFilter, QpAndFilterControls)
{
    const std::string none(16, '0'), all(16, '1');
    struct Case {
        const char* name;
        std::function<void(TwoMbs&)> setup;
        std::string rows;
    } cases[] = {
        {"intra neighbour", [](TwoMbs& t) { t.mbs[0].kind = MbKind::I16x16; }, all},
        {"QP too low",
         [](TwoMbs& t) {
             t.mbs[0].kind = MbKind::I16x16;
             t.mbs[0].qp = t.mbs[1].qp = 15;
         },
         none},
        {"I_PCM counts as QP 0",
         [](TwoMbs& t) {
             t.mbs[0].kind = MbKind::IPCM;
             t.mbs[0].qp = 40; // (0 + 10 + 1) >> 1 = 5: no filtering
             t.mbs[1].qp = 10;
         },
         none},
        {"the same QPs without I_PCM",
         [](TwoMbs& t) {
             t.mbs[0].kind = MbKind::I16x16;
             t.mbs[0].qp = 40; // (40 + 10 + 1) >> 1 = 25
             t.mbs[1].qp = 10;
         },
         all},
        {"FilterOffsetA lowers alpha to 0",
         [](TwoMbs& t) {
             t.mbs[0].kind = MbKind::I16x16;
             // 26 - 12 = 14, which is as ineffective as the plain QP 15 above.
             t.slices[0].alphaC0Offset = -12;
             t.mbs[0].qp = t.mbs[1].qp = 26;
         },
         none},
        {"FilterOffsetA raises alpha",
         [](TwoMbs& t) {
             t.mbs[0].kind = MbKind::I16x16;
             // 10 + 12 = 22 is enough to filter, where QP 10 alone is not. Both offsets are raised
             // because the alpha and the beta test must both pass.
             t.slices[0].alphaC0Offset = 12;
             t.slices[0].betaOffset = 12;
             t.mbs[0].qp = t.mbs[1].qp = 10;
         },
         all},
        {"filter off in the slice",
         [](TwoMbs& t) {
             t.mbs[0].kind = MbKind::I16x16;
             t.slices[0].disableIdc = 1;
         },
         none},
        {"slice edge filtered by idc 0 though the other slice is off",
         [](TwoMbs& t) {
             t.mbs[0].kind = MbKind::I16x16;
             // The left macroblock's slice is off, but the shared edge belongs to the right one,
             // whose own slice decides.
             t.slices[0].disableIdc = 1;
             t.slices.push_back(SliceFilterParams{});
             t.mbs[1].sliceNum = 1;
         },
         all},
    };
    for (const Case& c : cases) {
        TwoMbs t;
        c.setup(t);
        EXPECT_EQ(t.filteredRows(), c.rows) << c.name;
        // Chroma follows with the chroma QPs (I_PCM: QPc of QPY 0).
        EXPECT_EQ(t.filteredChromaRows(), c.rows.substr(0, 8)) << c.name;
    }
}
