// The macroblock loop of one slice (7.3.4): neighbours, parsing, QP, prediction and
// reconstruction of each macroblock in turn, until the slice ends or its data is damaged.
#pragma once

#include "macroblock/SliceContext.h"

#include <functional>
#include <string>

namespace h264 {

struct SliceOutcome {
    int decoded = 0;      // macroblocks decoded
    bool damaged = false; // the slice stopped before its end; the rest is concealed
    std::string error;
};

class SliceDecoder {
public:
    // Decodes slice_data() of the slice in `sc` from its RBSP. Macroblocks decoded get
    // MbRecord::sliceNum == sc.sliceNum; the one that failed is left at -1.
    // `rowEnded`, when set, is called after the last macroblock of each row decodes, so the
    // caller can deblock the rows above while they are still in the cache.
    SliceOutcome decode(SliceContext& sc, const uint8_t* rbsp, size_t size,
                        const std::function<void(int mbY)>& rowEnded = {});

private:
    MbResidual res_;
};

// Fills every macroblock not decoded (MbRecord::sliceNum -1) from `ref` (or mid-grey when
// there is none), as intra macroblocks of slice `sliceNum` for deblocking. Returns how many.
int concealMissing(Picture& pic, MbRecord* mbs, const Picture* ref, int sliceNum, int qp);

} // namespace h264
