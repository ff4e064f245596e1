// Scaling and inverse transforms against the formulas of ITU-T H.264 8.5, written out
// independently here, and every x86 version against the portable one on random blocks; the
// same for the intra 8x8 reference sample filtering.
#include "reconstruct/IntraPred.h"
#include "reconstruct/Reconstruct.h"
#include "reconstruct/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

using namespace h264;

namespace {

// 8.5.12.2 as a pair of matrix passes; the >> 1 of odd rows keeps it from being a plain product.
void refIdct4(const int16_t* d, int out[16])
{
    // One-dimensional pass: e0 and e1 come from the even inputs, e2 and e3 from the odd ones, and
    // the outputs are their sums and differences. A lone in[0] of 64 gives 64 in all four places.
    auto pass = [](const int in[4], int o[4]) {
        int e0 = in[0] + in[2], e1 = in[0] - in[2], e2 = (in[1] >> 1) - in[3],
            e3 = in[1] + (in[3] >> 1);
        o[0] = e0 + e3, o[1] = e1 + e2, o[2] = e1 - e2, o[3] = e0 - e3;
    };
    int f[4][4], h[4][4];
    // Rows first, then columns. The halving shifts drop bits, so the other order can give results
    // that differ by a rounding step.
    for (int i = 0; i < 4; ++i) {
        int in[4] = {d[i * 4], d[i * 4 + 1], d[i * 4 + 2], d[i * 4 + 3]};
        pass(in, f[i]);
    }
    for (int j = 0; j < 4; ++j) {
        int in[4] = {f[0][j], f[1][j], f[2][j], f[3][j]}, o[4];
        pass(in, o);
        for (int i = 0; i < 4; ++i)
            h[i][j] = o[i];
    }
    // Rounds off the 6 fractional bits: a lone DC of 32 gives 1 in each sample, while 31 gives 0.
    for (int k = 0; k < 16; ++k)
        out[k] = (h[k / 4][k % 4] + 32) >> 6;
}

// Works like refIdct4 with eight-point passes, rows before columns and one rounding at the end.
// Intermediates are plain ints, so this reference cannot overflow the way 16-bit lanes could.
void refIdct8(const int16_t* d, int out[64])
{
    // The even-numbered a values come from the even inputs and the odd-numbered ones from the odd
    // inputs. The b stage combines within each half, and the outputs pair the two halves in
    // mirrored order: o[0] and o[7] share b[0] and b[7].
    auto pass = [](const int* x, int* o) {
        int a[8];
        a[0] = x[0] + x[4];
        a[1] = -x[3] + x[5] - x[7] - (x[7] >> 1);
        a[2] = x[0] - x[4];
        a[3] = x[1] + x[7] - x[3] - (x[3] >> 1);
        a[4] = (x[2] >> 1) - x[6];
        a[5] = -x[1] + x[7] + x[5] + (x[5] >> 1);
        a[6] = x[2] + (x[6] >> 1);
        a[7] = x[3] + x[5] + x[1] + (x[1] >> 1);
        int b[8] = {a[0] + a[6], a[1] + (a[7] >> 2), a[2] + a[4], a[3] + (a[5] >> 2),
                    a[2] - a[4], (a[3] >> 2) - a[5], a[0] - a[6], a[7] - (a[1] >> 2)};
        o[0] = b[0] + b[7], o[1] = b[2] + b[5], o[2] = b[4] + b[3], o[3] = b[6] + b[1];
        o[4] = b[6] - b[1], o[5] = b[4] - b[3], o[6] = b[2] - b[5], o[7] = b[0] - b[7];
    };
    int g[8][8], m[8][8];
    for (int i = 0; i < 8; ++i) {
        int in[8];
        for (int j = 0; j < 8; ++j)
            in[j] = d[i * 8 + j];
        pass(in, g[i]);
    }
    for (int j = 0; j < 8; ++j) {
        int in[8], o[8];
        for (int i = 0; i < 8; ++i)
            in[i] = g[i][j];
        pass(in, o);
        for (int i = 0; i < 8; ++i)
            m[i][j] = o[i];
    }
    for (int k = 0; k < 64; ++k)
        out[k] = (m[k / 8][k % 8] + 32) >> 6;
}

int clip255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Coefficients of a conforming stream keep every intermediate value within 16 bits; random
// blocks stay well inside that.
template <int N>
void randomBlock(std::mt19937& rng, int16_t* d, int amplitude)
{
    // About one coefficient in four is drawn from the amplitude range and the rest are zero, which
    // gives sparse blocks. The amplitude must fit in int16_t.
    std::uniform_int_distribution<int> coeff(-amplitude, amplitude), sparse(0, 3);
    for (int k = 0; k < N; ++k)
        d[k] = sparse(rng) == 0 ? int16_t(coeff(rng)) : int16_t(0);
}

} // namespace

// Two stages per round: the full transforms of each version against the reference formulas, then
// the DC shortcuts of each version against the portable full transform, which the first stage has
// just checked.
TEST(ReconTransform, EveryVersionMatchesTheFormulasOnRandomBlocks)
{
    NamedTransformDsp dsps[4];
    int n = availableTransformDsps(dsps, 4);
    ASSERT_GE(n, 1);
    // The portable version must come first and is tested like the others, so the test still does
    // something where no x86 version is available.
    EXPECT_STREQ(dsps[0].name, "c");
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> pixel(0, 255);
    for (int round = 0; round < 3000; ++round) {
        // Cycles through large, medium and small coefficients. Large ones push samples into
        // clipping, small ones leave the result to the rounding. The 8x8 blocks get a quarter of
        // it: 1000, 75 and 5.
        int amplitude = round % 3 == 0 ? 4000 : round % 3 == 1 ? 300 : 20;
        alignas(16) int16_t d4[16], d8[64];
        randomBlock<16>(rng, d4, amplitude);
        randomBlock<64>(rng, d8, amplitude / 4);
        uint8_t pred[8 * 8];
        for (auto& p : pred)
            p = uint8_t(pixel(rng));
        int r4[16], r8[64];
        refIdct4(d4, r4);
        refIdct8(d8, r8);
        for (int v = 0; v < n; ++v) {
            SCOPED_TRACE(dsps[v].name);
            // The columns to the right of the block are filled with 77, and the first of them is
            // checked afterwards, so a version that stores too wide a row is caught.
            uint8_t b4[4 * 6], b8[8 * 10]; // strides wider than the block
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 6; ++x)
                    b4[y * 6 + x] = x < 4 ? pred[y * 4 + x] : 77;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 10; ++x)
                    b8[y * 10 + x] = x < 8 ? pred[y * 8 + x] : 77;
            // The same coefficients go to each version in turn and are used again below, so a
            // version must leave its input unchanged.
            dsps[v].dsp.idct4x4Add(b4, 6, d4);
            dsps[v].dsp.idct8x8Add(b8, 10, d8);
            for (int k = 0; k < 16; ++k)
                ASSERT_EQ(b4[(k / 4) * 6 + k % 4], clip255(pred[k] + r4[k]))
                    << "4x4 round " << round << " sample " << k;
            for (int k = 0; k < 64; ++k)
                ASSERT_EQ(b8[(k / 8) * 10 + k % 8], clip255(pred[k] + r8[k]))
                    << "8x8 round " << round << " sample " << k;
            for (int y = 0; y < 8; ++y)
                ASSERT_EQ(b8[y * 10 + 8], 77);
            for (int y = 0; y < 4; ++y)
                ASSERT_EQ(b4[y * 6 + 4], 77);
        }
        // A lone DC gives the same as the full transform, in every version of the DC paths.
        for (int v = 0; v < n; ++v) {
            SCOPED_TRACE(dsps[v].name);
            // In every fifth round the DC is moved by 20000, up in odd rounds and down in even
            // ones. Alone that adds (20000 + 32) >> 6 = 313 or -312 to a sample, past either end
            // of the range. With d4[0] at most 4000 in size, the sum still fits in int16_t.
            const int dc
                = d4[0] + (round % 5 == 0 ? 20000 * (round % 2 ? 1 : -1) : 0); // clipping both ways
            uint8_t a[8 * 8], b[8 * 8];
            // a takes the portable full transform and b the shortcut. Neither is reset between the
            // three comparisons: each starts from the buffers the previous one found equal.
            for (int k = 0; k < 64; ++k)
                a[k] = b[k] = pred[k];
            int16_t dcOnly4[16] = {int16_t(dc)};
            idct4x4AddC(a, 8, dcOnly4);
            dsps[v].dsp.dcAdd4x4(b, 8, dc);
            ASSERT_EQ(std::vector<uint8_t>(a, a + 64), std::vector<uint8_t>(b, b + 64));
            int16_t dcOnly8[64] = {int16_t(dc)};
            idct8x8AddC(a, 8, dcOnly8);
            dsps[v].dsp.dcAdd8x8(b, 8, dc);
            ASSERT_EQ(std::vector<uint8_t>(a, a + 64), std::vector<uint8_t>(b, b + 64));
            // Four chroma blocks, each with its own DC.
            const int16_t quad[4] = {int16_t(dc), int16_t(-dc / 2), int16_t(d8[0] * 16),
                                     int16_t(d8[1] * 16)};
            // Block q starts at row 4 * (q >> 1) and column 4 * (q & 1). With a stride of 8, block
            // 3 begins at offset 32 + 4 = 36.
            for (int q = 0; q < 4; ++q) {
                int16_t one[16] = {quad[q]};
                idct4x4AddC(a + (q >> 1) * 32 + (q & 1) * 4, 8, one);
            }
            dsps[v].dsp.dcAdd2x2(b, 8, quad);
            ASSERT_EQ(std::vector<uint8_t>(a, a + 64), std::vector<uint8_t>(b, b + 64));
        }
    }
}

// First the tables built by prepareDequant are spot-checked against weight times normAdjust, then
// the scaling and DC functions are run for each QP from 0 to 51 and compared with the formulas.
TEST(ReconTransform, ScalingFollowsLevelScaleAndTheRoundingPerQp)
{
    // A custom matrix (raster) with distinct weights, so a transposed or misplaced weight shows.
    SliceContext sc;
    for (size_t l = 0; l < 6; ++l)
        for (size_t k = 0; k < 16; ++k)
            sc.scaling.list4x4[l][k] = uint8_t(6 + 7 * k + l);
    // The weights reach 8 + 189 + 1 = 198 here and 116 in the 4x4 lists, so they fit in uint8_t.
    for (size_t l = 0; l < 2; ++l)
        for (size_t k = 0; k < 64; ++k)
            sc.scaling.list8x8[l][k] = uint8_t(8 + 3 * k + l);
    // Derives the levelScale tables from the lists, so the lists must be filled before this call.
    prepareDequant(sc);
    // normAdjust by position class (8-315, 8-318).
    const int v4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                          {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
    const int v8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                          {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                          {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
    // The indices are list, QP % 6 and raster position. Each expected value multiplies the weight
    // at that position by the factor for its class.
    EXPECT_EQ(sc.levelScale4x4[2][0][0], (6 + 2) * v4[0][0]);
    // Position 5 is row 1, column 1, where both are odd: (6 + 35 + 2) * 29 = 1247.
    EXPECT_EQ(sc.levelScale4x4[2][5][5], (6 + 35 + 2) * v4[5][1]);
    // Positions 1 and 4 mirror each other and share a class but not a weight, so checking both (13
    // * 18 = 234 and 34 * 18 = 612) exposes a transposed list.
    EXPECT_EQ(sc.levelScale4x4[0][3][1], (6 + 7) * v4[3][2]);
    EXPECT_EQ(sc.levelScale4x4[0][3][4], (6 + 28) * v4[3][2]);
    EXPECT_EQ(sc.levelScale8x8[1][4][0], (8 + 1) * v8[4][0]);
    EXPECT_EQ(sc.levelScale8x8[0][2][9], (8 + 27) * v8[2][1]);         // (1,1)
    EXPECT_EQ(sc.levelScale8x8[0][2][18], (8 + 54) * v8[2][2]);        // (2,2)
    EXPECT_EQ(sc.levelScale8x8[0][1][1], (8 + 3) * v8[1][3]);          // (0,1)
    EXPECT_EQ(sc.levelScale8x8[0][1][16], (8 + 48) * v8[1][4]);        // (2,0)
    EXPECT_EQ(sc.levelScale8x8[0][5][3 * 8 + 2], (8 + 78) * v8[5][5]); // (3,2)

    std::mt19937 rng(5);
    std::uniform_int_distribution<int> level(-60, 60);
    for (int qp = 0; qp <= 51; ++qp) {
        SCOPED_TRACE(qp);
        int16_t c[64], d[64];
        // Odd positions get levels from -60 to 60, even ones only -1, 0 or 1.
        for (size_t k = 0; k < 64; ++k)
            c[k] = int16_t(k % 2 ? level(rng) : level(rng) % 2);
        // QP % 6 selects the table row, while QP / 6 only sets the shift.
        const int32_t* ls4 = sc.levelScale4x4[3][size_t(qp % 6)].data();
        // With the last argument true the DC is supplied separately, so scale4x4 must not write
        // d[0]. The 999 shows whether it did, and the loop below starts at 1.
        d[0] = 999;
        scale4x4(d, c, ls4, qp, true);
        EXPECT_EQ(d[0], 999);
        for (int k = 1; k < 16; ++k) {
            // The shift changes direction at QP 24. At QP 12 the product gets 2 added and is
            // shifted right by 2; at QP 30 it is shifted left by 1.
            int want = qp >= 24
                           ? (c[k] * ls4[k]) << (qp / 6 - 4)
                           : (c[k] * ls4[k] + (1 << (3 - qp / 6))) >> (4 - qp / 6); // 8-336, 8-337
            if (want == int16_t(want)) { // a conforming stream stays within 16 bits
                ASSERT_EQ(d[k], want);
            }
        }
        const int32_t* ls8 = sc.levelScale8x8[1][size_t(qp % 6)].data();
        // There is no separate DC for 8x8 blocks, so position 0 is compared as well. Flat weights
        // of 16 and the larger 8x8 factors need 6 bits of scaling instead of 4, which moves the
        // change of direction to QP 36.
        scale8x8(d, c, ls8, qp);
        for (int k = 0; k < 64; ++k) {
            int want = qp >= 36
                           ? (c[k] * ls8[k]) << (qp / 6 - 6)
                           : (c[k] * ls8[k] + (1 << (5 - qp / 6))) >> (6 - qp / 6); // 8-339, 8-340
            if (want == int16_t(want)) {
                ASSERT_EQ(d[k], want);
            }
        }
        // Intra16x16 DC: Hadamard (8-320) then 8-321 / 8-322.
        int32_t dcY[16];
        // Reads the first 16 levels as a 4x4 raster of DC values and scales them all with the
        // weight at position 0. The output is 32 bits wide, so no range test is needed before
        // comparing.
        lumaDcTransform(c, dcY, qp, ls4[0]);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                static const int A[4][4] = {
                    {1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
                int f = 0;
                // Computes A * c * A. A is symmetric, so it serves as its own transpose.
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b)
                        f += A[i][a] * c[a * 4 + b] * A[b][j];
                int want = qp >= 36 ? (f * ls4[0]) << (qp / 6 - 6)
                                    : (f * ls4[0] + (1 << (5 - qp / 6))) >> (6 - qp / 6);
                ASSERT_EQ(dcY[i * 4 + j], want);
            }
        // Chroma DC 2x2 (8-328, 8-330).
        int32_t dcC[4];
        // Uses the first four levels as a 2x2 raster.
        chromaDcTransform(c, dcC, qp, ls4[0]);
        int f[4] = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3], c[0] + c[1] - c[2] - c[3],
                    c[0] - c[1] - c[2] + c[3]};
        // The final shift does not round. At QP 0 ls4[0] is 9 * 10 = 90, so f = 3 gives 270 >> 5 =
        // 8, and f = -3 gives -9 because the shift goes towards minus infinity.
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(dcC[k], ((f[k] * ls4[0]) << (qp / 6)) >> 5);
    }
}

// The scaling-and-transform kernels of every version (two 4x4 blocks with and without the DC
// values given apart, one 8x8 block) against scaling then the formulas of 8.5.12.2 and
// 8.5.13.2, and each version's scaling of a lone 4x4 block against the portable one, on flat
// and custom matrices and every qP.
TEST(ReconTransform, ScaledBlocksMatchScalingThenTransform)
{
    SliceContext sc;
    for (size_t l = 0; l < 6; ++l)
        for (size_t k = 0; k < 16; ++k)
            sc.scaling.list4x4[l][k] = uint8_t(l == 0 ? 16 : 6 + 15 * k + l); // flat, and up to 236
    for (size_t l = 0; l < 2; ++l)
        for (size_t k = 0; k < 64; ++k)
            sc.scaling.list8x8[l][k] = uint8_t(l == 0 ? 16 : 255 - 3 * k); // flat, and up to 255
    prepareDequant(sc);
    NamedTransformDsp dsps[4];
    const int n = availableTransformDsps(dsps, 4);
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> pixel(0, 255);
    for (int round = 0; round < 2000; ++round) {
        // Runs through QP 0 to 51 in turn, so the 2000 rounds meet each QP at least 38 times.
        const int qp = round % 52;
        const int32_t* ls = sc.levelScale4x4[size_t(round % 2 ? 1 : 0)][size_t(qp % 6)].data();
        // Levels whose scaled values stay small, as in a conforming stream (16-bit intermediates).
        alignas(16) int16_t c[32];
        randomBlock<32>(rng, c, 40);
        // 4x4 scaling divides by 16, so this bound keeps scaled values within about 1000. Levels
        // are halved until they fit: at QP 48 with a table value of 160, a level of 40 shrinks to
        // 0, as even 1 * 160 * 256 = 40960 is over 16000. Zero always fits, so the loop ends.
        for (int k = 0; k < 32; ++k)
            while (std::abs(c[k]) * ls[k % 16] * (1 << qp / 6) > 16 * 1000)
                c[k] = int16_t(c[k] / 2);
        if (round % 7 == 0)
            std::fill(c + 16, c + 32, int16_t(0)); // an empty right block rides along
        const bool withDc = round % 3 != 0;
        // The first DC takes values from -256 to 256 in steps of 64, the second from 0 to 499, so
        // the two blocks usually differ and swapping them would show.
        const int16_t dc[2] = {int16_t(withDc ? 64 * (round % 9) - 256 : 0),
                               int16_t(withDc ? 3 * round % 500 : 0)};
        uint8_t pred[8 * 4];
        for (auto& p : pred)
            p = uint8_t(pixel(rng));
        int want[2][16];
        for (int k = 0; k < 2; ++k) {
            alignas(16) int16_t d[16];
            // Set before scaling, because scale4x4 leaves d[0] alone when withDc is true.
            d[0] = dc[k];
            scale4x4(d, c + 16 * k, ls, qp, withDc);
            refIdct4(d, want[k]);
        }
        for (int v = 0; v < n; ++v) {
            SCOPED_TRACE(dsps[v].name);
            uint8_t b[4 * 10];
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 10; ++x)
                    b[y * 10 + x] = x < 8 ? pred[y * 8 + x] : 77;
            for (int k = 0; k < 2; ++k) {
                alignas(16) int16_t d[16], plain[16];
                // Both outputs start with the same DC, so the comparison of 16 values also covers
                // an entry the scaling is meant to leave alone.
                d[0] = plain[0] = dc[k];
                dsps[v].dsp.scale4x4(d, c + 16 * k, ls, qp, withDc);
                scale4x4(plain, c + 16 * k, ls, qp, withDc);
                ASSERT_TRUE(std::equal(d, d + 16, plain)) << "scaling, round " << round;
            }
            // A null dc means that each block's DC is scaled from its own first level, matching
            // withDc being false in the reference.
            dsps[v].dsp.residual4x4Pair(b, 10, c, ls, qp, withDc ? dc : nullptr);
            for (int y = 0; y < 4; ++y) {
                // The pair lies side by side: x / 4 picks the block and x % 4 the column in it, so
                // x = 6, y = 1 reads want[1][6].
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(b[y * 10 + x], clip255(pred[y * 8 + x] + want[x / 4][y * 4 + x % 4]))
                        << "round " << round << " qp " << qp << " at " << x << "," << y;
                ASSERT_EQ(b[y * 10 + 8], 77);
            }
        }

        const int32_t* ls8 = sc.levelScale8x8[size_t(round % 2)][size_t(qp % 6)].data();
        alignas(16) int16_t c8[64], d8[64];
        randomBlock<64>(rng, c8, 40);
        // The same limit of about 1000 for the scaled value, with 64 in place of 16 because 8x8
        // scaling divides by 64.
        for (int k = 0; k < 64; ++k)
            while (std::abs(c8[k]) * ls8[k] * (1 << qp / 6) > 64 * 1000)
                c8[k] = int16_t(c8[k] / 2);
        // The expected block uses the portable scaling, which the previous test holds to the
        // formulas, followed by the reference transform.
        scale8x8(d8, c8, ls8, qp);
        int want8[64];
        refIdct8(d8, want8);
        uint8_t pred8[64];
        for (auto& p : pred8)
            p = uint8_t(pixel(rng));
        for (int v = 0; v < n; ++v) {
            SCOPED_TRACE(dsps[v].name);
            uint8_t b[8 * 10];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 10; ++x)
                    b[y * 10 + x] = x < 8 ? pred8[y * 8 + x] : 77;
            // Scales and transforms in one call and adds to the prediction in place, so b is
            // filled afresh for each version.
            dsps[v].dsp.residual8x8(b, 10, c8, ls8, qp);
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x)
                    ASSERT_EQ(b[y * 10 + x], clip255(pred8[y * 8 + x] + want8[y * 8 + x]))
                        << "8x8 round " << round << " qp " << qp << " at " << x << "," << y;
                ASSERT_EQ(b[y * 10 + 8], 77);
            }
        }
    }
}

// Each case is luma QP, offset, expected QPc. The sum is clipped to 0..51 before the table is
// applied: 51 + 12 becomes 51 and gives 39, 5 - 12 becomes 0, and 40 + 5 = 45 gives 38. Below 30
// the value passes through unchanged.
TEST(ReconTransform, ChromaQpFollowsTable8_15)
{
    const std::array<std::array<int, 3>, 12> cases = {{
        {0, 0, 0},
        {29, 0, 29},
        {30, 0, 29},
        {34, 0, 32},
        {39, 0, 35},
        {45, 0, 38},
        {51, 0, 39},
        {51, 12, 39},
        {40, 5, 38},
        {5, -12, 0},
        {20, 12, 31},
        {36, -2, 32},
    }};
    for (const auto& c : cases)
        EXPECT_EQ(chromaQp(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

#if defined(__x86_64__)
// Every availability of the four sides, on random samples (extremes included, where the
// three-tap averaging of bytes could round the wrong way).
TEST(ReconTransform, Intra8x8ReferenceFilteringMatchesThePortableOne)
{
    std::mt19937 rng(11);
    constexpr int stride = 48;
    for (int round = 0; round < 4000; ++round) {
        // The low four bits of the round run through all 16 combinations of available sides.
        const IntraAvail av{(round & 1) != 0, (round & 2) != 0, (round & 4) != 0, (round & 8) != 0};
        // Changes only every 16 rounds, so each combination of sides meets both spreads. With 255
        // many samples clamp to 0 or 255; with 3 neighbours are almost equal and the rounding
        // decides.
        const int spread = (round >> 4) % 3 == 0 ? 255 : 3;
        const int base = std::uniform_int_distribution<int>(0, 255)(rng);
        std::vector<uint8_t> pic(stride * 12);
        for (uint8_t& v : pic)
            v = uint8_t(std::clamp(base + std::uniform_int_distribution<int>(-spread, spread)(rng),
                                   0, 255));
        // Row 2, column 8 leaves room for the row above, the column to the left and the eight
        // samples above and to the right.
        const uint8_t* block = pic.data() + 2 * stride + 8;
        // The arrays start uninitialised and are compared in full, so both versions must write the
        // same value to every entry, even for sides that are not available.
        int16_t wantTop[17], wantLeft[9], gotTop[17], gotLeft[9];
        filterIntra8x8RefsC(block, stride, av, wantTop, wantLeft);
        filterIntra8x8RefsSse2(block, stride, av, gotTop, gotLeft);
        for (int k = 0; k < 17; ++k)
            ASSERT_EQ(gotTop[k], wantTop[k]) << "top " << k << " round " << round;
        for (int k = 0; k < 9; ++k)
            ASSERT_EQ(gotLeft[k], wantLeft[k]) << "left " << k << " round " << round;
    }
}
#endif
