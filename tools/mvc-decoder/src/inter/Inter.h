// Inter prediction: motion vector and reference index derivation (8.4.1), including
// P_Skip and B direct (spatial and temporal), and sample prediction with fractional
// interpolation (8.4.2.2) and weighted prediction (8.4.2.3).
#pragma once

#include "macroblock/SliceContext.h"

namespace h264 {

// Per slice: implicit weights (8.4.2.3.1) and anything else precomputed per slice.
void prepareInter(SliceContext& sc);

// For an inter macroblock (PInter, PSkip, BInter, BDirect16x16, BSkip): derives refIdx and mv
// of every 4x4 block into m.mb (refIdx per 8x8, mv per 4x4; direct blocks get subPred filled)
// and writes the picture's motion store (mv, refIdx, refPicId) for the macroblock.
void deriveMotion(const SliceContext& sc, MbContext& m);

// Writes the inter prediction samples of the macroblock into sc.cur (luma and chroma).
void predictInter(const SliceContext& sc, MbContext& m);

} // namespace h264
