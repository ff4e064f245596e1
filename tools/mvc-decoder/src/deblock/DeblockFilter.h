// The sample filters of 8.7.2.3 (bS < 4) and 8.7.2.4 (bS = 4) along one edge of a
// macroblock, with a portable version and x86 versions chosen at run time.
//
// `pix` points at q0 of the first line; `across` steps from p0 to q0 (1 for a vertical edge,
// the stride for a horizontal one), `along` from one line to the next. Luma edges have 16
// lines, chroma edges 8; tc0[k] covers lines 4k..4k+3 (luma) or 2k..2k+1 (chroma), and a
// negative tc0 marks a segment with bS = 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

using EdgeNormalFn = void (*)(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                              const int8_t* tc0);
using EdgeStrongFn = void (*)(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta);

struct DeblockDsp {
    // Vertical edges (across = 1) and horizontal edges (along = 1) may have their own versions.
    EdgeNormalFn lumaNormalV, lumaNormalH;
    EdgeStrongFn lumaStrongV, lumaStrongH;
    EdgeNormalFn chromaNormalV, chromaNormalH;
    EdgeStrongFn chromaStrongV, chromaStrongH;
};

struct NamedDeblockDsp {
    const char* name;
    DeblockDsp dsp;
};
// Every implementation the CPU can run, portable first.
int availableDeblockDsps(NamedDeblockDsp* out, int max);
const DeblockDsp& deblockDsp();

void lumaNormalC(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                 const int8_t* tc0);
void lumaStrongC(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta);
void chromaNormalC(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                   const int8_t* tc0);
void chromaStrongC(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta);

#if defined(__x86_64__) || defined(__i386__)
void lumaNormalHSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                     const int8_t* tc0);
void lumaNormalVSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                     const int8_t* tc0);
void lumaStrongHSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta);
void lumaStrongVSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta);
void chromaNormalHSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                       const int8_t* tc0);
void chromaNormalVSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                       const int8_t* tc0);
void chromaStrongHSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta);
void chromaStrongVSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta);
void lumaNormalHAvx2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                     const int8_t* tc0);
void lumaNormalVAvx2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                     const int8_t* tc0);
void lumaStrongHAvx2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta);
void lumaStrongVAvx2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta);
#endif

} // namespace h264
