// Inter prediction kernels against the formulas of 8.4.2.2 written out sample by sample,
// for the plain kernels and every vector set this CPU runs.
#include "inter/Mc.h"
#include "inter/McDsp.h"
#include "inter/MotionPred.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace h264;

namespace {

// A random picture plane for the kernels, paired with at(), which the formula functions read. at()
// clamps coordinates instead of using the border, so expected values stay right at distances where
// the stored border has ended.
struct TestPlane {
    Plane p;
    TestPlane(int w, int h, int border, std::mt19937& rng)
    {
        p.width = w;
        p.height = h;
        p.border = border;
        p.stride = w + 2 * border;
        p.storage.assign(size_t(p.stride) * size_t(h + 2 * border), 0);
        // Sample (0, 0) sits border rows and border columns into storage. The 48x32 luma plane
        // with border 32 has stride 112, so origin is at 32 * 112 + 32 = 3616. It points into
        // storage, which must not be reallocated afterwards.
        p.origin = p.storage.data() + size_t(border) * size_t(p.stride) + size_t(border);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p.row(y)[x] = uint8_t(rng() & 255);
        // Extremes make rounding and clipping faults visible.
        for (int i = 0; i < w * h / 8; ++i)
            p.row(int(rng() % unsigned(h)))[rng() % unsigned(w)] = (rng() & 1) ? 255 : 0;
        // The border the decoder fills after each picture: the outermost samples replicated.
        for (int y = -border; y < h + border; ++y)
            for (int x = -border; x < w + border; ++x)
                p.origin[ptrdiff_t(y) * p.stride + x] = p.row(
                    std::clamp(y, 0, h - 1))[std::clamp(x, 0, w - 1)];
    }
    int at(int x, int y) const
    {
        return p.row(std::clamp(y, 0, p.height - 1))[std::clamp(x, 0, p.width - 1)];
    }
};

int clip1(int v) { return std::clamp(v, 0, 255); }

// 8.4.2.2.1 as written: the named samples around integer position (xi, yi).
int lumaSample(const TestPlane& t, int xi, int yi, int xf, int yf)
{
    auto G = [&](int dx, int dy) { return t.at(xi + dx, yi + dy); };
    // Six-tap sum left unrounded and unclipped, because j needs the full intermediates. The
    // weights add up to 32, so a single pass is finished by (sum + 16) >> 5: a flat area of 100
    // gives 3200 and returns 100.
    auto tapH = [&](int dx, int dy) {
        return G(dx - 2, dy) - 5 * G(dx - 1, dy) + 20 * G(dx, dy) + 20 * G(dx + 1, dy)
               - 5 * G(dx + 2, dy) + G(dx + 3, dy);
    };
    auto tapV = [&](int dx, int dy) {
        return G(dx, dy - 2) - 5 * G(dx, dy - 1) + 20 * G(dx, dy) + 20 * G(dx, dy + 1)
               - 5 * G(dx, dy + 2) + G(dx, dy + 3);
    };
    // b lies halfway between G(0, 0) and G(1, 0), h halfway between G(0, 0) and G(0, 1). s is b
    // one row down and m is h one column to the right.
    const int b = clip1((tapH(0, 0) + 16) >> 5), h = clip1((tapV(0, 0) + 16) >> 5);
    const int s = clip1((tapH(0, 1) + 16) >> 5), m = clip1((tapV(1, 0) + 16) >> 5);
    // j from the horizontal intermediates b1 (8-244 allows either direction)
    const int j1 = tapH(0, -2) - 5 * tapH(0, -1) + 20 * tapH(0, 0) + 20 * tapH(0, 1)
                   - 5 * tapH(0, 2) + tapH(0, 3);
    // Two passes multiply by 32 * 32 = 1024, hence one rounding by 512 and a shift by 10.
    // Filtering the already clipped b values instead would round twice and give other results.
    const int j = clip1((j1 + 512) >> 10);
    // Quarter positions average two neighbours and round halves up: 10 and 11 give 11.
    auto avg = [](int a, int c) { return (a + c + 1) >> 1; };
    // Rows are yFrac, columns xFrac. Where both are odd, the value averages the nearest horizontal
    // and vertical half samples: xFrac 3, yFrac 1 takes b above and m to the right.
    const int table[4][4] = {
        // [yFrac][xFrac], Table 8-12
        {G(0, 0), avg(G(0, 0), b), b, avg(b, G(1, 0))},
        {avg(G(0, 0), h), avg(b, h), avg(b, j), avg(b, m)},
        {h, avg(h, j), j, avg(j, m)},
        {avg(G(0, 1), h), avg(h, s), avg(j, s), avg(m, s)},
    };
    return table[yf][xf];
}

int chromaSample(const TestPlane& t, int xi, int yi, int xf, int yf)
{
    // Bilinear weights in eighths that add up to 64. With xf 4, yf 0 and neighbours 10 and 13 this
    // is (320 + 416 + 32) >> 6 = 12. At fraction 0 the right and lower samples are still read but
    // weigh nothing.
    return ((8 - xf) * (8 - yf) * t.at(xi, yi) + xf * (8 - yf) * t.at(xi + 1, yi)
            + (8 - xf) * yf * t.at(xi, yi + 1) + xf * yf * t.at(xi + 1, yi + 1) + 32)
           >> 6;
}

struct DspCase {
    std::string name;
    McDsp dsp;
};

// The plain kernels come first, then each vector set that mcDspFor accepts. A refused set is left
// out without failing, so a pass covers just the sets available on the machine running the tests.
std::vector<DspCase> dspSets()
{
    std::vector<DspCase> sets{{"plain", plainMcDsp()}};
    const std::pair<McIsa, const char*> isas[] = {
        {McIsa::Sse2, "sse2"}, {McIsa::Ssse3, "ssse3"}, {McIsa::Avx2, "avx2"}};
    for (auto [isa, name] : isas) {
        McDsp d;
        if (mcDspFor(isa, d))
            sets.push_back({name, d});
    }
    return sets;
}

// Luma width and height. The chroma test halves them, which takes its blocks from 8x8 down to 2x2.
constexpr int kSizes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};

} // namespace

// Every fractional position and block size, at positions inside, at the edge and far outside
// the picture (the edge-emulation path), for each kernel set.
TEST(InterMc, LumaMatchesFormula)
{
    // The fixed seed makes a failure repeatable. The generator is not restarted between kernel
    // sets, so each set gets its own vectors.
    std::mt19937 rng(17);
    const TestPlane ref(48, 32, 32, rng);
    for (const DspCase& set : dspSets()) {
        for (auto [w, h] : kSizes) {
            // The low two bits are the horizontal quarter, the high two the vertical one: frac 6
            // means x 2, y 1.
            for (int frac = 0; frac < 16; ++frac) {
                for (int trial = 0; trial < 24; ++trial) {
                    // Integer displacement from -200 to +200 samples covers every path.
                    const int range = trial < 12 ? 40 : 400;
                    // The remainder is converted to int before the subtraction so that it can go
                    // negative. Range 40 gives -20 to 19, which together with the filter taps
                    // stays inside the 32-sample border; range 400 goes far beyond it.
                    const int ix = int(rng() % unsigned(range)) - range / 2;
                    const int iy = int(rng() % unsigned(range)) - range / 2;
                    const int px = int(rng() % 3) * 16, py = int(rng() % 2) * 16;
                    // Quarter-sample units with the fraction added to the whole part, also for
                    // negative vectors: ix -3 with fraction 1 gives -11, which splits back into
                    // -11 >> 2 = -3 and -11 & 3 = 1.
                    const Mv mv{int16_t(ix * 4 + (frac & 3)), int16_t(iy * 4 + (frac >> 2))};
                    // Written, and averaged into a first prediction (default bi-prediction).
                    uint8_t out[16 * 20] = {}, avg[16 * 20], first[16 * 20];
                    for (auto& v : first)
                        v = uint8_t(rng() & 255);
                    std::copy(first, first + 16 * 20, avg);
                    predictLumaBlock(set.dsp, ref.p, px, py, w, h, mv, out, 20);
                    // The last argument selects averaging into what the buffer already holds, so
                    // avg has to start as a copy of first.
                    predictLumaBlock(set.dsp, ref.p, px, py, w, h, mv, avg, 20, true);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            const int want = lumaSample(ref, px + x + ix, py + y + iy, frac & 3,
                                                        frac >> 2);
                            ASSERT_EQ(out[y * 20 + x], want)
                                << set.name << " " << w << "x" << h << " frac " << frac << " at "
                                << x << "," << y << " mv " << mv.x << "," << mv.y;
                            ASSERT_EQ(avg[y * 20 + x], (first[y * 20 + x] + want + 1) >> 1)
                                << set.name << " averaged " << w << "x" << h << " frac " << frac;
                        }
                    // Blocks are at most 16 wide in a stride of 20, so at least four columns on
                    // the right must keep their random fill. A kernel storing a whole vector
                    // register for a narrow block would show up here.
                    for (int y = 0; y < 16; ++y)
                        for (int x = w; x < 20; ++x)
                            ASSERT_EQ(avg[y * 20 + x], first[y * 20 + x])
                                << set.name << " wrote past the block";
                }
            }
        }
    }
}

TEST(InterMc, ChromaMatchesFormula)
{
    std::mt19937 rng(18);
    // The two planes have different contents, so exchanging Cb and Cr would be noticed.
    const TestPlane cb(24, 16, 16, rng), cr(24, 16, 16, rng);
    for (const DspCase& set : dspSets()) {
        for (auto [lw, lh] : kSizes) {
            const int w = lw / 2, h = lh / 2;
            // Chroma fractions are eighths: the low three bits are horizontal, the high three
            // vertical, giving 64 combinations.
            for (int frac = 0; frac < 64; ++frac) {
                for (int trial = 0; trial < 8; ++trial) {
                    const int range = trial < 4 ? 24 : 300;
                    const int ix = int(rng() % unsigned(range)) - range / 2;
                    const int iy = int(rng() % unsigned(range)) - range / 2;
                    const int px = int(rng() % 3) * 8, py = int(rng() % 2) * 8;
                    // The chroma planes have half the luma resolution, so the same vector units
                    // count eighths of a chroma sample here, and a whole sample is 8.
                    const Mv mv{int16_t(ix * 8 + (frac & 7)), int16_t(iy * 8 + (frac >> 3))};
                    uint8_t outCb[8 * 12] = {}, outCr[8 * 12] = {}, avgCb[8 * 12], avgCr[8 * 12],
                                      first[8 * 12];
                    for (auto& v : first)
                        v = uint8_t(rng() & 255);
                    std::copy(first, first + 8 * 12, avgCb);
                    std::copy(first, first + 8 * 12, avgCr);
                    predictChromaBlocks(set.dsp, cb.p, cr.p, px, py, w, h, mv, outCb, outCr, 12);
                    predictChromaBlocks(set.dsp, cb.p, cr.p, px, py, w, h, mv, avgCb, avgCr, 12,
                                        true);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            const int wantCb = chromaSample(cb, px + x + ix, py + y + iy, frac & 7,
                                                            frac >> 3);
                            const int wantCr = chromaSample(cr, px + x + ix, py + y + iy, frac & 7,
                                                            frac >> 3);
                            ASSERT_EQ(outCb[y * 12 + x], wantCb)
                                << set.name << " " << w << "x" << h << " frac " << frac;
                            ASSERT_EQ(outCr[y * 12 + x], wantCr)
                                << set.name << " Cr " << w << "x" << h << " frac " << frac;
                            ASSERT_EQ(avgCb[y * 12 + x], (first[y * 12 + x] + wantCb + 1) >> 1)
                                << set.name << " averaged";
                            ASSERT_EQ(avgCr[y * 12 + x], (first[y * 12 + x] + wantCr + 1) >> 1)
                                << set.name << " averaged";
                        }
                }
            }
        }
    }
}

// A whole macroblock from one reference: the one-call copy of full-sample vectors (inside the
// border, at its edge, and beyond it where the edge path takes over) and fractional vectors,
// written and averaged, luma and both chroma planes.
TEST(InterMc, MacroblockMatchesFormula)
{
    std::mt19937 rng(21);
    const TestPlane luma(48, 32, 32, rng), cb(24, 16, 16, rng), cr(24, 16, 16, rng);
    for (const DspCase& set : dspSets()) {
        for (int trial = 0; trial < 400; ++trial) {
            // Mostly multiples of two samples (the copy), some fractional vectors.
            const int range = trial % 3 == 0 ? 200 : 70;
            // Eight quarter samples are two luma samples and exactly one chroma sample, so step 8
            // keeps the three planes on full samples. Step 1, used in one trial of four, lets
            // fractions through.
            const int step = trial % 4 == 3 ? 1 : 8;
            const Mv mv{int16_t((int(rng() % unsigned(range)) - range / 2) * step),
                        int16_t((int(rng() % unsigned(range)) - range / 2) * step)};
            const int px = int(rng() % 3) * 16, py = int(rng() % 2) * 16;
            // The chroma planes also use stride 20, so their 8x8 blocks fill only a corner and the
            // rest serves as guard area, below as well as to the right.
            uint8_t first[3][16 * 20], out[3][16 * 20], avg[3][16 * 20];
            for (auto& plane : first)
                for (auto& v : plane)
                    v = uint8_t(rng() & 255);
            std::copy(&first[0][0], &first[0][0] + sizeof first, &avg[0][0]);
            predictMbBlocks(set.dsp, luma.p, cb.p, cr.p, px, py, mv, out[0], 20, out[1], out[2], 20);
            predictMbBlocks(set.dsp, luma.p, cb.p, cr.p, px, py, mv, avg[0], 20, avg[1], avg[2], 20,
                            true);
            for (int c = 0; c < 3; ++c) {
                const int size = c == 0 ? 16 : 8;
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 20; ++x) {
                        if (x >= size || y >= size) {
                            ASSERT_EQ(avg[c][y * 20 + x], first[c][y * 20 + x])
                                << set.name << " wrote past the block";
                            continue;
                        }
                        // Shift and mask split negative vectors consistently. For mv.x = -3 luma
                        // gets -1 and 1/4, which is -3/4 of a sample; chroma gets -1 and 5/8,
                        // which is -3/8.
                        const int want
                            = c == 0 ? lumaSample(luma, px + x + (mv.x >> 2), py + y + (mv.y >> 2),
                                                  mv.x & 3, mv.y & 3)
                                     : chromaSample(c == 1 ? cb : cr, px / 2 + x + (mv.x >> 3),
                                                    py / 2 + y + (mv.y >> 3), mv.x & 7, mv.y & 7);
                        ASSERT_EQ(out[c][y * 20 + x], want)
                            << set.name << " plane " << c << " mv " << mv.x << "," << mv.y;
                        ASSERT_EQ(avg[c][y * 20 + x], (first[c][y * 20 + x] + want + 1) >> 1)
                            << set.name << " averaged, plane " << c;
                    }
            }
        }
    }
}

// Default, explicit single-list and weighted bi-prediction (8-270 .. 8-273) with weights,
// offsets and denominators covering rounding and clipping at both ends.
TEST(InterMc, WeightingMatchesFormula)
{
    std::mt19937 rng(19);
    struct Weights {
        int logWD, w0, w1, o;
    };
    // The first two rows reduce to the default average, since (32a + 32b + 32) >> 6 equals (a + b
    // + 1) >> 1. The row with logWD 6 pushes results over 255, and the one with both -128 values
    // pushes single-list results below 0.
    const Weights table[] = {{0, 1, 1, 0},       {5, 32, 32, 0},     {5, 48, 16, 0},
                             {5, -10, 74, 0},    {7, 127, -50, -30}, {6, 127, 127, 127},
                             {2, -128, 3, -128}, {0, 3, -2, 10},     {1, 2, 2, 1}};
    for (const DspCase& set : dspSets()) {
        for (int w : {2, 4, 8, 16}) {
            const int wi = avgWidthIndex(w);
            for (const Weights& wt : table) {
                uint8_t a[16 * 18], b[16 * 18], dst[16 * 18];
                for (auto& v : a)
                    v = uint8_t(rng());
                for (auto& v : b)
                    v = uint8_t(rng());
                const int h = w == 2 ? 2 : w;

                // The kernels work in place, with dst as both first prediction and destination, so
                // it is refilled from a before each of the three calls.
                std::copy(std::begin(a), std::end(a), dst);
                set.dsp.avg[wi](dst, 18, b, 18, h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        ASSERT_EQ(dst[y * 18 + x], (a[y * 18 + x] + b[y * 18 + x] + 1) >> 1)
                            << set.name;

                std::copy(std::begin(a), std::end(a), dst);
                set.dsp.weight[wi](dst, 18, h, wt.logWD, wt.w0, wt.o);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const int p = a[y * 18 + x];
                        // Denominator 0 needs its own branch, as the rounding term would shift by
                        // -1. With {7, 127, -50, -30} and p = 200: (25400 + 64) >> 7 = 198, and
                        // the offset makes it 168.
                        const int want
                            = wt.logWD >= 1
                                  ? clip1(((p * wt.w0 + (1 << (wt.logWD - 1))) >> wt.logWD) + wt.o)
                                  : clip1(p * wt.w0 + wt.o);
                        ASSERT_EQ(dst[y * 18 + x], want) << set.name << " weight w=" << w;
                    }

                std::copy(std::begin(a), std::end(a), dst);
                set.dsp.biWeight[wi](dst, 18, b, 18, h, wt.logWD, wt.w0, wt.w1, wt.o);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        // Two weighted samples are summed, so the shift is one more than logWD.
                        // With {5, 48, 16, 0}, 100 and 60 give (4800 + 960 + 32) >> 6 = 90.
                        const int want = clip1(
                            ((a[y * 18 + x] * wt.w0 + b[y * 18 + x] * wt.w1 + (1 << wt.logWD))
                             >> (wt.logWD + 1))
                            + wt.o);
                        ASSERT_EQ(dst[y * 18 + x], want) << set.name << " biweight w=" << w;
                    }
            }
        }
    }
}

// Implicit weights and the scaling factor of temporal direct from POC distances, including
// the clipping of tb/td and the fall-backs to equal weights.
TEST(InterMotion, PocDistanceScaling)
{
    struct Case {
        int cur, poc0, poc1;
        bool lt0, lt1;
        int dsf, w0;
    };
    // Third row: tb = 3, td = 4, tx = (16384 + 2) / 4 = 4096, so the factor is (3 * 4096 + 32) >>
    // 6 = 192. List 1 gets 192 >> 2 = 48 and list 0 the remaining 64 - 48 = 16.
    const Case cases[] = {
        {2, 0, 4, false, false, 128, 32},     // midway
        {1, 0, 4, false, false, 64, 48},      // nearer list 0
        {3, 0, 4, false, false, 192, 16},     // nearer list 1
        {6, 4, 0, false, false, -128, 96},    // list 1 before list 0 (negative td)
        {10, 0, 1, false, false, 1023, 32},   // DistScaleFactor clipped, >> 2 above 128
        {-10, 0, 1, false, false, -1024, 32}, // below -64
        {1, 0, 4, true, false, 64, 32},       // long-term
        {1, 0, 4, false, true, 64, 32},
        {500, 0, 300, false, false, 256, 0}, // tb and td clipped to 127: tx = (16384 + 63) / 127
        {8, 4, 4, false, false, 256, 32},    // td 0
    };
    for (const Case& c : cases) {
        // Equal POCs make td 0, which the scaling would divide by, so only the implicit weight is
        // checked for that row.
        if (c.poc1 != c.poc0) {
            EXPECT_EQ(distScaleFactor(c.cur, c.poc0, c.poc1), c.dsf)
                << c.cur << " " << c.poc0 << " " << c.poc1;
        }
        EXPECT_EQ(implicitWeight0(c.cur, c.poc0, c.poc1, c.lt0, c.lt1), c.w0)
            << c.cur << " " << c.poc0 << " " << c.poc1;
    }
}

// Median and directional predictors of 8.4.1.3.
TEST(InterMotion, PredictorRules)
{
    const MvNeighbour none{};
    auto n = [](int ref, int x, int y) {
        return MvNeighbour{true, ref, Mv{int16_t(x), int16_t(y)}};
    };
    // Available but without a reference, which differs from none: an intra B stops the rule that A
    // alone is taken when B and C are both unavailable.
    const MvNeighbour intra{true, -1, {}};
    struct Case {
        const char* what;
        MvNeighbour a, b, c;
        int ref;
        MvpShape shape;
        Mv want;
    };
    // A directional shape applies only if its neighbour uses the wanted reference; otherwise the
    // median rules decide. In "16x8 top, B other ref" A and C both match, so the result is the
    // median of 1, 9 and 2, which is 2.
    const Case cases[] = {
        {"median per component", n(0, 1, 9), n(0, 5, -3), n(0, 3, 4), 0, MvpShape::Median, {3, 4}},
        {"one matching reference", n(1, 1, 9), n(0, 5, -3), n(2, 3, 4), 0, MvpShape::Median, {5, -3}},
        {"two matching: median", n(0, 1, 9), n(0, 5, -3), n(2, 3, 4), 0, MvpShape::Median, {3, 4}},
        {"none matching: median", n(1, 1, 9), n(1, 5, -3), n(2, 3, 4), 0, MvpShape::Median, {3, 4}},
        {"only A available: A", n(1, 7, 8), none, none, 0, MvpShape::Median, {7, 8}},
        {"A and intra B: median with zeros", n(1, 7, 8), intra, none, 0, MvpShape::Median, {0, 0}},
        {"16x8 top takes B", n(0, 1, 1), n(0, 9, 9), n(0, 2, 2), 0, MvpShape::Top16x8, {9, 9}},
        {"16x8 top, B other ref: median",
         n(0, 1, 1),
         n(1, 9, 9),
         n(0, 2, 2),
         0,
         MvpShape::Top16x8,
         {2, 2}},
        {"16x8 bottom takes A", n(0, 1, 1), n(0, 9, 9), n(0, 2, 2), 0, MvpShape::Bottom16x8, {1, 1}},
        {"8x16 left takes A", n(2, -4, 1), n(0, 9, 9), n(0, 2, 2), 2, MvpShape::Left8x16, {-4, 1}},
        {"8x16 right takes C", n(0, 1, 1), n(0, 9, 9), n(0, 2, 2), 0, MvpShape::Right8x16, {2, 2}},
        {"8x16 right, C other: one match",
         n(3, 1, 1),
         n(0, 9, 9),
         n(1, 2, 2),
         0,
         MvpShape::Right8x16,
         {9, 9}},
    };
    for (const Case& c : cases) {
        const Mv got = predictMv(c.a, c.b, c.c, c.ref, c.shape);
        EXPECT_EQ(got.x, c.want.x) << c.what;
        EXPECT_EQ(got.y, c.want.y) << c.what;
    }
    // A negative index means no reference: the smaller value wins only when both are non-negative,
    // otherwise the larger one.
    EXPECT_EQ(minPositive(-1, 2), 2);
    EXPECT_EQ(minPositive(3, 2), 2);
    EXPECT_EQ(minPositive(-1, -1), -1);
}
