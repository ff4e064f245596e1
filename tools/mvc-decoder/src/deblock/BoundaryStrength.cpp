#include "deblock/BoundaryStrength.h"

#include "common/CpuFeatures.h"

#include <cstdlib>

namespace h264 {

namespace {

inline bool mvFar(Mv a, Mv b) { return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4; }

// The motion part of 8.7.2.1 for blocks p and q of a frame (blk: raster 4x4 index). Reference
// pictures are compared by identity, whatever list or index reached them. A pair of vectors
// differs when the pairing by list differs and the crossed pairing does too: with one picture
// per list, only the pairing that matches the pictures can agree; with unused lists at -1 and
// zero vectors this also covers one-vector blocks and blocks with another number of vectors.
int motionBs(const MbMotion& p, int pb, const MbMotion& q, int qb)
{
    const int p8 = ((pb >> 3) << 1) | ((pb & 3) >> 1), q8 = ((qb >> 3) << 1) | ((qb & 3) >> 1);
    const int32_t rp0 = p.refPicId[0][p8], rp1 = p.refPicId[1][p8];
    const int32_t rq0 = q.refPicId[0][q8], rq1 = q.refPicId[1][q8];
    const Mv mp0 = p.mv[0][pb], mp1 = p.mv[1][pb], mq0 = q.mv[0][qb], mq1 = q.mv[1][qb];
    const bool straight = rp0 != rq0 || rp1 != rq1 || mvFar(mp0, mq0) || mvFar(mp1, mq1);
    const bool crossed = rp0 != rq1 || rp1 != rq0 || mvFar(mp0, mq1) || mvFar(mp1, mq0);
    return straight && crossed ? 1 : 0;
}

} // namespace

void mbStrengthsC(const MbMotion& q, const MbMotion& left, const MbMotion& top, uint32_t nz,
                  uint8_t bs[2][4][4])
{
    for (int e = 0; e < 4; ++e)
        for (int s = 0; s < 4; ++s) {
            // Vertical edge e, segment s: block (e, s) against the one on its left.
            const int qv = s * 4 + e;
            bs[0][e][s] = (nz >> (e * 4 + s)) & 1 ? 2
                          : e > 0                 ? uint8_t(motionBs(q, qv - 1, q, qv))
                                                  : uint8_t(motionBs(left, qv + 3, q, qv));
            // Horizontal edge e, segment s: block (s, e) against the one above.
            const int qh = e * 4 + s;
            bs[1][e][s] = (nz >> (16 + e * 4 + s)) & 1 ? 2
                          : e > 0                      ? uint8_t(motionBs(q, qh - 4, q, qh))
                                                       : uint8_t(motionBs(top, qh + 12, q, qh));
        }
}

int availableStrengthFns(NamedStrengthFn* out, int max)
{
    int n = 0;
    if (n < max)
        out[n++] = {"c", mbStrengthsC};
#if defined(__x86_64__) || defined(__i386__)
    if (hasCpuFeatures(cpuSse2) && n < max)
        out[n++] = {"sse2", mbStrengthsSse2};
#endif
    return n;
}

MbStrengthFn strengthFn()
{
    static const MbStrengthFn chosen = [] {
        NamedStrengthFn all[4];
        int n = availableStrengthFns(all, 4);
        return all[n - 1].fn;
    }();
    return chosen;
}

} // namespace h264
