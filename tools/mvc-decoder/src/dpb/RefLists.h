// Reference picture lists for frames (8.2.4): picture numbers, initialisation for P and B
// slices, modification. The builders take the candidate frames as an argument, so a second
// view can add its inter-view references to the same lists.
#pragma once

#include "dpb/Picture.h"
#include "syntax/SliceHeader.h"

#include <array>
#include <vector>

namespace h264 {

using RefList = std::array<Picture*, 33>;

// 8.2.4.1: FrameNumWrap of the short-term frames for the current frame_num.
void computeFrameNumWrap(const std::vector<Picture*>& refs, uint32_t frameNum, uint32_t maxFrameNum);

// 8.2.4.2.1: short-term by descending PicNum, then long-term by ascending LongTermPicNum.
int initListP(const std::vector<Picture*>& refs, RefList& list);
// 8.2.4.2.3: list 0 and list 1 by POC around the current picture, long-term after; when list 1
// has more than one entry and equals list 0, its first two entries are swapped.
void initListsB(const std::vector<Picture*>& refs, int32_t curPoc, RefList& l0, int& n0,
                RefList& l1, int& n1);

// The short-term picture number a modification with idc 0 or 1 names (8.2.4.3.1); advances
// picNumPred. Shared by the single view's and the second view's list modification.
int32_t modifiedPicNum(const RefPicListModification& m, int32_t maxPicNum, int32_t currPicNum,
                       int32_t& picNumPred);

// 8.2.4.3: applies the modification commands to a list of numActive entries (entries
// [count, numActive) are empty on entry). Returns false when a command names a picture
// that is not there (damaged stream or lost reference).
bool modifyList(RefList& list, int numActive, const std::vector<RefPicListModification>& mods,
                const std::vector<Picture*>& refs, int32_t currPicNum, int32_t maxPicNum);

} // namespace h264
