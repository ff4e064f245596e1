// Picture order count of frames (8.2.1), POC types 0, 1 and 2, with the state the
// process carries from one picture to the next.
#pragma once

#include "dpb/Picture.h"
#include "syntax/ParameterSets.h"
#include "syntax/SliceHeader.h"

namespace h264 {

class PocDecoder {
public:
    // Sets topPoc, bottomPoc and poc of the current picture from its first slice header.
    void decode(const Sps& sps, const SliceHeader& sh, Picture& pic);
    // A frame inferred for a frame_num gap (8.2.5.2): a reference frame with that frame_num.
    void decodeNonExisting(const Sps& sps, uint32_t frameNum, Picture& pic);
    // After the picture's marking: remembers what the next picture needs; a picture with
    // MMCO 5 has its POC rebased (tempPicOrderCnt, 8.2.1).
    void finish(Picture& pic, bool isReference, bool hadMmco5);
    void reset() { *this = PocDecoder{}; }

private:
    int32_t prevPocMsb_ = 0;
    int32_t prevPocLsb_ = 0;
    int64_t prevFrameNumOffset_ = 0;
    uint32_t prevFrameNum_ = 0;
    bool prevHadMmco5_ = false;
    // Values of the picture being decoded
    int32_t pocMsb_ = 0;
    int64_t frameNumOffset_ = 0;
};

} // namespace h264
