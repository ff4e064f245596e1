// The per-macroblock record: plain data that parsing fills, prediction and
// reconstruction complete, and deblocking and later macroblocks read.
//
// Conventions used by every stage:
// - Per-4x4 arrays are in RASTER order inside the macroblock: index = y4 * 4 + x4
//   (x4, y4 in 0..3), NOT the standard's luma4x4BlkIdx order. Use blk4x4ToRaster[] to map.
// - Per-8x8 arrays are in raster order too: index = y8 * 2 + x8 (this equals mbPartIdx /
//   luma8x8BlkIdx for 8x8 partitions).
// - Motion vectors are in quarter luma samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264 {

struct Mv {
    int16_t x = 0;
    int16_t y = 0;
    bool operator==(const Mv& o) const { return x == o.x && y == o.y; }
};

enum class MbKind : uint8_t {
    I4x4, // I_NxN with transform_size_8x8_flag 0
    I8x8, // I_NxN with transform_size_8x8_flag 1
    I16x16,
    IPCM,
    PInter, // P_L0_16x16, P_L0_L0_16x8, P_L0_L0_8x16, P_8x8, P_8x8ref0
    PSkip,
    BInter, // every B mb_type except B_Direct_16x16
    BDirect16x16,
    BSkip,
};

inline bool isIntra(MbKind k) { return k <= MbKind::IPCM; }
inline bool isSkip(MbKind k) { return k == MbKind::PSkip || k == MbKind::BSkip; }

enum class PartShape : uint8_t { P16x16, P16x8, P8x16, P8x8 };
enum class SubShape : uint8_t { S8x8, S8x4, S4x8, S4x4 };

// Prediction list use of a partition: bit 0 = list 0, bit 1 = list 1 (Pred_L0 = 1, Pred_L1 = 2, BiPred = 3).
enum PredFlags : uint8_t { PredNone = 0, PredL0 = 1, PredL1 = 2, PredBi = 3 };

// Standard 4x4 block index (luma4x4BlkIdx, Figure 6-10) -> raster index y4*4+x4, and back.
inline constexpr std::array<uint8_t, 16> blk4x4ToRaster = {0, 1, 4,  5,  2,  3,  6,  7,
                                                           8, 9, 12, 13, 10, 11, 14, 15};
inline constexpr std::array<uint8_t, 16> rasterToBlk4x4 = {0, 1, 4,  5,  2,  3,  6,  7,
                                                           8, 9, 12, 13, 10, 11, 14, 15};

// Aligned so that the fields up to totalCoeff, which neighbours and deblocking read, share one
// cache line.
struct alignas(64) MbRecord {
    // Slice this macroblock belongs to within the current picture; -1 while not yet decoded.
    // Two macroblocks are neighbours for prediction only when both carry the same slice number.
    int32_t sliceNum = -1;
    MbKind kind = MbKind::PSkip;
    uint8_t mbTypeRaw
        = 0; // mb_type as coded, relative to the slice type's table (Tables 7-11, 7-13, 7-14)
    bool transform8x8 = false; // transform_size_8x8_flag (I8x8 implies true)
    uint8_t cbp
        = 0; // CodedBlockPatternLuma in bits 0..3 (per 8x8, raster), CodedBlockPatternChroma << 4
    // Inter partitioning (PInter/BInter; direct and skip macroblocks are filled by motion derivation as P8x8/S4x4 or P16x16)
    PartShape partShape = PartShape::P16x16;
    uint8_t directMask
        = 0; // bit i: 8x8 block i is direct-predicted (B_8x8 sub_mb_type 0, B_Skip, B_Direct_16x16: 0xF)
    std::array<uint8_t, 4> partPred{};  // PredFlags per mb partition (index 0..numParts-1)
    std::array<uint8_t, 4> subMbType{}; // sub_mb_type as coded (P8x8 / B8x8)
    std::array<SubShape, 4> subShape{}; // derived from subMbType
    std::array<uint8_t, 4>
        subPred{}; // PredFlags per 8x8 (after direct derivation for B_Direct sub-macroblocks)

    // Intra
    uint8_t intra16x16Mode = 0;  // Intra16x16PredMode (0..3)
    uint8_t intraChromaMode = 0; // intra_chroma_pred_mode (0..3)

    // Quantisation
    int8_t mbQpDelta = 0;         // mb_qp_delta as coded (0 when absent)
    uint8_t qp = 0;               // QPY
    std::array<uint8_t, 2> qpc{}; // QPc for Cb and Cr

    // Motion. refIdx per 8x8 (raster), -1 = list not used.
    std::array<std::array<int8_t, 4>, 2> refIdx{{{-1, -1, -1, -1}, {-1, -1, -1, -1}}};

    // Residual summary, set by parsing.
    // CABAC coded_block_flag bits: 0..15 luma 4x4 (raster), 16 luma DC, 17 Cb DC, 18 Cr DC,
    // 19..22 Cb AC (raster), 23..26 Cr AC (raster).
    uint32_t codedBlockFlags = 0;
    // totalCoeff: TotalCoeff of each luma 4x4 block (raster; for Intra16x16 the AC block's count;
    // with the 8x8 transform under CABAC every 4x4 of an 8x8 holds the 8x8 block's count).
    std::array<uint8_t, 16> totalCoeff{};
    std::array<std::array<uint8_t, 4>, 2>
        totalCoeffChroma{}; // chroma AC per 4x4 (raster in the 8x8 chroma block)

    // mvd as coded per 4x4 (raster; a partition's mvd is copied into all its 4x4 blocks; zero
    // for skip/direct and unused lists), mv final per 4x4.
    std::array<std::array<Mv, 16>, 2> mvd{};
    std::array<std::array<Mv, 16>, 2> mv{};

    // Intra 4x4 / 8x8 modes
    std::array<uint8_t, 16>
        prevIntraPredFlag{}; // per 4x4 block (raster); for I8x8 the 4 entries of each 8x8 hold the 8x8's value
    std::array<uint8_t, 16> remIntraPredMode{};
    std::array<int8_t, 16>
        intraPredModes{}; // Intra4x4PredMode / Intra8x8PredMode per 4x4 (raster), filled by intra prediction

    // Makes the record a fresh one of slice `slice` as far as anyone can tell, cheaply: the
    // fields above mvd take their defaults; mvd is cleared only when the record's last
    // macroblock may have coded one (a P or B macroblock with partitions: the parsers write
    // mvd only after mb_type has made it one). mv and the intra mode arrays keep stale values:
    // motion derivation writes every mv of an inter macroblock, the parsers every intra flag
    // and mode of an I_NxN one, and nothing reads them for other kinds.
    void reset(int32_t slice)
    {
        const bool mvdCoded = kind == MbKind::PInter || kind == MbKind::BInter;
        sliceNum = slice;
        kind = MbKind::PSkip;
        mbTypeRaw = 0;
        transform8x8 = false;
        cbp = 0;
        partShape = PartShape::P16x16;
        directMask = 0;
        partPred = {};
        subMbType = {};
        subShape = {};
        subPred = {};
        intra16x16Mode = 0;
        intraChromaMode = 0;
        mbQpDelta = 0;
        qp = 0;
        qpc = {};
        refIdx = {{{-1, -1, -1, -1}, {-1, -1, -1, -1}}};
        codedBlockFlags = 0;
        totalCoeff = {};
        totalCoeffChroma = {};
        if (mvdCoded)
            clearMvd();
    }

private:
    // mvd = {} as vector stores: the compiler turns the plain form into rep stosq, whose
    // start-up cost would be paid on every coded inter macroblock.
    void clearMvd()
    {
#if defined(__SSE2__)
        static_assert(sizeof(mvd) == 128);
        auto* p = reinterpret_cast<__m128i*>(mvd.data());
        const __m128i z = _mm_setzero_si128();
        // Spelt out: as a loop it becomes a memset call again.
        _mm_storeu_si128(p, z), _mm_storeu_si128(p + 1, z), _mm_storeu_si128(p + 2, z),
            _mm_storeu_si128(p + 3, z);
        _mm_storeu_si128(p + 4, z), _mm_storeu_si128(p + 5, z), _mm_storeu_si128(p + 6, z),
            _mm_storeu_si128(p + 7, z);
#else
        mvd = {};
#endif
    }
};

// Residual of the macroblock being decoded (scratch, one per decoding thread). Levels are
// stored as parsed (coeffLevel, not yet scaled), placed at their RASTER position inside the
// block after the inverse zig-zag scan (frame scan, 8.5.6); dequantisation happens in
// reconstruction. For Intra16x16 the AC blocks leave position 0 empty and lumaDc holds the DC
// levels in raster order of the 4x4 blocks (the inverse scan of the 4x4 DC matrix).
struct MbResidual {
    alignas(32)
        std::array<std::array<int16_t, 16>, 16> luma4x4{}; // [raster 4x4 block][raster coefficient]
    alignas(32)
        std::array<std::array<int16_t, 64>, 4> luma8x8{}; // [raster 8x8 block][raster coefficient]
    alignas(32) std::array<int16_t, 16> lumaDc{};         // Intra16x16 DC, raster 4x4 matrix
    alignas(32)
        std::array<std::array<int16_t, 4>, 2> chromaDc{}; // [Cb/Cr][c in raster 2x2: c0 c1 / c2 c3]
    alignas(32)
        std::array<std::array<std::array<int16_t, 16>, 4>,
                   2> chromaAc{}; // [Cb/Cr][raster 4x4 block][raster coefficient], index 0 unused
    std::array<uint8_t, 256 + 128> pcm{}; // I_PCM samples: 256 luma (raster), 64 Cb, 64 Cr
    // Which blocks carry any non-zero level (so reconstruction can skip empty ones):
    // bit i of lumaNonZero = raster 4x4 block i (or, with 8x8, all four bits of the 8x8 block).
    uint16_t lumaNonZero = 0;
    uint8_t chromaDcNonZero = 0; // bit 0 Cb, bit 1 Cr
    uint8_t chromaAcNonZero = 0; // bits 0..3 Cb blocks, 4..7 Cr blocks (raster)
    // The luma arrays lumaNonZero's blocks are in: bit 0 luma4x4, bit 1 luma8x8. The parsers
    // set it before they write any luma level, so clear() empties the right ones.
    uint8_t lumaArrays = 3;
    // Zeroes every array that the last macroblock marked as written (most macroblocks of
    // inter pictures wrote none). lumaDc is not among them: the parsers zero it before each
    // Intra16x16 DC block, the only place that writes it.
    void clear()
    {
        if (lumaNonZero | chromaDcNonZero | chromaAcNonZero)
            clearWritten();
    }

private:
    void clearWritten();
};

} // namespace h264
