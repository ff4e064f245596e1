/*
 * Decides which frames stay references once a reference picture is decoded. mark() handles an IDR
 * picture, explicit commands or the sliding window, and then enforces the reference limit whatever
 * the stream asked for. It changes only marks and indices on the pictures; PictureStore releases
 * the unmarked frames later. maxLongTermFrameIdx_ carries over between calls and bounds the
 * long-term indices that commands may assign, with -1 allowing none.
 */
#include "dpb/RefMarking.h"

#include "dpb/RefLists.h"

#include <algorithm>

namespace h264 {

// Drops the short-term frame with the lowest frameNumWrap until there is room for one more
// picture, so frameNumWrap must be up to date. With a limit of 4, three short-term frames and one
// long-term frame lose one short-term frame. Long-term frames count but are not dropped, so the
// limit can still be exceeded on return.
void RefMarking::slidingWindow(uint32_t maxNumRefFrames, const std::vector<Picture*>& refs)
{
    uint32_t limit = std::max<uint32_t>(maxNumRefFrames, 1);
    for (;;) {
        uint32_t numShort = 0, numLong = 0;
        Picture* oldest = nullptr;
        for (Picture* p : refs) {
            if (p->ref == RefMark::ShortTerm) {
                ++numShort;
                if (!oldest || p->frameNumWrap < oldest->frameNumWrap)
                    oldest = p;
            } else if (p->ref == RefMark::LongTerm) {
                ++numLong;
            }
        }
        if (numShort + numLong < limit || !oldest)
            return;
        oldest->ref = RefMark::Unused;
    }
}

// Returns false when a command could not be carried out or the limit had to be enforced, but the
// marking is applied as far as possible either way. The current picture is counted separately, so
// refs must not contain it.
bool RefMarking::mark(const SliceHeader& sh, uint32_t maxNumRefFrames, uint32_t maxFrameNum,
                      const std::vector<Picture*>& refs, Picture& cur)
{
    bool ok = true;
    if (sh.idr) {
        for (Picture* p : refs)
            p->ref = RefMark::Unused;
        // An IDR picture kept as long-term takes index 0 and makes it the highest index allowed;
        // otherwise no long-term index is allowed until command 4 raises the bound.
        if (sh.longTermReference) {
            cur.ref = RefMark::LongTerm;
            cur.longTermFrameIdx = 0;
            maxLongTermFrameIdx_ = 0;
        } else {
            cur.ref = RefMark::ShortTerm;
            maxLongTermFrameIdx_ = -1;
        }
        return true;
    }
    // Both the sliding window and the lookup by picture number below compare frameNumWrap, so it
    // is refreshed before either runs.
    computeFrameNumWrap(refs, sh.frameNum, maxFrameNum);
    bool currentLong = false;
    if (!sh.adaptiveRefPicMarking) {
        slidingWindow(maxNumRefFrames, refs);
    } else {
        int32_t currPicNum = int32_t(sh.frameNum);
        auto shortByPicNum = [&](uint32_t diff) -> Picture* {
            // With frame_num 3, a difference of 5 gives -2, which is the frameNumWrap of frame 14
            // when maxFrameNum is 16. The 64-bit subtraction keeps large coded differences from
            // wrapping.
            int64_t picNumX = int64_t(currPicNum) - int64_t(diff);
            for (Picture* p : refs)
                if (p->ref == RefMark::ShortTerm && p->frameNumWrap == picNumX)
                    return p;
            return nullptr;
        };
        auto freeLongIdx = [&](int32_t idx, const Picture* keep) {
            for (Picture* p : refs)
                if (p != keep && p->ref == RefMark::LongTerm && p->longTermFrameIdx == idx)
                    p->ref = RefMark::Unused;
        };
        // Commands run in stream order, since each sees the marks left by the ones before it. A
        // failed one clears ok without stopping the rest.
        for (const Mmco& m : sh.mmcos) {
            switch (m.op) {
            case 1: { // 8.2.5.4.1
                Picture* p = shortByPicNum(m.differenceOfPicNums);
                if (p)
                    p->ref = RefMark::Unused;
                else
                    ok = false;
                break;
            }
            case 2: { // 8.2.5.4.2
                bool found = false;
                for (Picture* p : refs)
                    if (p->ref == RefMark::LongTerm
                        && p->longTermFrameIdx == int32_t(m.longTermPicNum)) {
                        p->ref = RefMark::Unused;
                        found = true;
                    }
                ok = ok && found;
                break;
            }
            case 3: { // 8.2.5.4.3
                Picture* p = shortByPicNum(m.differenceOfPicNums);
                if (!p || int32_t(m.longTermFrameIdx) > maxLongTermFrameIdx_) {
                    ok = false;
                    break;
                }
                // An index belongs to one frame at a time, so its previous holder is released
                // before p takes it.
                freeLongIdx(int32_t(m.longTermFrameIdx), p);
                p->ref = RefMark::LongTerm;
                p->longTermFrameIdx = int32_t(m.longTermFrameIdx);
                break;
            }
            case 4: // 8.2.5.4.4
                // The coded value is one higher than the bound: 2 keeps indices 0 and 1, and 0
                // drops every long-term frame.
                maxLongTermFrameIdx_ = int32_t(m.maxLongTermFrameIdxPlus1) - 1;
                for (Picture* p : refs)
                    if (p->ref == RefMark::LongTerm && p->longTermFrameIdx > maxLongTermFrameIdx_)
                        p->ref = RefMark::Unused;
                break;
            case 5: // 8.2.5.4.5
                for (Picture* p : refs)
                    p->ref = RefMark::Unused;
                // After this, command 6 fails unless another command 4 raises the bound first.
                maxLongTermFrameIdx_ = -1;
                cur.hadMmco5 = true;
                break;
            case 6: // 8.2.5.4.6
                if (int32_t(m.longTermFrameIdx) > maxLongTermFrameIdx_) {
                    ok = false;
                    break;
                }
                freeLongIdx(int32_t(m.longTermFrameIdx), &cur);
                cur.ref = RefMark::LongTerm;
                cur.longTermFrameIdx = int32_t(m.longTermFrameIdx);
                // Keeps the default short-term mark below from overwriting this one.
                currentLong = true;
                break;
            default:
                ok = false;
                break;
            }
        }
    }
    if (!currentLong)
        cur.ref = RefMark::ShortTerm;
    // A stream that keeps more references than max_num_ref_frames would grow the DPB:
    // fall back to the sliding window for the excess (8.2.5.3 conditions).
    uint32_t limit = std::max<uint32_t>(maxNumRefFrames, 1);
    // Starts at 1 for the current picture, which is also why a limit of 0 is raised to 1.
    uint32_t count = 1;
    for (Picture* p : refs)
        count += p->ref != RefMark::Unused ? 1 : 0;
    if (count > limit) {
        ok = false;
        slidingWindow(limit, refs);
        // Short-term frames are gone if the total is still too high, so the lowest long-term index
        // goes first. With a limit of 2 and indices 0 and 3 held, the count is 3; dropping index 0
        // brings it to 2.
        for (;;) { // only long-term ones left over the limit
            count = 1;
            Picture* lowest = nullptr;
            for (Picture* p : refs)
                if (p->ref != RefMark::Unused) {
                    ++count;
                    if (!lowest || p->longTermFrameIdx < lowest->longTermFrameIdx)
                        lowest = p;
                }
            if (count <= limit || !lowest)
                break;
            lowest->ref = RefMark::Unused;
        }
    }
    return ok;
}

} // namespace h264
