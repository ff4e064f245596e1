/*
 * Turns coded macroblock and sub-macroblock type numbers into the partition shapes, prediction
 * lists and direct flags of an MbRecord, using range checks and constant tables. applyMbType must
 * run first, because it clears directMask; applySubMbType then sets or clears one bit of it for
 * each 8x8 block of a B macroblock. Both report an out-of-range value by returning false, by which
 * time the raw number is already stored in the record.
 */
#include "macroblock/MbTypes.h"

namespace h264 {

namespace {

struct InterType {
    PartShape shape;
    uint8_t pred0;
    uint8_t pred1;
};

// Table 7-14, mb_type 1..21 (0 is B_Direct_16x16, 22 is B_8x8).
constexpr InterType bTypes[22] = {
    {PartShape::P16x16, 0, 0}, // 0 unused here
    {PartShape::P16x16, PredL0, 0},     {PartShape::P16x16, PredL1, 0},
    {PartShape::P16x16, PredBi, 0},     {PartShape::P16x8, PredL0, PredL0},
    {PartShape::P8x16, PredL0, PredL0}, {PartShape::P16x8, PredL1, PredL1},
    {PartShape::P8x16, PredL1, PredL1}, {PartShape::P16x8, PredL0, PredL1},
    {PartShape::P8x16, PredL0, PredL1}, {PartShape::P16x8, PredL1, PredL0},
    {PartShape::P8x16, PredL1, PredL0}, {PartShape::P16x8, PredL0, PredBi},
    {PartShape::P8x16, PredL0, PredBi}, {PartShape::P16x8, PredL1, PredBi},
    {PartShape::P8x16, PredL1, PredBi}, {PartShape::P16x8, PredBi, PredL0},
    {PartShape::P8x16, PredBi, PredL0}, {PartShape::P16x8, PredBi, PredL1},
    {PartShape::P8x16, PredBi, PredL1}, {PartShape::P16x8, PredBi, PredBi},
    {PartShape::P8x16, PredBi, PredBi},
};

struct SubType {
    SubShape shape;
    uint8_t pred;
};

// Table 7-18, sub_mb_type 1..12 of B_8x8 (0 is B_Direct_8x8).
constexpr SubType bSubTypes[13] = {
    {SubShape::S4x4, 0},      {SubShape::S8x8, PredL0}, {SubShape::S8x8, PredL1},
    {SubShape::S8x8, PredBi}, {SubShape::S8x4, PredL0}, {SubShape::S4x8, PredL0},
    {SubShape::S8x4, PredL1}, {SubShape::S4x8, PredL1}, {SubShape::S8x4, PredBi},
    {SubShape::S4x8, PredBi}, {SubShape::S4x4, PredL0}, {SubShape::S4x4, PredL1},
    {SubShape::S4x4, PredBi},
};

} // namespace

// The range checks use the full 32-bit value, not the byte kept in mbTypeRaw, so a large number
// cannot wrap into a valid type.
bool applyMbType(MbRecord& mb, SliceType slice, uint32_t mbType)
{
    mb.mbTypeRaw = uint8_t(mbType);
    mb.partPred = {};
    mb.directMask = 0;
    switch (slice) {
    case SliceI:
        if (mbType == 0) {
            mb.kind = MbKind::I4x4; // I8x8 once transform_size_8x8_flag says so
        } else if (mbType <= 24) {
            mb.kind = MbKind::I16x16;
            // The remaining 24 types pack mode, chroma pattern and luma flag. For mbType 18, t =
            // 17: mode 17 % 4 = 1, chroma (17 / 4) % 3 = 1, and t >= 12 sets all luma bits, so cbp
            // = 0x1F.
            uint32_t t = mbType - 1;
            mb.intra16x16Mode = uint8_t(t % 4);
            mb.cbp = uint8_t((((t / 4) % 3) << 4) | (t >= 12 ? 15 : 0));
        } else if (mbType == 25) {
            mb.kind = MbKind::IPCM;
        } else {
            return false;
        }
        return true;
    case SliceP:
        if (mbType > 4)
            return false;
        mb.kind = MbKind::PInter;
        // Types 3 and 4 both become P8x8; only mbTypeRaw still tells them apart.
        mb.partShape = mbType == 0   ? PartShape::P16x16
                       : mbType == 1 ? PartShape::P16x8
                       : mbType == 2 ? PartShape::P8x16
                                     : PartShape::P8x8;
        mb.partPred = {PredL0, PredL0, PredL0, PredL0};
        return true;
    case SliceB:
        if (mbType == 0) {
            mb.kind = MbKind::BDirect16x16;
            mb.partShape = PartShape::P8x8;
            mb.directMask = 0xF;
            return true;
        }
        // partPred stays zero here, since the lists are chosen per 8x8 block in subPred. Handling
        // 0 and 22 before the lookup leaves only 1..21 to index bTypes.
        if (mbType == 22) {
            mb.kind = MbKind::BInter;
            mb.partShape = PartShape::P8x8;
            return true;
        }
        if (mbType > 22)
            return false;
        mb.kind = MbKind::BInter;
        mb.partShape = bTypes[mbType].shape;
        mb.partPred = {bTypes[mbType].pred0, bTypes[mbType].pred1, 0, 0};
        return true;
    default:
        return false;
    }
}

// i must be 0..3, as it indexes the four-entry arrays and selects the directMask bit.
bool applySubMbType(MbRecord& mb, SliceType slice, int i, uint32_t subMbType)
{
    mb.subMbType[size_t(i)] = uint8_t(subMbType);
    if (slice == SliceP) {
        if (subMbType > 3)
            return false;
        // The cast relies on SubShape listing its values in the order of the P sub-types 0..3.
        mb.subShape[size_t(i)] = SubShape(subMbType);
        mb.subPred[size_t(i)] = PredL0;
        return true;
    }
    if (subMbType > 12)
        return false;
    if (subMbType == 0) {
        mb.subShape[size_t(i)]
            = SubShape::S4x4; // refined by direct_8x8_inference in motion derivation
        mb.subPred[size_t(i)] = 0;
        mb.directMask = uint8_t(mb.directMask | (1u << i));
        return true;
    }
    mb.subShape[size_t(i)] = bSubTypes[subMbType].shape;
    mb.subPred[size_t(i)] = bSubTypes[subMbType].pred;
    // Clears only this block's bit: with i = 2, a mask of 0xF becomes 0xB.
    mb.directMask = uint8_t(mb.directMask & ~(1u << i));
    return true;
}

int numMbPart(PartShape s) { return s == PartShape::P16x16 ? 1 : s == PartShape::P8x8 ? 4 : 2; }

int numSubMbPart(SubShape s) { return s == SubShape::S8x8 ? 1 : s == SubShape::S4x4 ? 4 : 2; }

} // namespace h264
