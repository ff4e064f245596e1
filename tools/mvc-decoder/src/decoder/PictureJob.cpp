#include "decoder/PictureJob.h"

#include "decoder/FrameThreads.h"

#include <string>

namespace h264 {

void PictureJob::begin()
{
    const size_t total = size_t(pic->widthMbs) * size_t(pic->heightMbs);
    if (mbs.size() != total)
        mbs.assign(total, MbRecord{});
    else
        for (MbRecord& r : mbs)
            r.sliceNum = -1; // the slice loop resets each record it decodes
    filters.clear();
    filteredRows = 0;
    publishedRows = 0;
    decodeDamaged = false;
    errors.clear();
}

void PictureJob::decodeSlice(SliceWork& w)
{
    w.sc.mbs = mbs.data();
    filters.push_back(w.filter);
    SliceOutcome r = decoder.decode(w.sc, w.rbsp.data(), w.rbsp.size(),
                                    [this](int mbY) { deblockBehind(mbY); });
    if (r.damaged) {
        errors.push_back({pic->id, r.error});
        decodeDamaged = true;
    }
}

bool PictureJob::rowDecoded(int mbY) const
{
    const int w = pic->widthMbs;
    for (int x = 0; x < w; ++x)
        if (mbs[size_t(mbY * w + x)].sliceNum < 0)
            return false;
    return true;
}

// 8.7 filters macroblocks in raster order; a row may be filtered once the row below it is
// decoded, since intra prediction of that row reads the unfiltered samples above it. Filtering
// right behind decoding finds the rows still in the cache. Rows stop at the first incomplete one,
// so the order never changes. A filtered row is final once the row below it is filtered too
// (that row's top edge changes its last lines).
void PictureJob::deblockBehind(int mbY)
{
    while (filteredRows < mbY && rowDecoded(filteredRows) && rowDecoded(filteredRows + 1)) {
        deblockRows(*pic, mbs.data(), filters, filteredRows, filteredRows + 1);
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
    publishedRows = endRow;
    rows->publish(*pic, ready);
}

void PictureJob::finish()
{
    const int total = pic->widthMbs * pic->heightMbs;
    int missing = 0;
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
        concealMissing(*pic, mbs.data(), ref, sliceNum, lastQp);
        errors.push_back({pic->id, std::to_string(missing) + " of " + std::to_string(total)
                                       + " macroblocks missing or damaged, concealed"});
        decodeDamaged = true;
    }
    if (damaged || decodeDamaged)
        pic->concealed = true;
    // Rows not yet filtered behind decoding (after a damaged row, or the last one), in order.
    deblockRows(*pic, mbs.data(), filters, filteredRows, pic->heightMbs);
    filteredRows = pic->heightMbs;
    publish(RowSync::complete(*pic));
}

} // namespace h264
