#include "decoder/SliceDecoder.h"

#include "common/Error.h"
#include "decoder/FrameThreads.h"
#include "entropy/MbParser.h"
#include "inter/Inter.h"
#include "reconstruct/Reconstruct.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace h264 {

namespace {

// Rows of each reference known final, by list and index: most macroblocks read rows a
// reference already had when last looked at, so they skip reading its counter, a cache line
// the reference's own thread keeps writing; and those whose references are all complete skip
// working out the rows their vectors reach.
struct KnownRows {
    std::array<std::array<int, 33>, 2> rows{};
    std::array<uint64_t, 2> complete{}; // bit r: index r of the list is complete
};

// The rows of `ref` that must be final before reading its luma row y.
int rowsNeeded(const Picture& ref, int y)
{
    return y < 0 ? 1 : y >= ref.heightMbs * 16 ? RowSync::complete(ref) : y / 16 + 1;
}

void waitRows(const SliceContext& sc, KnownRows& known, int l, int r, int need)
{
    const Picture& ref = *sc.refList[size_t(l)][size_t(r)];
    sc.rows->wait(ref, need);
    const int ready = RowSync::ready(ref);
    known.rows[size_t(l)][size_t(r)] = ready;
    if (ready == RowSync::complete(ref))
        known.complete[size_t(l)] |= uint64_t(1) << r;
}

// Pictures decoded side by side: waits until the rows of each reference that the
// macroblock's motion reads are final. The lowest luma row a block reads lies 3 rows below
// its bottom edge displaced by the vector (6-tap filter, 8.4.2.2.1); chroma reads less far.
void waitForReferences(const SliceContext& sc, const MbContext& m, KnownRows& known)
{
    const MbRecord& mb = *m.mb;
    for (int l = 0; l < 2; ++l) {
        bool complete = true;
        for (int q = 0; q < 4; ++q) {
            const int r = mb.refIdx[size_t(l)][size_t(q)];
            complete &= r < 0 || (known.complete[size_t(l)] >> r & 1) != 0;
        }
        if (complete)
            continue;
        int need[4];
        bool late = false;
        for (int q = 0; q < 4; ++q) {
            const int r = mb.refIdx[size_t(l)][size_t(q)];
            need[q] = 0;
            if (r < 0)
                continue;
            // The lowest sample row the 8x8 block's 4x4 blocks read, 6-tap margin included.
            const int y4 = (q >> 1) * 2, x4 = (q & 1) * 2;
            int low = INT_MIN;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    low = std::max(
                        low,
                        (y4 + dy) * 4 + (mb.mv[size_t(l)][size_t((y4 + dy) * 4 + x4 + dx)].y >> 2));
            need[q] = rowsNeeded(*sc.refList[size_t(l)][size_t(r)], m.mbY * 16 + low + 3 + 3);
            late |= need[q] > known.rows[size_t(l)][size_t(r)];
        }
        if (!late)
            continue;
        // One wait per reference index, for the deepest row any of its blocks reads: waiting
        // for that covers the others.
        for (int q = 0; q < 4; ++q) {
            const int r = mb.refIdx[size_t(l)][size_t(q)];
            if (r < 0 || need[q] <= known.rows[size_t(l)][size_t(r)])
                continue;
            int deepest = need[q];
            for (int o = q + 1; o < 4; ++o)
                if (mb.refIdx[size_t(l)][size_t(o)] == r)
                    deepest = std::max(deepest, need[o]);
            waitRows(sc, known, l, r, deepest);
        }
    }
}

} // namespace

SliceOutcome SliceDecoder::decode(SliceContext& sc, const uint8_t* rbsp, size_t size,
                                  const std::function<void(int mbY)>& rowEnded)
{
    SliceOutcome out;
    const int w = sc.widthMbs;
    const int total = sc.widthMbs * sc.heightMbs;
    int addr = int(sc.sh->firstMbInSlice);
    if (addr >= total) {
        out.damaged = true;
        out.error = "first_mb_in_slice lies outside the picture";
        return out;
    }
    std::unique_ptr<MbParser> parser;
    try {
        parser = MbParser::create(sc, rbsp, size);
    } catch (const CorruptData& e) {
        out.damaged = true;
        out.error = e.what();
        return out;
    }
    int qpPred = sc.sh->sliceQp;
    // QPc of both chroma planes by QPY, once per slice rather than per macroblock.
    uint8_t qpcOf[52][2];
    for (int q = 0; q < 52; ++q) {
        qpcOf[q][0] = uint8_t(chromaQp(q, sc.pps->chromaQpIndexOffset));
        qpcOf[q][1] = uint8_t(chromaQp(q, sc.pps->secondChromaQpIndexOffset));
    }
    KnownRows known;
    const MbRecord* prev = nullptr;
    const int sliceNum = sc.sliceNum;
    res_.lumaNonZero = 0xffff; // the first clear() empties everything a previous slice left
    res_.chromaDcNonZero = 3;
    res_.chromaAcNonZero = 0xff;
    // The position steps along with addr: no division per macroblock.
    int mbX = addr % w;
    int mbY = addr / w;
    for (;;) {
        if (addr >= total) {
            out.damaged = true;
            out.error = "slice data runs past the end of the picture";
            break;
        }
        MbRecord& mb = sc.mbs[addr];
        // The next record was last touched a whole picture ago: fetch it while this
        // macroblock decodes rather than stall on its first write.
        if (addr + 1 < total) {
            const char* next = reinterpret_cast<const char*>(&mb + 1);
            for (size_t off = 0; off < sizeof(MbRecord); off += 64)
                __builtin_prefetch(next + off, 1);
        }
        mb.reset(sliceNum);
        MbContext m;
        m.mbAddr = addr;
        m.mbX = mbX;
        m.mbY = mbY;
        m.mb = &mb;
        // 6.4.9: neighbours are available when decoded in the same slice.
        auto same = [sliceNum](const MbRecord* n) { return n->sliceNum == sliceNum ? n : nullptr; };
        if (m.mbX > 0)
            m.A = same(&mb - 1);
        if (m.mbY > 0) {
            const MbRecord* above = &mb - w;
            m.B = same(above);
            if (m.mbX < w - 1)
                m.C = same(above + 1);
            if (m.mbX > 0)
                m.D = same(above - 1);
        }
        m.prev = prev;
        m.res = &res_;
        m.qpPred = qpPred;
        try {
            if (!parser->parse(sc, m)) {
                mb.sliceNum = -1;
                out.damaged = true;
                out.error = "damaged slice data";
                break;
            }
            // 7.4.5: QPY = (QPY,PRED + mb_qp_delta + 52) % 52 (8-bit video, QpBdOffsetY 0)
            // (mb_qp_delta lies in -26..25, so one wrap either way is enough.)
            int qp = qpPred + mb.mbQpDelta;
            qp = qp < 0 ? qp + 52 : qp >= 52 ? qp - 52 : qp;
            mb.qp = uint8_t(qp);
            mb.qpc = {qpcOf[qp][0], qpcOf[qp][1]};
            if (isIntra(mb.kind)) {
                reconstructIntra(sc, m);
                sc.cur->storeIntraMotion(addr);
            } else {
                // Direct prediction reads the colocated macroblock's motion (8.4.1.2.1).
                if (sc.rows && sc.sh->isB() && m.mbY + 1 > known.rows[1][0])
                    waitRows(sc, known, 1, 0,
                             std::min(m.mbY + 1, RowSync::complete(*sc.refList[1][0])));
                deriveMotion(sc, m);
                if (sc.rows)
                    waitForReferences(sc, m, known);
                predictInter(sc, m);
                // Skipped macroblocks and those with cbp 0 have nothing to add.
                if (res_.lumaNonZero | res_.chromaDcNonZero | res_.chromaAcNonZero)
                    addInterResidual(sc, m);
            }
        } catch (const CorruptData& e) {
            mb.sliceNum = -1;
            out.damaged = true;
            out.error = e.what();
            break;
        }
        prev = &mb;
        qpPred = mb.qp;
        ++out.decoded;
        if (rowEnded && m.mbX == w - 1)
            rowEnded(m.mbY);
        if (parser->endOfSlice())
            break;
        ++addr;
        if (++mbX == w) {
            mbX = 0;
            ++mbY;
        }
    }
    return out;
}

int concealMissing(Picture& pic, MbRecord* mbs, const Picture* ref, int sliceNum, int qp)
{
    int count = 0;
    const int w = pic.widthMbs;
    for (int mbY = 0; mbY < pic.heightMbs; ++mbY) {
        for (int mbX = 0; mbX < w; ++mbX) {
            MbRecord& mb = mbs[mbY * w + mbX];
            if (mb.sliceNum >= 0)
                continue;
            ++count;
            mb = MbRecord{};
            mb.sliceNum = sliceNum;
            mb.kind = MbKind::I16x16;
            mb.qp = uint8_t(std::clamp(qp, 0, 51));
            mb.qpc = {mb.qp, mb.qp};
            pic.storeIntraMotion(mbY * w + mbX);
            struct PlanePair {
                Plane* dst;
                const Plane* src;
                int size;
            } planes[3] = {{&pic.luma, ref ? &ref->luma : nullptr, 16},
                           {&pic.cb, ref ? &ref->cb : nullptr, 8},
                           {&pic.cr, ref ? &ref->cr : nullptr, 8}};
            for (const PlanePair& p : planes) {
                bool sameSize = p.src && p.src->width == p.dst->width
                                && p.src->height == p.dst->height;
                for (int y = 0; y < p.size; ++y) {
                    uint8_t* d = p.dst->row(mbY * p.size + y) + mbX * p.size;
                    if (sameSize)
                        std::memcpy(d, p.src->row(mbY * p.size + y) + mbX * p.size, size_t(p.size));
                    else
                        std::memset(d, 128, size_t(p.size));
                }
            }
        }
    }
    return count;
}

} // namespace h264
