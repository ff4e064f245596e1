// The VLC tables of CAVLC residual decoding (9.2): coeff_token (Table 9-5), total_zeros
// (Tables 9-7, 9-8, 9-9a) and run_before (Table 9-10), as look-up tables indexed by the
// number of leading zero bits and the bits that follow the first 1 bit.
#pragma once

#include <cstdint>
#include <vector>

namespace h264::cavlc {

struct VlcEntry {
    uint8_t len = 0; // code length in bits; 0 = no such code (damaged data)
    uint8_t a = 0;   // decoded value (TotalCoeff, total_zeros or run_before)
    uint8_t b = 0;   // second value (TrailingOnes of a coeff_token)
};

// One code word of a table as written in the standard ("0001 01"; spaces ignored).
struct VlcCode {
    const char* bits;
    uint8_t a;
    uint8_t b;
};

class VlcTable {
public:
    VlcTable() = default;
    // Throws std::logic_error when the codes are not a prefix code (a typing error).
    VlcTable(const VlcCode* codes, int count);

    // Looks up the code at the head of `bits` (first bit most significant).
    VlcEntry lookup(uint64_t bits) const
    {
        unsigned lz = unsigned(__builtin_clzll(bits | 1));
        if (lz >= zeroRow_)
            lz = zeroRow_;
        else if (lz > maxLz_)
            return {};
        unsigned s = suffixBits_[lz];
        uint64_t idx = s ? (bits << (lz + 1)) >> (64 - s) : 0;
        return entries_[offset_[lz] + idx];
    }

private:
    static constexpr unsigned kRows = 18;
    unsigned maxLz_ = 0; // largest leading-zero count of a code with a 1 bit
    static constexpr unsigned kNoZeroRow = 255;
    unsigned zeroRow_ = kNoZeroRow; // length of the all-zero code, if the table has one
    uint16_t offset_[kRows]{};
    uint8_t suffixBits_[kRows]{};
    std::vector<VlcEntry> entries_;
};

struct Tables {
    VlcTable coeffToken[3];      // 0 <= nC < 2, 2 <= nC < 4, 4 <= nC < 8 (nC >= 8 is a 6-bit code)
    VlcTable coeffTokenChromaDc; // nC == -1
    VlcTable totalZeros[15];     // tzVlcIndex 1..15 of 4x4 blocks (Tables 9-7, 9-8)
    VlcTable totalZerosChromaDc[3]; // tzVlcIndex 1..3 of 2x2 chroma DC (Table 9-9a)
    VlcTable runBefore[7];          // zerosLeft 1..6, and > 6 (Table 9-10)
};

const Tables& tables();

// Inverse zig-zag (frame) scans of 8.5.6: scan position -> raster position.
extern const uint8_t zigzag4x4[16];
extern const uint8_t zigzag8x8[64];

// coded_block_pattern for codeNum (Table 9-4, ChromaArrayType 1): [codeNum][0 intra NxN, 1 inter].
extern const uint8_t codedBlockPattern[48][2];

} // namespace h264::cavlc
