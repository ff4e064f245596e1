// A decoded picture: its samples (with a border for motion compensation), the motion
// store that deblocking and temporal direct prediction read, and the DPB's bookkeeping.
#pragma once

#include "dpb/HugePageAllocator.h"
#include "macroblock/Macroblock.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace h264 {

struct Plane {
    // The plane's own samples after allocate(); empty when it lies in its picture's buffer.
    std::vector<uint8_t, HugePageAllocator<uint8_t>> storage;
    uint8_t* origin = nullptr; // sample (0, 0) of the coded picture
    int stride = 0;
    int width = 0; // coded width (multiple of 16 for luma, 8 for chroma)
    int height = 0;
    int border = 0; // samples of border on every side (32 luma, 16 chroma)
    uint8_t* row(int y) { return origin + ptrdiff_t(y) * stride; }
    const uint8_t* row(int y) const { return origin + ptrdiff_t(y) * stride; }
    void allocate(int w, int h, int borderSamples);
    // The bytes a plane of this size takes, and its layout in them (`base` 32-byte aligned).
    static size_t bytes(int w, int h, int borderSamples);
    void place(uint8_t* base, int w, int h, int borderSamples);
    // Sets every sample, border included.
    void fill(uint8_t value);
    // Replicates the outermost samples into the border (after deblocking, before use as a reference).
    void extendBorders();
    // The same in steps while a picture is decoded: the left and right borders of rows [y0, y1),
    // and the top border (from row 0) or the bottom border (from the last row) when asked.
    void extendRows(int y0, int y1, bool top, bool bottom);
};

// The motion of one macroblock as later pictures (colocated blocks of direct prediction,
// 8.4.1.2.1) and deblocking (8.7.2.1) read it. One record per macroblock, so a colocated
// lookup touches its first cache line only and deblocking reads a macroblock's motion in
// three adjacent lines; the six per-4x4 arrays this replaces cost a cache miss each.
struct alignas(64) MbMotion {
    // Line 0: reference identities and indices per list and 8x8 block (raster; reference
    // indices never change inside an 8x8 block), and what a colocated lookup under
    // direct_8x8_inference reads.
    int32_t refPicId[2][4]; // Picture::id of the reference, -1 when the list is unused
    int8_t refIdx[2][4]; // the index in the macroblock's own slice lists, -1 = unused (intra: both)
    // Per 8x8 block: the vector of its outer corner 4x4 block (0, 3, 12, 15) from list 0, or
    // from list 1 when list 0 is unused: the colocated vector mvCol under direct_8x8_inference.
    Mv colMv[4];
    uint8_t intra; // 1: intra-coded (the vectors below are then not kept)
    // Lines 1 and 2: the vectors per list and 4x4 block (raster), zero for an unused list.
    alignas(64) Mv mv[2][16];

    void setIntra()
    {
        std::memset(refPicId, 0xff, sizeof refPicId);
        std::memset(refIdx, 0xff, sizeof refIdx);
        for (Mv& v : colMv)
            v = Mv{};
        intra = 1;
    }
    // Fills colMv from refIdx and mv (after these are written).
    void setColocatedVectors()
    {
        static constexpr int corner[4] = {0, 3, 12, 15};
        for (int b8 = 0; b8 < 4; ++b8) {
            const int list = refIdx[0][b8] >= 0 ? 0 : 1;
            colMv[b8] = refIdx[list][b8] >= 0 ? mv[list][corner[b8]] : Mv{};
        }
    }
};
static_assert(sizeof(MbMotion) == 192);

enum class RefMark : uint8_t { Unused, ShortTerm, LongTerm };

struct Picture {
    int32_t id
        = -1; // unique for every picture the decoder starts (identity for reference comparisons)
    int widthMbs = 0;
    int heightMbs = 0;
    Plane luma, cb, cr;

    // Motion store, one record per macroblock (raster order), written once the macroblock's
    // motion is derived (MbMotion above).
    std::span<MbMotion> motion;
    // The planes and the motion store in one buffer: a 1080p picture fills three huge pages
    // where the planes and records on their own took four huge pages and 1 MB of small ones,
    // all cleared by the kernel when first touched.
    std::vector<uint8_t, HugePageAllocator<uint8_t>> memory;
    // Picture order count and marking (8.2.1, 8.2.5)
    int32_t poc = 0;
    int32_t topPoc = 0;
    int32_t bottomPoc = 0;
    uint32_t frameNum = 0;
    int32_t frameNumWrap = 0;
    int32_t longTermFrameIdx = -1;
    RefMark ref = RefMark::Unused;
    bool idr = false;
    bool neededForOutput = false;
    bool hadMmco5 = false;
    bool nonExisting = false;   // inserted for a frame_num gap (8.2.5.2); never output
    bool concealed = false;     // a damaged picture whose missing rows were filled in
    uint16_t viewId = 0;        // MVC view of this picture
    int voIdx = 0;              // view order index (0 = base view)
    bool interViewOnly = false; // kept only as an inter-view reference of its access unit
    int pins = 0; // pictures being decoded or output that still read it: the store does not reuse it
    // Macroblock rows whose samples are final (deblocked, left and right borders extended), so
    // another picture may predict from them while this one is decoded; heightMbs + 1 once the
    // whole picture, borders included, is done. Written by the thread decoding the picture
    // (read and written through std::atomic_ref, RowSync), with the fewest rows a thread
    // asleep until it grows waits for (INT32_MAX: none). On a cache line of their own: the
    // fields around them are written by other threads, and every macroblock predicted from the
    // picture may read the counter.
    alignas(64) int32_t readyRows = 0;
    int32_t wakeAt = INT32_MAX;

    MbMotion& motionAt(int mbX, int mbY)
    {
        return motion[size_t(mbY) * size_t(widthMbs) + size_t(mbX)];
    }
    const MbMotion& motionAt(int mbX, int mbY) const
    {
        return motion[size_t(mbY) * size_t(widthMbs) + size_t(mbX)];
    }
    // Marks macroblock mbAddr intra-coded, or every macroblock.
    void storeIntraMotion(int mbAddr) { motion[size_t(mbAddr)].setIntra(); }
    void storeIntraMotion()
    {
        for (MbMotion& m : motion)
            m.setIntra();
    }
    // Allocates planes and the motion store for a picture of the given size in macroblocks.
    void allocate(int wMbs, int hMbs);
};

} // namespace h264
