// The mb_type and sub_mb_type tables (7.4.5, Tables 7-11, 7-13, 7-14, 7-17, 7-18).
#pragma once

#include "macroblock/Macroblock.h"
#include "syntax/SliceHeader.h"

namespace h264 {

// Fills kind, mbTypeRaw, partShape, partPred, intra16x16Mode and (for I_16x16) cbp from
// mb_type as coded in a slice of type `slice` (an I mb_type inside a P or B slice is passed
// with its offset removed and slice = SliceI). Returns false for a value out of range.
bool applyMbType(MbRecord& mb, SliceType slice, uint32_t mbType);

// Sub-macroblock type i of a P_8x8 / B_8x8: fills subMbType[i], subShape[i], subPred[i] and,
// for B_Direct_8x8, the bit in directMask. Returns false for a value out of range.
bool applySubMbType(MbRecord& mb, SliceType slice, int i, uint32_t subMbType);

int numMbPart(PartShape s);   // 1, 2, 2, 4
int numSubMbPart(SubShape s); // 1, 2, 2, 4

} // namespace h264
