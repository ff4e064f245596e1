// Intra prediction (8.3), scaling and transforms (8.5) and picture construction for the
// macroblock at hand. Samples are written into sc.cur at the macroblock's position.
#pragma once

#include "macroblock/SliceContext.h"

namespace h264 {

// Per slice: fills sc.levelScale4x4 / levelScale8x8 from sc.scaling (8.5.9).
void prepareDequant(SliceContext& sc);

// Chroma QP of 8.5.8 / Table 8-15 for QPY and a chroma_qp_index_offset (8-bit video).
int chromaQp(int qpy, int chromaQpIndexOffset);

// An intra macroblock (I4x4, I8x8, I16x16, IPCM): derives Intra4x4/8x8PredMode (8.3.1.1,
// 8.3.2.1) into m.mb->intraPredModes, predicts with constrained_intra_pred honoured, and adds
// the residual. m.mb->qp and qpc are set.
void reconstructIntra(const SliceContext& sc, MbContext& m);

// An inter macroblock: adds the residual of m.res onto the prediction already in sc.cur.
void addInterResidual(const SliceContext& sc, MbContext& m);

} // namespace h264
