#include "deblock/Deblock.h"

#include "deblock/BoundaryStrength.h"
#include "deblock/DeblockFilter.h"
#include "reconstruct/Reconstruct.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace h264 {

namespace {

// Table 8-16: alpha' and beta' by indexA / indexB (8-bit samples).
constexpr uint8_t alphaTable[52] = {0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
                                    0,  0,  0,  4,   4,   5,   6,   7,   8,   9,   10,  12,  13,
                                    15, 17, 20, 22,  25,  28,  32,  36,  40,  45,  50,  56,  63,
                                    71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr uint8_t betaTable[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// Table 8-17: tC0' by indexA for bS = 1, 2, 3.
constexpr uint8_t tc0Table[52][3] = {
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 1},  {0, 0, 1},   {0, 0, 1},   {0, 0, 1},
    {0, 1, 1},    {0, 1, 1},    {1, 1, 1},   {1, 1, 1},  {1, 1, 1},   {1, 1, 1},   {1, 1, 2},
    {1, 1, 2},    {1, 1, 2},    {1, 1, 2},   {1, 2, 3},  {1, 2, 3},   {2, 2, 3},   {2, 2, 4},
    {2, 3, 4},    {2, 3, 4},    {3, 3, 5},   {3, 4, 6},  {3, 4, 6},   {4, 5, 7},   {4, 5, 8},
    {4, 6, 9},    {5, 7, 10},   {6, 8, 11},  {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18},
    {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

constexpr int clip51(int v) { return v < 0 ? 0 : v > 51 ? 51 : v; }

// Bit i set where byte i of the 16 bytes is non-zero.
inline uint32_t nonZeroBytes16(const uint8_t* p)
{
#if defined(__x86_64__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xffff;
#else
    uint32_t m = 0;
    for (int i = 0; i < 16; ++i)
        m |= uint32_t(p[i] != 0) << i;
    return m;
#endif
}

// Non-zero transform coefficients per 4x4 block (raster bit mask) as 8.7.2.1 reads them:
// with the 8x8 transform, the whole 8x8 block counts.
uint16_t coeffMask(const MbRecord& mb)
{
    uint32_t m = nonZeroBytes16(mb.totalCoeff.data());
    if (mb.transform8x8) {
        // Gather each 8x8 block at its top-left 4x4 bit, then spread it over the block.
        m = (m | m >> 1 | m >> 4 | m >> 5) & 0x0505;
        m |= m << 1;
        m |= m << 4;
    }
    return uint16_t(m);
}

// Transposes a 4x4 bit matrix (bit r * 4 + c to bit c * 4 + r).
inline uint32_t transposeBits(uint32_t x)
{
    uint32_t t = (x ^ (x >> 3)) & 0x0a0a;
    x ^= t ^ (t << 3);
    t = (x ^ (x >> 6)) & 0x00cc;
    return x ^ t ^ (t << 6);
}

struct EdgeQp {
    int alpha, beta, indexA;
};

// alpha', beta' and indexA by qPav + FilterOffset + 12 (the slice header keeps the offsets in
// -12..12), the clipping of indexA and indexB to 0..51 (8-461, 8-462) folded in.
struct EdgeTables {
    uint8_t alpha[76], beta[76], indexA[76];
    constexpr EdgeTables() : alpha{}, beta{}, indexA{}
    {
        for (int i = 0; i < 76; ++i) {
            const int index = clip51(i - 12);
            alpha[i] = alphaTable[index];
            beta[i] = betaTable[index];
            indexA[i] = uint8_t(index);
        }
    }
};
constexpr EdgeTables kEdgeTables;

inline EdgeQp edgeQp(int qpp, int qpq, const SliceFilterParams& sp)
{
    const int qpav = (qpp + qpq + 1) >> 1;
    const int a = qpav + sp.alphaC0Offset + 12, b = qpav + sp.betaOffset + 12;
    return {kEdgeTables.alpha[a], kEdgeTables.beta[b], kEdgeTables.indexA[a]};
}

// qPp of 8.7.2.2 for luma (c = -1) or a chroma plane (c = 0, 1): I_PCM macroblocks count as QPY 0.
inline int mbQp(const MbRecord& mb, int c, const std::vector<SliceFilterParams>& slices)
{
    if (mb.kind == MbKind::IPCM)
        return c < 0 ? 0 : chromaQp(0, slices[size_t(mb.sliceNum)].chromaQpIndexOffset[c]);
    return c < 0 ? mb.qp : mb.qpc[size_t(c)];
}

// The macroblocks whose shared edges with (mbX, mbY) are filtered: nullptr where there is no
// neighbour, it is not decoded, or disable_deblocking_filter_idc 2 keeps a slice edge.
struct EdgeNeighbours {
    const MbRecord* left = nullptr;
    const MbRecord* top = nullptr;
};

inline EdgeNeighbours edgeNeighbours(const Picture& pic, const MbRecord* mbs,
                                     const std::vector<SliceFilterParams>& slices, int mbX, int mbY)
{
    const int w = pic.widthMbs;
    const MbRecord& q = mbs[mbY * w + mbX];
    const SliceFilterParams& sp = slices[size_t(q.sliceNum)];
    const size_t count = slices.size();
    auto edgeOk = [&](const MbRecord* n) {
        // (a negative sliceNum, not decoded, wraps past the count)
        return size_t(uint32_t(n->sliceNum)) < count
               && !(sp.disableIdc == 2 && n->sliceNum != q.sliceNum);
    };
    EdgeNeighbours en;
    if (mbX > 0 && edgeOk(&mbs[mbY * w + mbX - 1]))
        en.left = &mbs[mbY * w + mbX - 1];
    if (mbY > 0 && edgeOk(&mbs[(mbY - 1) * w + mbX]))
        en.top = &mbs[(mbY - 1) * w + mbX];
    return en;
}

inline void strengths(const Picture& pic, const MbRecord& q, const EdgeNeighbours& en, int mbX,
                      int mbY, MbStrengthFn strengthFn, uint8_t bs[2][4][4])
{
    const int edgeStep = q.transform8x8 ? 2 : 1;
    if (isIntra(q.kind)) {
        std::memset(bs, 0, 2 * 4 * 4);
        const int firstEdge[2] = {en.left ? 0 : 1, en.top ? 0 : 1};
        for (int dir = 0; dir < 2; ++dir) {
            if (!firstEdge[dir])
                std::memset(bs[dir][0], 4, 4);
            for (int e = edgeStep; e < 4; e += edgeStep)
                std::memset(bs[dir][e], 3, 4);
        }
        return;
    }
    // Coefficients on either side of each segment, then motion, for all edges at once.
    const bool leftInter = en.left && !isIntra(en.left->kind),
               topInter = en.top && !isIntra(en.top->kind);
    const uint32_t qNz = coeffMask(q);
    const uint32_t leftNz = leftInter ? coeffMask(*en.left) : 0,
                   topNz = topInter ? coeffMask(*en.top) : 0;
    const uint32_t nzV = qNz | ((qNz << 1) & 0xeeee) | ((leftNz >> 3) & 0x1111); // bit s * 4 + e
    const uint32_t nzH = qNz | ((qNz << 4) & 0xfff0) | ((topNz >> 12) & 0xf);    // bit e * 4 + s
    const MbMotion& qm = pic.motionAt(mbX, mbY);
    strengthFn(qm, leftInter ? pic.motionAt(mbX - 1, mbY) : qm,
               topInter ? pic.motionAt(mbX, mbY - 1) : qm, transposeBits(nzV) | nzH << 16, bs);
    if (!leftInter)
        std::memset(bs[0][0], en.left ? 4 : 0, 4);
    if (!topInter)
        std::memset(bs[1][0], en.top ? 4 : 0, 4);
    if (edgeStep == 2)
        for (int dir = 0; dir < 2; ++dir) {
            std::memset(bs[dir][1], 0, 4);
            std::memset(bs[dir][3], 0, 4);
        }
}

// tC0 per indexA and bS (0..3; -1 for bS 0, the kernels' mark of an edge segment left alone).
struct Tc0Table {
    int8_t v[52][4];
    constexpr Tc0Table() : v{}
    {
        for (int i = 0; i < 52; ++i) {
            v[i][0] = -1;
            for (int b = 1; b < 4; ++b)
                v[i][b] = int8_t(tc0Table[i][b - 1]);
        }
    }
};
constexpr Tc0Table kTc0;

inline uint32_t word(const uint8_t* b)
{
    uint32_t w;
    std::memcpy(&w, b, 4);
    return w;
}

// tC0 of the four segments of an edge with bS `b` (bytes of one word), as the bytes of one
// word: the kernels load them at once, and stored a byte at a time they could not be forwarded
// from the stores.
inline uint32_t edgeTc0(const int8_t* t, uint32_t b)
{
    return uint32_t(uint8_t(t[b & 0xff])) | uint32_t(uint8_t(t[(b >> 8) & 0xff])) << 8
           | uint32_t(uint8_t(t[(b >> 16) & 0xff])) << 16 | uint32_t(uint8_t(t[b >> 24])) << 24;
}

// What filtering a run of macroblocks needs, fetched once.
struct MbFilter {
    Picture& pic;
    const MbRecord* mbs;
    const std::vector<SliceFilterParams>& slices;
    const DeblockDsp& dsp;
    MbStrengthFn strength;
};

// Luma: vertical edges left to right, then horizontal edges top to bottom (8.7). Edges without a
// neighbour, and the 4x4 edges of an 8x8 transform, hold bS 0. A bS 4 edge is filtered whole
// with the strong filter, anything else with the normal one.
void filterLuma(const MbFilter& f, const MbRecord& q, const MbRecord* const neighbour[2],
                const SliceFilterParams& sp, int mbX, int mbY, const uint8_t bs[2][4][4])
{
    uint8_t* luma = f.pic.luma.row(mbY * 16) + mbX * 16;
    const ptrdiff_t ls = f.pic.luma.stride;
    const int qpY = mbQp(q, -1, f.slices);
    const EdgeQp inside = edgeQp(qpY, qpY, sp);
    for (int dir = 0; dir < 2; ++dir) {
        const ptrdiff_t across = dir == 0 ? 1 : ls, along = dir == 0 ? ls : 1;
        for (int e = 0; e < 4; ++e) {
            const uint32_t b = word(bs[dir][e]);
            if (!b)
                continue;
            const EdgeQp eq = e == 0 ? edgeQp(mbQp(*neighbour[dir], -1, f.slices), qpY, sp)
                                     : inside;
            if (!eq.alpha || !eq.beta)
                continue;
            uint8_t* pix = luma + e * 4 * across;
            if ((b & 0xff) == 4) {
                (dir == 0 ? f.dsp.lumaStrongV : f.dsp.lumaStrongH)(pix, across, along, eq.alpha,
                                                                   eq.beta);
                continue;
            }
            int8_t tc0[4];
            const uint32_t tcWord = edgeTc0(kTc0.v[eq.indexA], b);
            std::memcpy(tc0, &tcWord, 4);
            (dir == 0 ? f.dsp.lumaNormalV : f.dsp.lumaNormalH)(pix, across, along, eq.alpha,
                                                               eq.beta, tc0);
        }
    }
}

// Chroma (4:2:0): edges 0 and 4 of each 8x8 block with the bS of luma edges 0 and 2, Cb and Cr
// together (the planes are allocated alike, so they share the stride).
void filterChroma(const MbFilter& f, const MbRecord& q, const MbRecord* const neighbour[2],
                  const SliceFilterParams& sp, int mbX, int mbY, const uint8_t bs[2][4][4])
{
    const ptrdiff_t cs = f.pic.cb.stride;
    const ptrdiff_t chromaAt = ptrdiff_t(mbY) * 8 * cs + mbX * 8;
    uint8_t* const cb = f.pic.cb.row(0) + chromaAt;
    uint8_t* const cr = f.pic.cr.row(0) + chromaAt;
    const int qpC[2] = {mbQp(q, 0, f.slices), mbQp(q, 1, f.slices)};
    const EdgeQp inside[2] = {edgeQp(qpC[0], qpC[0], sp), edgeQp(qpC[1], qpC[1], sp)};
    for (int dir = 0; dir < 2; ++dir) {
        const ptrdiff_t across = dir == 0 ? 1 : cs, along = dir == 0 ? cs : 1;
        for (int e = 0; e < 4; e += 2) {
            const uint32_t b = word(bs[dir][e]);
            if (!b)
                continue;
            const bool strong = (b & 0xff) == 4; // (then the whole edge is bS 4)
            ChromaPairParams p;
            bool any = false;
            uint64_t tcWords = 0;
            for (int c = 0; c < 2; ++c) {
                const EdgeQp eq = e == 0 ? edgeQp(mbQp(*neighbour[dir], c, f.slices), qpC[c], sp)
                                         : inside[c];
                // alpha or beta 0 leaves the plane's edge alone (no line passes the test).
                p.alpha[c] = eq.alpha;
                p.beta[c] = eq.beta;
                any = any || (eq.alpha && eq.beta);
                if (!strong)
                    tcWords |= uint64_t(edgeTc0(kTc0.v[eq.indexA], b)) << (c * 32);
            }
            if (!any)
                continue;
            const ptrdiff_t at = e * 2 * across;
            if (strong) {
                (dir == 0 ? f.dsp.chromaStrongV : f.dsp.chromaStrongH)(cb + at, cr + at, across,
                                                                       along, p);
                continue;
            }
            std::memcpy(p.tc0, &tcWords, 8);
            (dir == 0 ? f.dsp.chromaNormalV : f.dsp.chromaNormalH)(cb + at, cr + at, across, along,
                                                                   p);
        }
    }
}

void filterMb(const MbFilter& f, const MbRecord& q, int mbX, int mbY)
{
    const SliceFilterParams& sp = f.slices[size_t(q.sliceNum)];
    if (sp.disableIdc == 1)
        return;
    const EdgeNeighbours en = edgeNeighbours(f.pic, f.mbs, f.slices, mbX, mbY);
    alignas(16) uint8_t bs[2][4][4];
    strengths(f.pic, q, en, mbX, mbY, f.strength, bs);
    // Most macroblocks of a calm picture have no edge to filter.
    uint64_t any[4];
    std::memcpy(any, bs, sizeof any);
    if (!(any[0] | any[1] | any[2] | any[3]))
        return;
    const MbRecord* const neighbour[2] = {en.left, en.top};
    filterLuma(f, q, neighbour, sp, mbX, mbY, bs);
    filterChroma(f, q, neighbour, sp, mbX, mbY, bs);
}

} // namespace

void boundaryStrengths(const Picture& pic, const MbRecord* mbs,
                       const std::vector<SliceFilterParams>& slices, int mbX, int mbY,
                       uint8_t bs[2][4][4])
{
    std::memset(bs, 0, 2 * 4 * 4);
    const MbRecord& q = mbs[mbY * pic.widthMbs + mbX];
    if (q.sliceNum < 0 || size_t(q.sliceNum) >= slices.size()
        || slices[size_t(q.sliceNum)].disableIdc == 1)
        return;
    strengths(pic, q, edgeNeighbours(pic, mbs, slices, mbX, mbY), mbX, mbY, strengthFn(), bs);
}

void deblockRows(Picture& pic, const MbRecord* mbs, const std::vector<SliceFilterParams>& slices,
                 int firstRow, int endRow)
{
    const MbFilter f{pic, mbs, slices, deblockDsp(), strengthFn()};
    firstRow = firstRow < 0 ? 0 : firstRow;
    endRow = endRow > pic.heightMbs ? pic.heightMbs : endRow;
    const size_t count = slices.size();
    for (int mbY = firstRow; mbY < endRow; ++mbY) {
        const MbRecord* row = mbs + ptrdiff_t(mbY) * pic.widthMbs;
        for (int mbX = 0; mbX < pic.widthMbs; ++mbX)
            if (size_t(uint32_t(row[mbX].sliceNum)) < count) // decoded or concealed
                filterMb(f, row[mbX], mbX, mbY);
    }
}

void deblockPicture(Picture& pic, const MbRecord* mbs, const std::vector<SliceFilterParams>& slices)
{
    deblockRows(pic, mbs, slices, 0, pic.heightMbs);
}

} // namespace h264
