// What the parts of tessaly share: segment types, limits, byte helpers and
// the steps one part calls in another. Not part of the tool's interface.
#pragma once

#include "tessaly.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::detail {

constexpr uint8_t type_pds = 0x14;
constexpr uint8_t type_ods = 0x15;
constexpr uint8_t type_pcs = 0x16;
constexpr uint8_t type_wds = 0x17;
constexpr uint8_t type_end = 0x80;

constexpr int32_t max_object_side = 4096;
constexpr size_t max_object_data = 0xFFFFFF;
constexpr size_t max_fragment = 65531;
constexpr int32_t max_run = 16383;

// A colour of the output palette, packed Y | Cr << 8 | Cb << 16 | alpha << 24.
constexpr uint32_t transparent_color = 16u | 128u << 8 | 128u << 16;

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

inline void put8(std::vector<uint8_t>& p, unsigned v) { p.push_back(static_cast<uint8_t>(v)); }

inline void put16_raw(std::vector<uint8_t>& p, unsigned v) {
  p.push_back(static_cast<uint8_t>(v >> 8));
  p.push_back(static_cast<uint8_t>(v));
}

// Every 16-bit field that is computed (sizes and positions) goes through here,
// so a value that does not fit stops the run instead of being cut short.
inline void put16(std::vector<uint8_t>& p, int64_t v, const char* field) {
  if (v < 0 || v > 0xFFFF) die(std::string(field) + " does not fit in 16 bits");
  put16_raw(p, static_cast<unsigned>(v));
}

inline int offset_value(uint8_t b) { return (b & 0x80) ? -(b & 0x7F) : b; }

// ---------------------------------------------------------------- depth table (depth.cpp)

// Index of the depth table's last entry at or before t (not before the first).
size_t entry_at(const State& s, double t);
double rate_at(const State& s, double t);

// ---------------------------------------------------------------- a display set as read

struct CompositionObject {
  uint16_t id = 0;
  uint8_t flags = 0;
  int32_t x = 0, y = 0;
  bool cropped = false;
  int32_t crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
};

struct Composition {
  uint32_t pts = 0, dts = 0;
  int32_t width = 0, height = 0;
  uint8_t rate_code = 0;
  uint16_t number = 0;
  uint8_t state = 0;
  bool palette_update = false;
  uint8_t palette_id = 0;
  int n = 0;
  CompositionObject objects[2];
};

// The stored object of this epoch with that id, or null (stream.cpp).
Slot* find_object(State& s, uint16_t id);

// ---------------------------------------------------------------- output segments (segments.cpp)

// The shown subtitle's display set at its placement.
void show(State& s, Sink& out, uint32_t pts, uint32_t dts, uint32_t object_dts);
// Places the two copies of the shown subtitle for depth offset d.
void place(State& s, int32_t d);
// A palette-only update of the shown subtitle.
void palette_update(State& s, const Composition& c, Sink& out);
// The display set that takes the subtitle off the screen.
void clear(State& s, const Composition& c, bool has_wds, Sink& out);
uint32_t pair_color(const State& s, unsigned palette, unsigned a, unsigned b);

// ---------------------------------------------------------------- rewriting (rewrite.cpp)

// Pairs the composition's objects for the layout, encodes the paired bitmap
// with its palette, places it and shows it.
void full_rewrite(State& s, const Composition& c, uint32_t object_dts, Sink& out);
// Writes the run-length codes of one row of indexes and its row end at o: at
// most two bytes per pixel (a lone transparent pixel) plus two.
uint8_t* encode_row_codes(const uint8_t* index, int32_t width, uint8_t* o);

}  // namespace tessaly::detail
