#include "reconstruct/Reconstruct.h"

#include "common/Error.h"
#include "dpb/Picture.h"
#include "reconstruct/IntraPred.h"
#include "reconstruct/Transform.h"

#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace h264 {

namespace {

// 8.5.9: normAdjust4x4 (8-315) and normAdjust8x8 (8-318) columns v per qP % 6.
constexpr int normV4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                              {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
constexpr int normV8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26},
                              {26, 23, 42, 24, 33, 31}, {28, 25, 45, 26, 35, 33},
                              {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

int normAdjust4x4(int m, int i, int j)
{
    if ((i & 1) == 0 && (j & 1) == 0)
        return normV4[m][0];
    if ((i & 1) == 1 && (j & 1) == 1)
        return normV4[m][1];
    return normV4[m][2];
}

int normAdjust8x8(int m, int i, int j)
{
    if (i % 4 == 0 && j % 4 == 0)
        return normV8[m][0];
    if (i % 2 == 1 && j % 2 == 1)
        return normV8[m][1];
    if (i % 4 == 2 && j % 4 == 2)
        return normV8[m][2];
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0))
        return normV8[m][3];
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0))
        return normV8[m][4];
    return normV8[m][5];
}

// Table 8-15: QPc as a function of qPI (qPI < 30: QPc = qPI).
constexpr uint8_t qpcTable[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                  36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};

struct Neighbourhood {
    bool a, b, c, d; // macroblocks A, B, C, D usable for intra prediction
};

// A neighbouring macroblock counts for intra prediction when it exists in this slice and,
// under constrained_intra_pred, is intra coded itself (8.3.1.2 and the other processes).
inline bool usable(const MbRecord* n, bool constrained)
{
    return n && (!constrained || isIntra(n->kind));
}

Neighbourhood neighbourhood(const SliceContext& sc, const MbContext& m)
{
    bool ci = sc.pps->constrainedIntraPred;
    return {usable(m.A, ci), usable(m.B, ci), usable(m.C, ci), usable(m.D, ci)};
}

// Availability of the samples around a block at (x, y) (in blocks of `size` luma samples)
// inside the macroblock; the top-right rule depends on the decoding order.
IntraAvail blockAvail(const Neighbourhood& nb, int bx, int by, bool topRightInside)
{
    IntraAvail av;
    av.left = bx > 0 || nb.a;
    av.top = by > 0 || nb.b;
    if (bx > 0 && by > 0)
        av.topLeft = true;
    else if (by > 0)
        av.topLeft = nb.a;
    else if (bx > 0)
        av.topLeft = nb.b;
    else
        av.topLeft = nb.d;
    av.topRight = topRightInside;
    return av;
}

// 8.3.1.1 / 8.3.2.1: the predicted mode from the blocks left (A) and above (B) of raster 4x4
// block r; the current macroblock's own modes already derived are in mb.intraPredModes.
int predictedMode(const MbRecord& mb, const MbContext& m, bool constrained, int r)
{
    int x4 = r & 3, y4 = r >> 2;
    const MbRecord* na = x4 > 0 ? &mb : m.A;
    int ra = x4 > 0 ? r - 1 : y4 * 4 + 3;
    const MbRecord* nbk = y4 > 0 ? &mb : m.B;
    int rb = y4 > 0 ? r - 4 : 12 + x4;
    if (!usable(na, constrained) || !usable(nbk, constrained))
        return 2; // dcPredModePredictedFlag
    auto modeOf = [](const MbRecord* n, int blk) {
        return (n->kind == MbKind::I4x4 || n->kind == MbKind::I8x8)
                   ? int(n->intraPredModes[size_t(blk)])
                   : 2;
    };
    int a = modeOf(na, ra), b = modeOf(nbk, rb);
    return a < b ? a : b;
}

int codedMode(const MbRecord& mb, int r, int pred)
{
    if (mb.prevIntraPredFlag[size_t(r)])
        return pred;
    int rem = mb.remIntraPredMode[size_t(r)];
    return rem < pred ? rem : rem + 1;
}

uint8_t* lumaAt(const SliceContext& sc, const MbContext& m, int x, int y)
{
    return sc.cur->luma.row(m.mbY * 16 + y) + m.mbX * 16 + x;
}

// True when a block of levels holds nothing but (maybe) its DC: such blocks take the
// cheap DC path, which gives the same samples as the full transform.
template <int N>
inline bool onlyDc(const int16_t* c)
{
#if defined(__x86_64__)
    // Straight vector loads: a copy through 64-bit words stalls on store forwarding.
    const __m128i* v = reinterpret_cast<const __m128i*>(c);
    __m128i any = _mm_andnot_si128(_mm_cvtsi32_si128(0xFFFF), _mm_loadu_si128(v));
    for (int k = 1; k < N / 8; ++k)
        any = _mm_or_si128(any, _mm_loadu_si128(v + k));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
#else
    int any = 0;
    for (int k = 1; k < N; ++k)
        any |= c[k];
    return any == 0;
#endif
}

// The scaled DC of a 4x4 (8-336, 8-337) or 8x8 (8-338, 8-339) block whose DC is scaled with
// the others, kept in 16 bits like the full scaling.
inline int scaledDc(int c, int levelScale, int qp, int shiftBase)
{
    const int q6 = qp / 6;
    if (q6 >= shiftBase)
        return int16_t(uint32_t(c * levelScale) << (q6 - shiftBase));
    return int16_t((c * levelScale + (1 << (shiftBase - 1 - q6))) >> (shiftBase - q6));
}

// Luma residual of a macroblock coded with 4x4 or 8x8 transforms (not Intra16x16) for the
// inter lists or, for intra 4x4/8x8 macroblocks, one block at a time by the caller.
inline void addLuma4x4(const SliceContext& sc, const MbContext& m, const TransformDsp& tx, int r,
                       int list)
{
    if (!((m.res->lumaNonZero >> r) & 1))
        return;
    const int qp = m.mb->qp;
    const int16_t* c = m.res->luma4x4[size_t(r)].data();
    const int32_t* ls = sc.levelScale4x4[size_t(list)][size_t(qp % 6)].data();
    uint8_t* dst = lumaAt(sc, m, (r & 3) * 4, (r >> 2) * 4);
    if (onlyDc<16>(c)) {
        tx.dcAdd4x4(dst, sc.cur->luma.stride, scaledDc(c[0], ls[0], qp, 4));
        return;
    }
    alignas(16) int16_t d[16];
    tx.scale4x4(d, c, ls, qp, false);
    tx.idct4x4Add(dst, sc.cur->luma.stride, d);
}

// Raster blocks r and r + 1 of an inter macroblock: a lone DC-only block takes the DC path,
// anything else the paired transform.
inline void addLuma4x4Pair(const SliceContext& sc, const MbContext& m, const TransformDsp& tx,
                           int r, int list)
{
    const unsigned bits = (m.res->lumaNonZero >> r) & 3;
    if (!bits)
        return;
    if (bits != 3 && onlyDc<16>(m.res->luma4x4[size_t(r + (bits >> 1))].data())) {
        addLuma4x4(sc, m, tx, r + (bits >> 1), list);
        return;
    }
    const int qp = m.mb->qp;
    tx.residual4x4Pair(lumaAt(sc, m, (r & 3) * 4, (r >> 2) * 4), sc.cur->luma.stride,
                       m.res->luma4x4[size_t(r)].data(),
                       sc.levelScale4x4[size_t(list)][size_t(qp % 6)].data(), qp, nullptr);
}

inline void addLuma8x8(const SliceContext& sc, const MbContext& m, const TransformDsp& tx, int b8,
                       int list)
{
    int x8 = b8 & 1, y8 = b8 >> 1;
    if (!((m.res->lumaNonZero >> (y8 * 8 + x8 * 2)) & 0x33))
        return;
    const int qp = m.mb->qp;
    const int16_t* c = m.res->luma8x8[size_t(b8)].data();
    const int32_t* ls = sc.levelScale8x8[size_t(list)][size_t(qp % 6)].data();
    uint8_t* dst = lumaAt(sc, m, x8 * 8, y8 * 8);
    if (onlyDc<64>(c)) {
        tx.dcAdd8x8(dst, sc.cur->luma.stride, scaledDc(c[0], ls[0], qp, 6));
        return;
    }
    tx.residual8x8(dst, sc.cur->luma.stride, c, ls, qp);
}

// 8.5.11 and 8.5.12 for both chroma planes; listBase 1 (intra) or 4 (inter).
void addChroma(const SliceContext& sc, const MbContext& m, const TransformDsp& tx, int listBase)
{
    const MbResidual& res = *m.res;
    // Cb and Cr are allocated alike: one stride, one offset.
    const ptrdiff_t stride = sc.cur->cb.stride;
    const ptrdiff_t at = ptrdiff_t(m.mbY) * 8 * stride + m.mbX * 8;
    for (int c = 0; c < 2; ++c) {
        const unsigned ac = (res.chromaAcNonZero >> (c * 4)) & 0xF;
        const bool hasDc = (res.chromaDcNonZero >> c) & 1;
        if (!ac && !hasDc)
            continue;
        const int qp = m.mb->qpc[size_t(c)];
        const int32_t* ls = sc.levelScale4x4[size_t(listBase + c)][size_t(qp % 6)].data();
        int32_t dc[4] = {0, 0, 0, 0};
        if (hasDc)
            chromaDcTransform(res.chromaDc[size_t(c)].data(), dc, qp, ls[0]);
        // 16 bits as in the full transform
        const int16_t dc16[4] = {int16_t(dc[0]), int16_t(dc[1]), int16_t(dc[2]), int16_t(dc[3])};
        uint8_t* dst = (c == 0 ? sc.cur->cb.row(0) : sc.cur->cr.row(0)) + at;
        if (!ac) {
            if (dc16[0] | dc16[1] | dc16[2] | dc16[3])
                tx.dcAdd2x2(dst, stride, dc16);
            continue;
        }
        for (int pair = 0; pair < 2; ++pair) {
            uint8_t* blk = dst + pair * 4 * stride;
            if ((ac >> (pair * 2)) & 3) {
                tx.residual4x4Pair(blk, stride, res.chromaAc[size_t(c)][size_t(pair * 2)].data(),
                                   ls, qp, dc16 + pair * 2);
                continue;
            }
            for (int b = 0; b < 2; ++b)
                if (dc16[pair * 2 + b])
                    tx.dcAdd4x4(blk + b * 4, stride, dc16[pair * 2 + b]);
        }
    }
}

void reconstructPcm(const SliceContext& sc, const MbContext& m)
{
    const uint8_t* s = m.res->pcm.data();
    for (int y = 0; y < 16; ++y, s += 16)
        std::memcpy(lumaAt(sc, m, 0, y), s, 16);
    for (Plane* pl : {&sc.cur->cb, &sc.cur->cr})
        for (int y = 0; y < 8; ++y, s += 8)
            std::memcpy(pl->row(m.mbY * 8 + y) + m.mbX * 8, s, 8);
}

void reconstruct16x16(const SliceContext& sc, MbContext& m, const Neighbourhood& nb)
{
    MbRecord& mb = *m.mb;
    uint8_t* dst = lumaAt(sc, m, 0, 0);
    ptrdiff_t stride = sc.cur->luma.stride;
    predictIntra16x16(dst, stride, mb.intra16x16Mode, blockAvail(nb, 0, 0, false));
    const MbResidual& res = *m.res;
    int qp = mb.qp;
    const int32_t* ls = sc.levelScale4x4[0][size_t(qp % 6)].data();
    int32_t dcY[16] = {};
    int anyDc = 0;
    for (int k = 0; k < 16; ++k)
        anyDc |= res.lumaDc[size_t(k)];
    if (anyDc)
        lumaDcTransform(res.lumaDc.data(), dcY, qp, ls[0]);
    const TransformDsp& tx = transformDsp();
    // 16 bits as in the full transform
    int16_t dc16[16];
    for (int k = 0; k < 16; ++k)
        dc16[k] = int16_t(dcY[k]);
    for (int r = 0; r < 16; r += 2) {
        uint8_t* b = dst + (r >> 2) * 4 * stride + (r & 3) * 4;
        if ((res.lumaNonZero >> r) & 3) {
            tx.residual4x4Pair(b, stride, res.luma4x4[size_t(r)].data(), ls, qp, dc16 + r);
            continue;
        }
        for (int k = 0; k < 2; ++k)
            if (dc16[r + k])
                tx.dcAdd4x4(b + 4 * k, stride, dc16[r + k]);
    }
}

} // namespace

void prepareDequant(SliceContext& sc)
{
    for (size_t l = 0; l < 6; ++l)
        for (int m = 0; m < 6; ++m)
            for (int k = 0; k < 16; ++k)
                sc.levelScale4x4[l][size_t(m)][size_t(k)] = sc.scaling.list4x4[l][size_t(k)]
                                                            * normAdjust4x4(m, k >> 2, k & 3);
    for (size_t l = 0; l < 2; ++l)
        for (int m = 0; m < 6; ++m)
            for (int k = 0; k < 64; ++k)
                sc.levelScale8x8[l][size_t(m)][size_t(k)] = sc.scaling.list8x8[l][size_t(k)]
                                                            * normAdjust8x8(m, k >> 3, k & 7);
}

int chromaQp(int qpy, int chromaQpIndexOffset)
{
    // 8.5.8 with QpBdOffsetC = 0: qPI = Clip3(0, 51, QPY + offset), then Table 8-15.
    int qpi = qpy + chromaQpIndexOffset;
    qpi = qpi < 0 ? 0 : qpi > 51 ? 51 : qpi;
    return qpi < 30 ? qpi : qpcTable[qpi - 30];
}

void reconstructIntra(const SliceContext& sc, MbContext& m)
{
    MbRecord& mb = *m.mb;
    if (mb.kind == MbKind::IPCM) {
        reconstructPcm(sc, m);
        return;
    }
    const bool ci = sc.pps->constrainedIntraPred;
    const Neighbourhood nb = neighbourhood(sc, m);
    const TransformDsp& tx = transformDsp();
    ptrdiff_t stride = sc.cur->luma.stride;
    if (mb.kind == MbKind::I4x4) {
        for (int blk = 0; blk < 16; ++blk) {
            int r = blk4x4ToRaster[size_t(blk)];
            int x4 = r & 3, y4 = r >> 2;
            int mode = codedMode(mb, r, predictedMode(mb, m, ci, r));
            mb.intraPredModes[size_t(r)] = int8_t(mode);
            // Top-right samples: from B or C on the top row, else from an already decoded
            // block of this macroblock (never beyond its right edge).
            bool tr;
            if (y4 == 0)
                tr = x4 < 3 ? nb.b : nb.c;
            else
                tr = x4 < 3 && rasterToBlk4x4[size_t((y4 - 1) * 4 + x4 + 1)] < blk;
            predictIntra4x4(lumaAt(sc, m, x4 * 4, y4 * 4), stride, mode, blockAvail(nb, x4, y4, tr));
            addLuma4x4(sc, m, tx, r, 0);
        }
    } else if (mb.kind == MbKind::I8x8) {
        for (int b8 = 0; b8 < 4; ++b8) {
            int x8 = b8 & 1, y8 = b8 >> 1;
            int r = y8 * 8 + x8 * 2;
            int mode = codedMode(mb, r, predictedMode(mb, m, ci, r));
            for (int k : {r, r + 1, r + 4, r + 5})
                mb.intraPredModes[size_t(k)] = int8_t(mode);
            bool tr = y8 == 0 ? (x8 == 0 ? nb.b : nb.c) : x8 == 0;
            predictIntra8x8(lumaAt(sc, m, x8 * 8, y8 * 8), stride, mode, blockAvail(nb, x8, y8, tr));
            addLuma8x8(sc, m, tx, b8, 0);
        }
    } else if (mb.kind == MbKind::I16x16) {
        reconstruct16x16(sc, m, nb);
    } else {
        throw CorruptData("An inter macroblock reached intra reconstruction.");
    }
    IntraAvail cav = blockAvail(nb, 0, 0, false);
    predictIntraChroma(sc.cur->cb.row(m.mbY * 8) + m.mbX * 8, sc.cur->cb.stride, mb.intraChromaMode,
                       cav);
    predictIntraChroma(sc.cur->cr.row(m.mbY * 8) + m.mbX * 8, sc.cur->cr.stride, mb.intraChromaMode,
                       cav);
    if (m.res->chromaDcNonZero | m.res->chromaAcNonZero)
        addChroma(sc, m, tx, 1);
}

void addInterResidual(const SliceContext& sc, MbContext& m)
{
    const TransformDsp& tx = transformDsp();
    if (m.mb->transform8x8) {
        if (m.res->lumaNonZero)
            for (int b8 = 0; b8 < 4; ++b8)
                addLuma8x8(sc, m, tx, b8, 1);
    } else if (m.res->lumaNonZero) {
        for (int r = 0; r < 16; r += 2)
            addLuma4x4Pair(sc, m, tx, r, 3);
    }
    if (m.res->chromaDcNonZero | m.res->chromaAcNonZero)
        addChroma(sc, m, tx, 4);
}

} // namespace h264
