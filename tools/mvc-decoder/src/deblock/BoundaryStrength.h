// The coefficient and motion part of the boundary strength (8.7.2.1) of every edge of an
// inter macroblock at once, with a portable version and x86 versions chosen at run time.
#pragma once

#include "dpb/Picture.h"

#include <cstdint>

namespace h264 {

// Fills bs[dir][edge][segment] (dir 0: vertical edges, 1: horizontal edges; edge and segment
// in 4-sample steps) of macroblock q: 2 where `nz` has the segment's bit (bit dir * 16 + edge * 4
// + segment: transform coefficients on either side), else 1 where the motion of the two sides
// differs as 8.7.2.1 says (other reference pictures, another number of vectors, or a vector
// component 4 or more quarter samples apart), else 0. `left` and `top` hold the motion across
// edge 0; where that edge compares no motion (no neighbour, an intra one) pass any record, q
// itself, and set edge 0 afterwards. Every record holds reference -1 and a zero vector for a
// list it does not use.
using MbStrengthFn = void (*)(const MbMotion& q, const MbMotion& left, const MbMotion& top,
                              uint32_t nz, uint8_t bs[2][4][4]);

struct NamedStrengthFn {
    const char* name;
    MbStrengthFn fn;
};
// Every implementation the CPU can run, portable first.
int availableStrengthFns(NamedStrengthFn* out, int max);
MbStrengthFn strengthFn();

void mbStrengthsC(const MbMotion& q, const MbMotion& left, const MbMotion& top, uint32_t nz,
                  uint8_t bs[2][4][4]);
#if defined(__x86_64__) || defined(__i386__)
void mbStrengthsSse2(const MbMotion& q, const MbMotion& left, const MbMotion& top, uint32_t nz,
                     uint8_t bs[2][4][4]);
#endif

} // namespace h264
