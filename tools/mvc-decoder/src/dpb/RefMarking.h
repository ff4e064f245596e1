// Decoded reference picture marking of one view (8.2.5): IDR marking, the sliding window
// (8.2.5.3), memory management control operations 1 to 6 (8.2.5.4), and the frames
// inferred for a gap in frame_num (8.2.5.2).
#pragma once

#include "dpb/Picture.h"
#include "syntax/SliceHeader.h"

#include <vector>

namespace h264 {

class RefMarking {
public:
    // Marks the current picture after decoding. `refs` are the view's frames in the DPB
    // (the current picture not among them). Returns false when an operation named a
    // picture that is not there (the operation is skipped).
    bool mark(const SliceHeader& sh, uint32_t maxNumRefFrames, uint32_t maxFrameNum,
              const std::vector<Picture*>& refs, Picture& cur);
    // 8.2.5.3 on its own, for a frame inferred in a frame_num gap.
    void slidingWindow(uint32_t maxNumRefFrames, const std::vector<Picture*>& refs);
    void reset() { maxLongTermFrameIdx_ = -1; }

private:
    int32_t maxLongTermFrameIdx_ = -1; // -1: "no long-term frame indices"
};

} // namespace h264
