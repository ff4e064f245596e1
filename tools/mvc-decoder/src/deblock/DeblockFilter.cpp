/*
 * Portable scalar filters for one macroblock edge, and the choice between them and the x86
 * versions. Each filter handles its lines independently: it reads the samples on both sides of the
 * edge, leaves the line as it is unless three threshold tests pass, and writes back in place. The
 * chroma pair functions run a single-plane filter on Cb and then on Cr. availableDeblockDsps()
 * fills function tables from the portable one up to the widest vectors, and deblockDsp() keeps the
 * last of them for the life of the process.
 */
#include "deblock/DeblockFilter.h"

#include "common/CpuFeatures.h"

#include <cstdlib>

namespace h264 {

namespace {

inline int clip3(int lo, int hi, int v) { return v < lo ? lo : v > hi ? hi : v; }
inline uint8_t clip1(int v) { return uint8_t(clip3(0, 255, v)); }

} // namespace

void lumaNormalC(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                 const int8_t* tc0)
{
    for (int line = 0; line < 16; ++line, pix += along) {
        int t0 = tc0[line >> 2];
        // A negative tc0 has to leave here: with t0 = -1 the ranges -t0..t0 below would be
        // inverted and clip3() would return a bound instead of 0.
        if (t0 < 0)
            continue;
        uint8_t* s = pix;
        // The samples are copied before anything is written, so the p1 and q1 updates below still
        // see the unfiltered p0 and q0.
        int p0 = s[-across], p1 = s[-2 * across], p2 = s[-3 * across];
        int q0 = s[0], q1 = s[across], q2 = s[2 * across];
        if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
            continue;
        // 8.7.2.3
        bool ap = std::abs(p2 - p0) < beta;
        bool aq = std::abs(q2 - q0) < beta;
        // Each flat side widens the limit by one. With p = 58 58 60, q = 70 72 72 (p2 first), t0 =
        // 2 and beta = 5, tc is 4 and delta is (40 - 14 + 4) >> 3 = 3, giving p0 = 63 and q0 = 67.
        int tc = t0 + ap + aq;
        int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
        s[-across] = clip1(p0 + delta);
        s[0] = clip1(q0 - delta);
        // No clip1() is needed: unclipped, the sum is the average of p2 and (p0 + q0 + 1) >> 1,
        // and clipping only pulls it back towards p1. In the example above (58 + 65 - 116) >> 1 =
        // 3 is clipped to 2, so p1 becomes 60.
        if (ap)
            s[-2 * across] = uint8_t(p1
                                     + clip3(-t0, t0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 * 2)) >> 1));
        if (aq)
            s[across] = uint8_t(q1 + clip3(-t0, t0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 * 2)) >> 1));
    }
}

void lumaStrongC(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta)
{
    for (int line = 0; line < 16; ++line, pix += along) {
        uint8_t* s = pix;
        int p0 = s[-across], p1 = s[-2 * across], p2 = s[-3 * across], p3 = s[-4 * across];
        int q0 = s[0], q1 = s[across], q2 = s[2 * across], q3 = s[3 * across];
        if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
            continue;
        // 8.7.2.4
        bool small = std::abs(p0 - q0) < ((alpha >> 2) + 2);
        // The long filter needs a small step as well as a flat side. With alpha = 40 the limit is
        // 12, so a step of 11 qualifies and a step of 12 changes p0 alone on this side.
        if (small && std::abs(p2 - p0) < beta) {
            // The weights add up to 8 or 4, so the results stay within a byte. Flat sides of 60
            // and 68 become 61 62 63 on the p side and 65 66 67 on the q side.
            s[-across] = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
            s[-2 * across] = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
            s[-3 * across] = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
        } else {
            s[-across] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
        }
        // The q side is decided separately, and uses the saved p0 and p1 because the samples in
        // memory have already changed.
        if (small && std::abs(q2 - q0) < beta) {
            s[0] = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
            s[across] = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
            s[2 * across] = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        } else {
            s[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
        }
    }
}

void chromaNormalC(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                   const int8_t* tc0)
{
    for (int line = 0; line < 8; ++line, pix += along) {
        int t0 = tc0[line >> 1];
        if (t0 < 0)
            continue;
        uint8_t* s = pix;
        int p0 = s[-across], p1 = s[-2 * across];
        int q0 = s[0], q1 = s[across];
        if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
            continue;
        // Chroma has no flatness tests, so the limit is t0 + 1 and even t0 = 0 allows a change of
        // one.
        int tc = t0 + 1;
        int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
        s[-across] = clip1(p0 + delta);
        s[0] = clip1(q0 - delta);
    }
}

void chromaStrongC(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta)
{
    for (int line = 0; line < 8; ++line, pix += along) {
        uint8_t* s = pix;
        int p0 = s[-across], p1 = s[-2 * across];
        int q0 = s[0], q1 = s[across];
        if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
            continue;
        s[-across] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
        s[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

void chromaPairNormalC(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t along,
                       const ChromaPairParams& p)
{
    chromaNormalC(cb, across, along, p.alpha[0], p.beta[0], p.tc0);
    // Cr has its own thresholds and takes the second four tc0 entries.
    chromaNormalC(cr, across, along, p.alpha[1], p.beta[1], p.tc0 + 4);
}

void chromaPairStrongC(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t along,
                       const ChromaPairParams& p)
{
    chromaStrongC(cb, across, along, p.alpha[0], p.beta[0]);
    chromaStrongC(cr, across, along, p.alpha[1], p.beta[1]);
}

// Returns the number of entries written, which never exceeds `max`.
int availableDeblockDsps(NamedDeblockDsp* out, int max)
{
    int n = 0;
    // The C filters take both steps as arguments, so one function serves the V and H slots alike.
    // The order follows the members of DeblockDsp.
    DeblockDsp c{lumaNormalC,       lumaNormalC,       lumaStrongC,       lumaStrongC,
                 chromaPairNormalC, chromaPairNormalC, chromaPairStrongC, chromaPairStrongC};
    if (n < max)
        out[n++] = {"c", c};
#if defined(__x86_64__) || defined(__i386__)
    if (hasCpuFeatures(cpuSse2) && n < max) {
        DeblockDsp s = c;
        s.lumaNormalH = lumaNormalHSse2;
        s.lumaNormalV = lumaNormalVSse2;
        s.lumaStrongH = lumaStrongHSse2;
        s.lumaStrongV = lumaStrongVSse2;
        s.chromaNormalH = chromaPairNormalHSse2;
        s.chromaNormalV = chromaPairNormalVSse2;
        s.chromaStrongH = chromaPairStrongHSse2;
        s.chromaStrongV = chromaPairStrongVSse2;
        out[n++] = {"sse2", s};
        // Nested in the SSE2 branch so that AVX2 comes after it in the list, the order
        // deblockDsp() depends on.
        if (hasCpuFeatures(cpuSse2 | cpuAvx2) && n < max) {
            s.lumaNormalH = lumaNormalHAvx2;
            s.lumaNormalV = lumaNormalVAvx2;
            s.lumaStrongH = lumaStrongHAvx2;
            s.lumaStrongV = lumaStrongVAvx2;
            s.chromaNormalH = chromaPairNormalHAvx2;
            s.chromaNormalV = chromaPairNormalVAvx2;
            s.chromaStrongH = chromaPairStrongHAvx2;
            s.chromaStrongV = chromaPairStrongVAvx2;
            out[n++] = {"avx2", s};
        }
    }
#endif
    return n;
}

const DeblockDsp& deblockDsp()
{
    // Initialised once, on the first call, even when several threads arrive together. The portable
    // entry is present on any CPU, so n - 1 is a valid index.
    static const DeblockDsp chosen = [] {
        NamedDeblockDsp all[4];
        int n = availableDeblockDsps(all, 4);
        return all[n - 1].dsp;
    }();
    return chosen;
}

} // namespace h264
