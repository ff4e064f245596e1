/*
 * Builds the reference lists that P and B slices index into. computeFrameNumWrap() has to run
 * first for the current frame_num, because the P order and the matching in modifyList() both read
 * frameNumWrap. The init functions then sort the candidates into default order, and modifyList()
 * moves the pictures named by the slice to the front. The lists hold borrowed pointers, and the
 * marks on the pictures decide who is eligible.
 */
#include "dpb/RefLists.h"

#include <algorithm>

namespace h264 {

// Makes frame numbers comparable across a wrap. With maxFrameNum 16 and current frame_num 2, a
// frame numbered 14 becomes -2 and so sorts as older than frame 1.
void computeFrameNumWrap(const std::vector<Picture*>& refs, uint32_t frameNum, uint32_t maxFrameNum)
{
    for (Picture* p : refs)
        if (p->ref == RefMark::ShortTerm)
            p->frameNumWrap = p->frameNum > frameNum ? int32_t(p->frameNum) - int32_t(maxFrameNum)
                                                     : int32_t(p->frameNum);
}

namespace {

// Adds the long-term frames behind the n entries already there and sorts just that tail, so the
// short-term order stays as built. Stops at 32 entries, which leaves the last of the 33 slots for
// modifyList().
int appendLongTerm(const std::vector<Picture*>& refs, RefList& list, int n)
{
    int first = n;
    for (Picture* p : refs)
        if (p->ref == RefMark::LongTerm && n < 32)
            list[size_t(n++)] = p;
    std::sort(list.begin() + first, list.begin() + n, [](const Picture* a, const Picture* b) {
        return a->longTermFrameIdx < b->longTermFrameIdx;
    });
    return n;
}

} // namespace

int initListP(const std::vector<Picture*>& refs, RefList& list)
{
    int n = 0;
    for (Picture* p : refs)
        if (p->ref == RefMark::ShortTerm && n < 32)
            list[size_t(n++)] = p;
    std::sort(list.begin(), list.begin() + n,
              [](const Picture* a, const Picture* b) { return a->frameNumWrap > b->frameNumWrap; });
    return appendLongTerm(refs, list, n);
}

void initListsB(const std::vector<Picture*>& refs, int32_t curPoc, RefList& l0, int& n0,
                RefList& l1, int& n1)
{
    std::vector<Picture*> before, after;
    for (Picture* p : refs) {
        if (p->ref != RefMark::ShortTerm)
            continue;
        (p->poc < curPoc ? before : after).push_back(p);
    }
    std::sort(before.begin(), before.end(),
              [](const Picture* a, const Picture* b) { return a->poc > b->poc; });
    std::sort(after.begin(), after.end(),
              [](const Picture* a, const Picture* b) { return a->poc < b->poc; });
    // For current POC 8 and references 0, 4, 12 and 16, list 0 becomes 4, 0, 12, 16 and list 1
    // becomes 12, 16, 4, 0.
    n0 = 0;
    for (Picture* p : before)
        l0[size_t(n0++)] = p;
    for (Picture* p : after)
        l0[size_t(n0++)] = p;
    n0 = appendLongTerm(refs, l0, n0);
    n1 = 0;
    for (Picture* p : after)
        l1[size_t(n1++)] = p;
    for (Picture* p : before)
        l1[size_t(n1++)] = p;
    n1 = appendLongTerm(refs, l1, n1);
    // The lists are equal when, for example, all short-term frames lie before the current one. The
    // swap gives index 0 of list 1 a different picture than index 0 of list 0.
    if (n1 > 1 && n0 == n1 && std::equal(l0.begin(), l0.begin() + n0, l1.begin()))
        std::swap(l1[0], l1[1]);
}

int32_t modifiedPicNum(const RefPicListModification& m, int32_t maxPicNum, int32_t currPicNum,
                       int32_t& picNumPred)
{
    // 8.2.4.3.1
    int32_t absDiff = int32_t(std::min<uint32_t>(m.value, uint32_t(maxPicNum))) + 1;
    int32_t noWrap;
    if (m.idc == 0) {
        noWrap = picNumPred - absDiff;
        if (noWrap < 0)
            noWrap += maxPicNum;
    } else {
        noWrap = picNumPred + absDiff;
        if (noWrap >= maxPicNum)
            noWrap -= maxPicNum;
    }
    // The prediction stays in the unwrapped range, and only the result is made comparable with
    // frameNumWrap. With maxPicNum 16, both numbers at 3, idc 0 and value 4, the step of 5 gives
    // -2, stored as 14 and returned as -2.
    picNumPred = noWrap;
    return noWrap > currPicNum ? noWrap - maxPicNum : noWrap;
}

// Each command inserts its picture at the next front position and drops its later duplicate. The
// shift needs one slot beyond the active entries, so numActive may be 32 at most. On failure the
// list keeps the changes made so far, with a null entry where the missing picture belongs.
bool modifyList(RefList& list, int numActive, const std::vector<RefPicListModification>& mods,
                const std::vector<Picture*>& refs, int32_t currPicNum, int32_t maxPicNum)
{
    int32_t picNumPred = currPicNum;
    int refIdx = 0;
    bool ok = true;
    for (const RefPicListModification& m : mods) {
        if (refIdx >= numActive)
            return false;
        Picture* pic = nullptr;
        bool longTerm = false;
        int32_t num = 0;
        if (m.idc == 0 || m.idc == 1) {
            num = modifiedPicNum(m, maxPicNum, currPicNum, picNumPred);
            for (Picture* p : refs)
                if (p->ref == RefMark::ShortTerm && p->frameNumWrap == num)
                    pic = p;
        } else if (m.idc == 2) {
            // 8.2.4.3.2
            longTerm = true;
            num = int32_t(m.value);
            for (Picture* p : refs)
                if (p->ref == RefMark::LongTerm && p->longTermFrameIdx == num)
                    pic = p;
        } else {
            return false;
        }
        if (!pic)
            ok = false;
        for (int c = numActive; c > refIdx; --c)
            list[size_t(c)] = list[size_t(c - 1)];
        list[size_t(refIdx++)] = pic;
        // Closes the gap left by the moved picture. Naming C in A B C D first gives C A B C D, and
        // skipping the second C leaves C A B D in the four active slots.
        int n = refIdx;
        for (int c = refIdx; c <= numActive; ++c) {
            Picture* q = list[size_t(c)];
            bool same = q && pic && q == pic;
            if (!pic && q) // a missing picture removes nothing
                same = false;
            (void)longTerm;
            if (!same)
                list[size_t(n++)] = q;
        }
        if (!ok)
            return false;
    }
    return ok;
}

} // namespace h264
