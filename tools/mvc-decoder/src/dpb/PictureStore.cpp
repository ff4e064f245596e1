/*
 * Cycles pictures between decoding, the DPB and reuse. pool_ owns every Picture, while free_ and
 * frames_ hold plain pointers; a picture from acquire() is in neither list until store() or
 * discard() takes it. store() makes room by output in POC order, and a frame neither referenced
 * nor waiting for output goes back to free_. frames_ keeps the order of storing, on which finding
 * the oldest and the latest reference relies.
 */
#include "dpb/PictureStore.h"

#include <algorithm>

namespace h264 {

void PictureStore::configure(int capacity, int numReorderFrames)
{
    // A capacity of at least 1 guarantees that store() has a frame to evict when it finds the DPB
    // full.
    capacity_ = std::clamp(capacity, 1, 16);
    numReorder_ = numReorderFrames;
}

Picture* PictureStore::acquire(int wMbs, int hMbs)
{
    Picture* p = nullptr;
    // Reuse a buffer of the same size when there is one; a pinned one is still being read.
    for (int pass = 0; pass < 2 && !p; ++pass) {
        // Pass 0 wants an exact size match; pass 1 takes any unpinned buffer, which is then
        // reallocated below.
        for (size_t i = 0; i < free_.size(); ++i) {
            Picture* f = free_[i];
            if (f->pins == 0 && (pass == 1 || (f->widthMbs == wMbs && f->heightMbs == hMbs))) {
                p = f;
                free_.erase(free_.begin() + ptrdiff_t(i));
                break;
            }
        }
    }
    if (!p) {
        pool_.push_back(std::make_unique<Picture>());
        p = pool_.back().get();
    }
    if (p->widthMbs != wMbs || p->heightMbs != hMbs || p->memory.empty())
        p->allocate(wMbs, hMbs);
    // Reset the bookkeeping, keep the memory.
    Picture fresh;
    // Swapping hands over the heap buffers without moving them, so the plane origins and the
    // motion span stay valid. A reused picture still holds its old samples and motion records.
    std::swap(fresh.luma, p->luma);
    std::swap(fresh.cb, p->cb);
    std::swap(fresh.cr, p->cr);
    std::swap(fresh.motion, p->motion);
    std::swap(fresh.memory, p->memory);
    fresh.widthMbs = wMbs;
    fresh.heightMbs = hMbs;
    fresh.id = nextId_++;
    *p = std::move(fresh);
    return p;
}

void PictureStore::discard(Picture* p)
{
    if (p)
        free_.push_back(p);
}

void PictureStore::removeUnused()
{
    for (size_t i = 0; i < frames_.size();) {
        Picture* f = frames_[i];
        if (f->ref == RefMark::Unused && !f->neededForOutput) {
            frames_.erase(frames_.begin() + ptrdiff_t(i));
            recycle(f);
        } else {
            ++i;
        }
    }
}

// On equal POCs the strict comparison picks the frame stored earlier. A frame that is still
// referenced stays after its output, so a return of true does not mean that a slot came free.
bool PictureStore::bump(const OutputFn& out)
{
    Picture* best = nullptr;
    for (Picture* f : frames_)
        if (f->neededForOutput && (!best || f->poc < best->poc))
            best = f;
    if (!best)
        return false;
    best->neededForOutput = false;
    out(*best);
    removeUnused();
    return true;
}

void PictureStore::store(Picture* p, const OutputFn& out)
{
    removeUnused();
    while (int(frames_.size()) >= capacity_) {
        // C.4.5.2: a non-reference picture that would be output first goes out directly.
        if (p->ref == RefMark::Unused && p->neededForOutput) {
            // With POC 4 and 8 waiting, a picture with POC 2 goes straight out, while one with POC
            // 6 has to let bump() output 4 first.
            bool first = true;
            for (Picture* f : frames_)
                if (f->neededForOutput && f->poc < p->poc)
                    first = false;
            if (first) {
                p->neededForOutput = false;
                out(*p);
                recycle(p);
                return;
            }
        }
        if (!bump(out)) {
            // Every buffer holds a reference: the stream broke its DPB size. Give up the
            // oldest reference rather than grow without bound.
            Picture* oldest = frames_.front();
            oldest->ref = RefMark::Unused;
            removeUnused();
        }
    }
    if (p->ref == RefMark::Unused && !p->neededForOutput) {
        recycle(p);
        return;
    }
    frames_.push_back(p);
    // With numReorder_ at 2, a third waiting frame forces out the one with the lowest POC. A
    // negative value turns this early output off.
    if (numReorder_ >= 0) {
        for (;;) {
            int waiting = 0;
            for (Picture* f : frames_)
                waiting += f->neededForOutput ? 1 : 0;
            if (waiting <= numReorder_ || !bump(out))
                break;
        }
    }
}

void PictureStore::flushOutput(const OutputFn& out)
{
    while (bump(out)) {}
    removeUnused();
}

void PictureStore::clear()
{
    for (Picture* f : frames_) {
        f->neededForOutput = false;
        f->ref = RefMark::Unused;
    }
    removeUnused();
}

Picture* PictureStore::latestReference() const
{
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
        if ((*it)->ref != RefMark::Unused && !(*it)->nonExisting)
            return *it;
    // With no reference left, a frame held just for output serves instead.
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it)
        if (!(*it)->nonExisting)
            return *it;
    return nullptr;
}

} // namespace h264
