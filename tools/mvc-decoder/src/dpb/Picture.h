// A decoded picture: its samples (with a border for motion compensation), the motion
// store that deblocking and temporal direct prediction read, and the DPB's bookkeeping.
#pragma once

#include "macroblock/Macroblock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace h264 {

struct Plane {
    std::vector<uint8_t> storage;
    uint8_t* origin = nullptr; // sample (0, 0) of the coded picture
    int stride = 0;
    int width = 0; // coded width (multiple of 16 for luma, 8 for chroma)
    int height = 0;
    int border = 0; // samples of border on every side (32 luma, 16 chroma)
    uint8_t* row(int y) { return origin + ptrdiff_t(y) * stride; }
    const uint8_t* row(int y) const { return origin + ptrdiff_t(y) * stride; }
    void allocate(int w, int h, int borderSamples);
    // Replicates the outermost samples into the border (after deblocking, before use as a reference).
    void extendBorders();
    // The same in steps while a picture is decoded: the left and right borders of rows [y0, y1),
    // and the top border (from row 0) or the bottom border (from the last row) when asked.
    void extendRows(int y0, int y1, bool top, bool bottom);
};

enum class RefMark : uint8_t { Unused, ShortTerm, LongTerm };

struct Picture {
    int32_t id
        = -1; // unique for every picture the decoder starts (identity for reference comparisons)
    int widthMbs = 0;
    int heightMbs = 0;
    Plane luma, cb, cr;

    // Motion store, per 4x4 block over the whole picture:
    // index = (mbY * 4 + y4) * (widthMbs * 4) + (mbX * 4 + x4).
    std::vector<Mv> mv[2];
    std::vector<int8_t> refIdx[2];    // -1 = list not used (intra blocks: -1 in both)
    std::vector<int32_t> refPicId[2]; // Picture::id of the reference, -1 when none
    std::vector<uint8_t> mbIntra; // per macroblock: 1 when intra-coded (colocated rule of 8.4.1.2)
    // POC of each list's reference per slice is not kept; temporal direct maps refPicId through the current lists.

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
    // (read and written through std::atomic_ref, RowSync).
    int32_t readyRows = 0;

    int blocksWide() const { return widthMbs * 4; }
    size_t blockIndex(int mbX, int mbY, int x4, int y4) const
    {
        return size_t(mbY * 4 + y4) * size_t(widthMbs * 4) + size_t(mbX * 4 + x4);
    }
    // Allocates planes and the motion store for a picture of the given size in macroblocks.
    void allocate(int wMbs, int hMbs);
};

} // namespace h264
