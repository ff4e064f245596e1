// Prediction of one block from one reference picture (8.4.2.2): positions from the motion
// vector, reference samples outside the picture taken from its nearest edge sample.
#pragma once

#include "dpb/Picture.h"
#include "inter/McDsp.h"

namespace h264 {

// The luma prediction of the w x h block at luma position (px, py) moved by mv (quarter samples).
void predictLumaBlock(const McDsp& d, const Plane& p, int px, int py, int w, int h, Mv mv,
                      uint8_t* dst, ptrdiff_t ds);
// The chroma prediction of the w x h chroma block at chroma position (px, py); mv in quarter
// luma samples (eighth chroma samples in 4:2:0).
void predictChromaBlock(const McDsp& d, const Plane& p, int px, int py, int w, int h, Mv mv,
                        uint8_t* dst, ptrdiff_t ds);

} // namespace h264
