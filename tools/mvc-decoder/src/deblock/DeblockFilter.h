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

// Chroma edges come in pairs: in 4:2:0 the Cb and Cr edges at one position share their bS, so
// both planes are filtered in one call. [0] is Cb, [1] Cr; tc0[4 * plane + k] covers lines 2k and
// 2k + 1 of that plane (negative: bS 0); the strong filter ignores tc0.
struct ChromaPairParams {
    int alpha[2];
    int beta[2];
    int8_t tc0[8];
};
// `cb` and `cr` point at q0 of the first line in planes of one stride.
using ChromaPairFn = void (*)(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t along,
                              const ChromaPairParams& p);

struct DeblockDsp {
    // Vertical edges (across = 1) and horizontal edges (along = 1) may have their own versions.
    EdgeNormalFn lumaNormalV, lumaNormalH;
    EdgeStrongFn lumaStrongV, lumaStrongH;
    ChromaPairFn chromaNormalV, chromaNormalH;
    ChromaPairFn chromaStrongV, chromaStrongH;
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
void chromaPairNormalC(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t along,
                       const ChromaPairParams& p);
void chromaPairStrongC(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t along,
                       const ChromaPairParams& p);

#if defined(__x86_64__) || defined(__i386__)
void lumaNormalHSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                     const int8_t* tc0);
void lumaNormalVSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                     const int8_t* tc0);
void lumaStrongHSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta);
void lumaStrongVSse2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta);
void chromaPairNormalHSse2(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t along,
                           const ChromaPairParams& p);
void chromaPairNormalVSse2(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t along,
                           const ChromaPairParams& p);
void chromaPairStrongHSse2(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t along,
                           const ChromaPairParams& p);
void chromaPairStrongVSse2(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t along,
                           const ChromaPairParams& p);
void lumaNormalHAvx2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                     const int8_t* tc0);
void lumaNormalVAvx2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta,
                     const int8_t* tc0);
void lumaStrongHAvx2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta);
void lumaStrongVAvx2(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int alpha, int beta);
void chromaPairNormalHAvx2(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t along,
                           const ChromaPairParams& p);
void chromaPairNormalVAvx2(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t along,
                           const ChromaPairParams& p);
void chromaPairStrongHAvx2(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t along,
                           const ChromaPairParams& p);
void chromaPairStrongVAvx2(uint8_t* cb, uint8_t* cr, ptrdiff_t across, ptrdiff_t along,
                           const ChromaPairParams& p);
#endif

} // namespace h264
