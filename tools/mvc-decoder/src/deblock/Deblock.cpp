#include "deblock/Deblock.h"

#include "deblock/DeblockFilter.h"
#include "reconstruct/Reconstruct.h"

#include <cstdlib>
#include <cstring>

namespace h264 {

namespace {

// Table 8-16: alpha' and beta' by indexA / indexB (8-bit samples).
constexpr uint8_t alphaTable[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   4,   4,
                                    5,  6,  7,  8,  9,  10, 12, 13, 15, 17, 20, 22, 25,  28,  32,  36,  40,  45,
                                    50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr uint8_t betaTable[52] = {0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  2,  2,
                                   2, 3, 3, 3, 3, 4, 4,  4,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
                                   11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// Table 8-17: tC0' by indexA for bS = 1, 2, 3.
constexpr uint8_t tc0Table[52][3] = {
    {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},    {0, 0, 0},    {0, 0, 0},
    {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},    {0, 0, 0},    {0, 0, 0},
    {0, 0, 0},   {0, 0, 1},   {0, 0, 1},   {0, 0, 1},   {0, 0, 1},   {0, 1, 1},    {0, 1, 1},    {1, 1, 1},
    {1, 1, 1},   {1, 1, 1},   {1, 1, 1},   {1, 1, 2},   {1, 1, 2},   {1, 1, 2},    {1, 1, 2},    {1, 2, 3},
    {1, 2, 3},   {2, 2, 3},   {2, 2, 4},   {2, 3, 4},   {2, 3, 4},   {3, 3, 5},    {3, 4, 6},    {3, 4, 6},
    {4, 5, 7},   {4, 5, 8},   {4, 6, 9},   {5, 7, 10},  {6, 8, 11},  {6, 8, 13},   {7, 10, 14},  {8, 11, 16},
    {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

inline int clip51(int v) { return v < 0 ? 0 : v > 51 ? 51 : v; }

// Non-zero transform coefficients per 4x4 block (raster bit mask) as 8.7.2.1 reads them:
// with the 8x8 transform, the whole 8x8 block counts.
uint16_t coeffMask(const MbRecord &mb)
{
    uint16_t m = 0;
    for (int k = 0; k < 16; ++k)
        if (mb.totalCoeff[size_t(k)])
            m = uint16_t(m | (1u << k));
    if (mb.transform8x8) {
        uint16_t r = 0;
        for (int b8 = 0; b8 < 4; ++b8) {
            uint16_t quad = uint16_t(0x33u << ((b8 >> 1) * 8 + (b8 & 1) * 2));
            if (m & quad)
                r = uint16_t(r | quad);
        }
        m = r;
    }
    return m;
}

struct BlockMotion {
    int32_t ref[2]; // Picture::id per list, -1 when the list is not used
    Mv mv[2];       // zero when the list is not used
    bool operator==(const BlockMotion &o) const
    {
        return ref[0] == o.ref[0] && ref[1] == o.ref[1] && mv[0] == o.mv[0] && mv[1] == o.mv[1];
    }
};

inline BlockMotion loadMotion(const Picture &pic, int mbX, int mbY, int blk)
{
    const MbMotion &m = pic.motionAt(mbX, mbY);
    const int b8 = ((blk >> 3) << 1) | ((blk & 3) >> 1);
    BlockMotion b;
    for (int l = 0; l < 2; ++l) {
        b.ref[l] = m.refPicId[l][b8];
        b.mv[l] = m.mv[l][blk];
    }
    return b;
}

// The motion of the four 4x4 blocks of row y4 of a macroblock.
inline void loadMotionRow(const Picture &pic, int mbX, int mbY, int y4, BlockMotion *out)
{
    for (int x = 0; x < 4; ++x)
        out[x] = loadMotion(pic, mbX, mbY, y4 * 4 + x);
}

inline bool mvFar(Mv a, Mv b) { return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4; }

// The motion part of 8.7.2.1 (bS 1 or 0) for two inter blocks of a frame. Reference pictures
// are compared by identity, whatever list or index reached them.
int motionBs(const BlockMotion &p, const BlockMotion &q)
{
    if (p == q)
        return 0;
    const bool pu[2] = {p.ref[0] >= 0, p.ref[1] >= 0}, qu[2] = {q.ref[0] >= 0, q.ref[1] >= 0};
    int np = pu[0] + pu[1], nq = qu[0] + qu[1];
    if (np != nq)
        return 1;
    if (np == 1) {
        int lp = pu[0] ? 0 : 1, lq = qu[0] ? 0 : 1;
        if (p.ref[lp] != q.ref[lq])
            return 1;
        return mvFar(p.mv[lp], q.mv[lq]) ? 1 : 0;
    }
    if (np == 0)
        return 0;
    // Bi-predicted on both sides.
    bool sameSet = (p.ref[0] == q.ref[0] && p.ref[1] == q.ref[1]) || (p.ref[0] == q.ref[1] && p.ref[1] == q.ref[0]);
    if (!sameSet)
        return 1;
    if (p.ref[0] != p.ref[1]) {
        // Two different pictures: compare the vectors that use the same picture.
        if (p.ref[0] == q.ref[0])
            return (mvFar(p.mv[0], q.mv[0]) || mvFar(p.mv[1], q.mv[1])) ? 1 : 0;
        return (mvFar(p.mv[0], q.mv[1]) || mvFar(p.mv[1], q.mv[0])) ? 1 : 0;
    }
    // Both vectors use the same picture: both pairings must differ.
    return ((mvFar(p.mv[0], q.mv[0]) || mvFar(p.mv[1], q.mv[1])) &&
            (mvFar(p.mv[0], q.mv[1]) || mvFar(p.mv[1], q.mv[0])))
               ? 1
               : 0;
}

struct EdgeQp {
    int alpha, beta, indexA;
};

inline EdgeQp edgeQp(int qpp, int qpq, const SliceFilterParams &sp)
{
    int qpav = (qpp + qpq + 1) >> 1;
    int indexA = clip51(qpav + sp.alphaC0Offset);
    int indexB = clip51(qpav + sp.betaOffset);
    return {alphaTable[indexA], betaTable[indexB], indexA};
}

// qPp of 8.7.2.2 for luma (c = -1) or a chroma plane (c = 0, 1): I_PCM macroblocks count as QPY 0.
inline int mbQp(const MbRecord &mb, int c, const std::vector<SliceFilterParams> &slices)
{
    if (mb.kind == MbKind::IPCM)
        return c < 0 ? 0 : chromaQp(0, slices[size_t(mb.sliceNum)].chromaQpIndexOffset[c]);
    return c < 0 ? mb.qp : mb.qpc[size_t(c)];
}

// The macroblocks whose shared edges with (mbX, mbY) are filtered: nullptr where there is no
// neighbour, it is not decoded, or disable_deblocking_filter_idc 2 keeps a slice edge.
struct EdgeNeighbours {
    const MbRecord *left = nullptr;
    const MbRecord *top = nullptr;
};

EdgeNeighbours edgeNeighbours(const Picture &pic, const MbRecord *mbs, const std::vector<SliceFilterParams> &slices,
                              int mbX, int mbY)
{
    const int w = pic.widthMbs;
    const MbRecord &q = mbs[mbY * w + mbX];
    const SliceFilterParams &sp = slices[size_t(q.sliceNum)];
    auto edgeOk = [&](const MbRecord *n) {
        return n && n->sliceNum >= 0 && size_t(n->sliceNum) < slices.size() &&
               !(sp.disableIdc == 2 && n->sliceNum != q.sliceNum);
    };
    EdgeNeighbours en;
    if (mbX > 0 && edgeOk(&mbs[mbY * w + mbX - 1]))
        en.left = &mbs[mbY * w + mbX - 1];
    if (mbY > 0 && edgeOk(&mbs[(mbY - 1) * w + mbX]))
        en.top = &mbs[(mbY - 1) * w + mbX];
    return en;
}

void strengths(const Picture &pic, const MbRecord &q, const EdgeNeighbours &en, int mbX, int mbY, uint8_t bs[2][4][4])
{
    std::memset(bs, 0, 2 * 4 * 4);
    const int firstEdge[2] = {en.left ? 0 : 1, en.top ? 0 : 1};
    const int edgeStep = q.transform8x8 ? 2 : 1;
    if (isIntra(q.kind)) {
        for (int dir = 0; dir < 2; ++dir) {
            if (!firstEdge[dir])
                std::memset(bs[dir][0], 4, 4);
            for (int e = edgeStep; e < 4; e += edgeStep)
                std::memset(bs[dir][e], 3, 4);
        }
        return;
    }
    const uint16_t qNz = coeffMask(q);
    // Internal edges inside one partition carry the same motion on both sides: only their
    // coefficients count. Bit e of uniform[dir] marks such an edge.
    uint8_t uniform[2] = {0, 0};
    // Direct 8x8 blocks say S8x8 only under direct_8x8_inference, where one vector and
    // reference serve the whole 8x8 block (8.4.1.2.2, 8.4.1.2.3), as in a coded 8x8.
    bool all8x8 = q.partShape == PartShape::P8x8;
    for (int b8 = 0; all8x8 && b8 < 4; ++b8)
        all8x8 = q.subShape[size_t(b8)] == SubShape::S8x8;
    switch (q.partShape) {
    case PartShape::P16x16:
        uniform[0] = uniform[1] = 0xE;
        break;
    case PartShape::P16x8:
        uniform[0] = 0xE;
        uniform[1] = 0xA;
        break;
    case PartShape::P8x16:
        uniform[0] = 0xA;
        uniform[1] = 0xE;
        break;
    case PartShape::P8x8:
        if (all8x8)
            uniform[0] = uniform[1] = 0xA;
        break;
    }
    BlockMotion qm[16];
    if (q.partShape == PartShape::P16x16) {
        // One partition: one block tells the motion of all (the store is read sparingly, it
        // is no longer in the cache when the picture is filtered).
        qm[0] = loadMotion(pic, mbX, mbY, 0);
        for (int r = 1; r < 16; ++r)
            qm[r] = qm[0];
    } else {
        for (int y4 = 0; y4 < 4; ++y4)
            loadMotionRow(pic, mbX, mbY, y4, qm + y4 * 4);
        // Four 8x8 blocks with one motion (skip and direct macroblocks often): the middle
        // edges too see the same motion on both sides.
        if (all8x8 && qm[0] == qm[2] && qm[0] == qm[8] && qm[0] == qm[10])
            uniform[0] = uniform[1] = 0xE;
    }
    for (int dir = 0; dir < 2; ++dir) {
        const MbRecord *n = dir == 0 ? en.left : en.top;
        for (int e = firstEdge[dir]; e < 4; ++e) {
            if (e & (edgeStep - 1))
                continue;
            if ((uniform[dir] >> e) & 1) {
                for (int s = 0; s < 4; ++s) {
                    int qr = dir == 0 ? s * 4 + e : e * 4 + s;
                    int pr = dir == 0 ? qr - 1 : qr - 4;
                    bs[dir][e][s] = (((qNz >> qr) | (qNz >> pr)) & 1) ? 2 : 0;
                }
                continue;
            }
            if (e == 0 && isIntra(n->kind)) {
                std::memset(bs[dir][0], 4, 4);
                continue;
            }
            const uint16_t pNz = e == 0 ? coeffMask(*n) : qNz;
            // The neighbour's blocks along a macroblock edge: its right column or bottom row.
            BlockMotion nm[4];
            if (e == 0) {
                if (dir == 0) {
                    for (int s = 0; s < 4; ++s)
                        nm[s] = loadMotion(pic, mbX - 1, mbY, s * 4 + 3);
                } else {
                    loadMotionRow(pic, mbX, mbY - 1, 3, nm);
                }
            }
            for (int s = 0; s < 4; ++s) {
                int qr = dir == 0 ? s * 4 + e : e * 4 + s;
                int pr;
                if (e > 0)
                    pr = dir == 0 ? qr - 1 : qr - 4;
                else
                    pr = dir == 0 ? s * 4 + 3 : 12 + s;
                if (((qNz >> qr) & 1) || ((pNz >> pr) & 1)) {
                    bs[dir][e][s] = 2;
                    continue;
                }
                bs[dir][e][s] = uint8_t(motionBs(e > 0 ? qm[pr] : nm[s], qm[qr]));
            }
        }
    }
}

void filterMb(Picture &pic, const MbRecord *mbs, const std::vector<SliceFilterParams> &slices, int mbX, int mbY,
              const DeblockDsp &dsp)
{
    const MbRecord &q = mbs[mbY * pic.widthMbs + mbX];
    const SliceFilterParams &sp = slices[size_t(q.sliceNum)];
    if (sp.disableIdc == 1)
        return;
    const EdgeNeighbours en = edgeNeighbours(pic, mbs, slices, mbX, mbY);
    const MbRecord *left = en.left, *top = en.top;
    uint8_t bs[2][4][4];
    strengths(pic, q, en, mbX, mbY, bs);
    const int firstEdge[2] = {left ? 0 : 1, top ? 0 : 1};
    const int edgeStep = q.transform8x8 ? 2 : 1;

    // Luma: vertical edges left to right, then horizontal edges top to bottom (8.7).
    uint8_t *luma = pic.luma.row(mbY * 16) + mbX * 16;
    const ptrdiff_t ls = pic.luma.stride;
    for (int dir = 0; dir < 2; ++dir) {
        const MbRecord *n = dir == 0 ? left : top;
        for (int e = firstEdge[dir]; e < 4; ++e) {
            if (e & (edgeStep - 1))
                continue;
            const uint8_t *b = bs[dir][e];
            if (!(b[0] | b[1] | b[2] | b[3]))
                continue;
            const MbRecord &p = e == 0 ? *n : q;
            EdgeQp eq = edgeQp(mbQp(p, -1, slices), mbQp(q, -1, slices), sp);
            if (!eq.alpha || !eq.beta)
                continue;
            uint8_t *pix = dir == 0 ? luma + e * 4 : luma + e * 4 * ls;
            if (b[0] == 4) {
                if (dir == 0)
                    dsp.lumaStrongV(pix, 1, ls, eq.alpha, eq.beta);
                else
                    dsp.lumaStrongH(pix, ls, 1, eq.alpha, eq.beta);
            } else {
                int8_t tc0[4];
                for (int s = 0; s < 4; ++s)
                    tc0[s] = b[s] ? int8_t(tc0Table[eq.indexA][b[s] - 1]) : int8_t(-1);
                if (dir == 0)
                    dsp.lumaNormalV(pix, 1, ls, eq.alpha, eq.beta, tc0);
                else
                    dsp.lumaNormalH(pix, ls, 1, eq.alpha, eq.beta, tc0);
            }
        }
    }

    // Chroma (4:2:0): edges 0 and 4 of each 8x8 block with the bS of luma edges 0 and 2.
    for (int c = 0; c < 2; ++c) {
        Plane &pl = c == 0 ? pic.cb : pic.cr;
        uint8_t *base = pl.row(mbY * 8) + mbX * 8;
        const ptrdiff_t cs = pl.stride;
        for (int dir = 0; dir < 2; ++dir) {
            const MbRecord *n = dir == 0 ? left : top;
            for (int e = firstEdge[dir] ? 2 : 0; e < 4; e += 2) {
                const uint8_t *b = bs[dir][e];
                if (!(b[0] | b[1] | b[2] | b[3]))
                    continue;
                const MbRecord &p = e == 0 ? *n : q;
                EdgeQp eq = edgeQp(mbQp(p, c, slices), mbQp(q, c, slices), sp);
                if (!eq.alpha || !eq.beta)
                    continue;
                uint8_t *pix = dir == 0 ? base + e * 2 : base + e * 2 * cs;
                if (b[0] == 4) {
                    if (dir == 0)
                        dsp.chromaStrongV(pix, 1, cs, eq.alpha, eq.beta);
                    else
                        dsp.chromaStrongH(pix, cs, 1, eq.alpha, eq.beta);
                } else {
                    int8_t tc0[4];
                    for (int s = 0; s < 4; ++s)
                        tc0[s] = b[s] ? int8_t(tc0Table[eq.indexA][b[s] - 1]) : int8_t(-1);
                    if (dir == 0)
                        dsp.chromaNormalV(pix, 1, cs, eq.alpha, eq.beta, tc0);
                    else
                        dsp.chromaNormalH(pix, cs, 1, eq.alpha, eq.beta, tc0);
                }
            }
        }
    }
}

} // namespace

void boundaryStrengths(const Picture &pic, const MbRecord *mbs, const std::vector<SliceFilterParams> &slices, int mbX,
                       int mbY, uint8_t bs[2][4][4])
{
    std::memset(bs, 0, 2 * 4 * 4);
    const MbRecord &q = mbs[mbY * pic.widthMbs + mbX];
    if (q.sliceNum < 0 || size_t(q.sliceNum) >= slices.size() || slices[size_t(q.sliceNum)].disableIdc == 1)
        return;
    strengths(pic, q, edgeNeighbours(pic, mbs, slices, mbX, mbY), mbX, mbY, bs);
}

void deblockRows(Picture &pic, const MbRecord *mbs, const std::vector<SliceFilterParams> &slices, int firstRow, int endRow)
{
    const DeblockDsp &dsp = deblockDsp();
    firstRow = firstRow < 0 ? 0 : firstRow;
    endRow = endRow > pic.heightMbs ? pic.heightMbs : endRow;
    for (int mbY = firstRow; mbY < endRow; ++mbY)
        for (int mbX = 0; mbX < pic.widthMbs; ++mbX) {
            const MbRecord &mb = mbs[mbY * pic.widthMbs + mbX];
            if (mb.sliceNum < 0 || size_t(mb.sliceNum) >= slices.size())
                continue;
            filterMb(pic, mbs, slices, mbX, mbY, dsp);
        }
}

void deblockPicture(Picture &pic, const MbRecord *mbs, const std::vector<SliceFilterParams> &slices)
{
    deblockRows(pic, mbs, slices, 0, pic.heightMbs);
}

} // namespace h264
