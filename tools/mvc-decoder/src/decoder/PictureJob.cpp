#include "decoder/PictureJob.h"

#include "decoder/FrameThreads.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace h264 {

void PictureJob::begin()
{
    const size_t total = size_t(pic->widthMbs) * size_t(pic->heightMbs);
    std::vector<MbRecord>& mbs = scratch->mbs;
    // Records keep the last picture's contents: while the slices tile the picture from its
    // start, nothing reads a record before its slice has reset it. Once they do not (a gap, a
    // slice decoded again, a damaged one, the last ones missing), markUndecoded() marks the
    // records not reached yet. That spares touching every record twice per picture.
    if (mbs.size() != total)
        mbs.assign(total, MbRecord{});
    filters.clear();
    filteredRows = 0;
    publishedRows = 0;
    sliceStart = 0;
    finalLimit = 0;
    tiledTo = 0;
    decodeDamaged = false;
    errors.clear();
}

void PictureJob::decodeSlice(SliceWork& w)
{
    sliceStart = int(w.sh.firstMbInSlice);
    if (tiledTo >= 0 && tiledTo != sliceStart)
        markUndecoded(tiledTo);
    // Rows the slices before this one left final: only those wholly before this slice's start.
    // A damaged slice before it may have run on into the rows below, which this slice decodes
    // again, reading the unfiltered samples above them.
    deblockBehind(std::min(sliceStart / pic->widthMbs, pic->heightMbs) - 1);
    w.sc.mbs = scratch->mbs.data();
    filters.push_back(w.filter);
    SliceOutcome r = scratch->decoder.decode(w.sc, w.rbsp.data(), w.rbsp.size(),
                                             [this](int mbY) { deblockBehind(mbY); });
    if (r.damaged) {
        errors.push_back({pic->id, r.error});
        decodeDamaged = true;
        if (tiledTo == sliceStart)
            markUndecoded(sliceStart + r.decoded);
    }
    tiledTo = !r.damaged && tiledTo == sliceStart ? sliceStart + r.decoded : -1;
}

// Macroblocks before the returned address keep what they are decoded to. The slices of a
// picture start in increasing order, so a macroblock before the start of the next slice still
// to decode is never decoded again; one at or after it may be, when a damaged slice ran on
// into the next one's macroblocks. Rows are deblocked and published only below it, so a
// published row is final on any thread count.
int PictureJob::finalMbsNow()
{
    if (!handover)
        return finalMbs;
    std::lock_guard<std::mutex> lock(*handover);
    if (!slices.empty())
        return int(slices.front()->sh.firstMbInSlice);
    return finishPosted ? std::numeric_limits<int>::max() : sliceStart;
}

void PictureJob::markUndecoded(int from)
{
    std::vector<MbRecord>& mbs = scratch->mbs;
    for (size_t i = size_t(std::max(from, 0)); i < mbs.size(); ++i)
        mbs[i].sliceNum = -1;
}

bool PictureJob::rowDecoded(int mbY) const
{
    const int w = pic->widthMbs;
    for (int x = 0; x < w; ++x)
        if (scratch->mbs[size_t(mbY * w + x)].sliceNum < 0)
            return false;
    return true;
}

// 8.7 filters macroblocks in raster order; a row may be filtered once the row below it is
// decoded, since intra prediction of that row reads the unfiltered samples above it. Filtering
// right behind decoding finds the rows still in the cache. Rows stop at the first incomplete one,
// so the order never changes, and stop below the macroblocks a later slice may still decode
// again (finalMbsNow). A filtered row is final once the row below it is filtered too (that row's
// top edge changes its last lines).
void PictureJob::deblockBehind(int mbY)
{
    const int w = pic->widthMbs;
    if (filteredRows < mbY && (filteredRows + 2) * w > finalLimit)
        finalLimit = finalMbsNow();
    while (filteredRows < mbY && (filteredRows + 2) * w <= finalLimit && rowDecoded(filteredRows)
           && rowDecoded(filteredRows + 1)) {
        deblockRows(*pic, scratch->mbs.data(), filters, filteredRows, filteredRows + 1);
        ++filteredRows;
    }
    if (filteredRows - 1 > publishedRows)
        publish(filteredRows - 1);
}

void PictureJob::publish(int ready)
{
    const bool all = ready == RowSync::complete(*pic);
    const int endRow = all ? pic->heightMbs : ready;
    const bool top = publishedRows == 0 && endRow > 0;
    pic->luma.extendRows(publishedRows * 16, endRow * 16, top, all);
    pic->cb.extendRows(publishedRows * 8, endRow * 8, top, all);
    pic->cr.extendRows(publishedRows * 8, endRow * 8, top, all);
    copyOut(publishedRows * 16, endRow * 16);
    publishedRows = endRow;
    rows->publish(*pic, ready);
}

// Luma lines [y0, y1) of the coded picture, and the chroma lines beside them, into the
// cropped output copy (the crop's top and height are even in 4:2:0).
void PictureJob::copyOut(int y0, int y1)
{
    if (!out)
        return;
    const int w = cropWidth, h = cropHeight, cw = cropWidth / 2, ch = cropHeight / 2;
    uint8_t* d = out->data();
    for (int y = std::max(y0, cropTop); y < std::min(y1, cropTop + h); ++y)
        std::memcpy(d + size_t(y - cropTop) * size_t(w), pic->luma.row(y) + cropLeft, size_t(w));
    d += size_t(w) * size_t(h);
    const int c0 = std::max(y0 / 2, cropTop / 2), c1 = std::min(y1 / 2, cropTop / 2 + ch);
    for (const Plane* pl : {&pic->cb, &pic->cr}) {
        for (int y = c0; y < c1; ++y)
            std::memcpy(d + size_t(y - cropTop / 2) * size_t(cw), pl->row(y) + cropLeft / 2,
                        size_t(cw));
        d += size_t(cw) * size_t(ch);
    }
}

void PictureJob::finish()
{
    const int total = pic->widthMbs * pic->heightMbs;
    MbRecord* mbs = scratch->mbs.data();
    int missing = 0;
    if (tiledTo >= 0 && tiledTo != total) // the slices after tiledTo never came
        markUndecoded(tiledTo);
    if (tiledTo != total) // else whole slices, each starting where the one before ended
        for (int i = 0; i < total; ++i)
            missing += mbs[size_t(i)].sliceNum < 0 ? 1 : 0;
    if (missing) {
        const Picture* ref = concealRef && !concealRef->nonExisting ? concealRef : nullptr;
        if (ref)
            rows->waitComplete(*ref);
        SliceFilterParams off;
        off.disableIdc = 1;
        int sliceNum = int(filters.size());
        filters.push_back(off);
        concealMissing(*pic, mbs, ref, sliceNum, lastQp);
        errors.push_back({pic->id, std::to_string(missing) + " of " + std::to_string(total)
                                       + " macroblocks missing or damaged, concealed"});
        decodeDamaged = true;
    }
    if (damaged || decodeDamaged)
        pic->concealed = true;
    // Rows not yet filtered behind decoding (after a damaged row, or the last one), in order.
    deblockRows(*pic, mbs, filters, filteredRows, pic->heightMbs);
    filteredRows = pic->heightMbs;
    publish(RowSync::complete(*pic));
}

} // namespace h264
