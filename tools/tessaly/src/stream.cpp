#include "internal.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Stream mode: the input read segment by segment into display sets, each set's
// palettes and objects stored, and each set answered for the layout.

namespace tessaly {

namespace detail {

Slot* find_object(State& s, uint16_t id) {
  for (Slot& o : s.objects)
    if (o.id == id) return &o;
  return nullptr;
}

namespace {

void decode_rle(const uint8_t* d, size_t n, uint8_t* bits, int32_t w, int32_t h) {
  size_t i = 0;
  int32_t row = 0, col = 0;
  uint8_t* line = bits;
  while (i < n && row < h) {
    const uint8_t b = d[i++];
    if (b != 0) {
      // Pixels past the row's end are dropped; the row never wraps.
      if (col < w) line[col++] = b;
      continue;
    }
    if (i >= n) break;
    const uint8_t code = d[i++];
    if (code == 0) {
      ++row;
      col = 0;
      line += w;
      continue;
    }
    uint32_t length = code & 0x3F;
    if (code & 0x40) {
      if (i >= n) break;
      length = length << 8 | d[i++];
    }
    uint8_t index = 0;
    if (code & 0x80) {
      if (i >= n) break;
      index = d[i++];
    }
    const int32_t m = static_cast<int32_t>(std::min<uint32_t>(length, static_cast<uint32_t>(w - col)));
    // The bitmap starts out zero, so runs of index 0 need no writing.
    if (index != 0 && m > 0) std::memset(line + col, index, static_cast<size_t>(m));
    col += m;
  }
}

void finish_object(State& s, uint16_t id, int32_t w, int32_t h, const uint8_t* data, size_t size) {
  Slot* slot = find_object(s, id);
  if (!slot) {
    if (s.objects.size() >= 256) die("too many objects in one epoch");
    s.objects.emplace_back();
    slot = &s.objects.back();
    slot->id = id;
  }
  slot->bits.reset();
  auto* bits = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(w) * static_cast<size_t>(h), 1));
  if (!bits) die("out of memory");
  slot->bits.reset(bits);
  slot->width = w;
  slot->height = h;
  decode_rle(data, size, bits, w, h);
}

// Follows the depth table frame by frame from the shown subtitle's last
// display set up to half a frame before the next one, writing a display set
// wherever the offset changes.
void replace_until(State& s, uint32_t next_pts, Sink& out) {
  double x = s.cur.pts / 90000.0;
  const double end = next_pts / 90000.0;
  for (;;) {
    const double r = rate_at(s, x);
    x = x + 1 / r;
    if (x >= end - 0.5 / r) return;
    const int d = offset_at(s, x);
    if (d == s.cur.offset) continue;
    s.cur.offset = d;
    // 0 <= x < next_pts / 90000, so the sum lies within 32 bits.
    const auto p = static_cast<uint32_t>(std::fma(x, 90000.0, 0.5));
    s.cur.pts = p;
    place(s, d);
    show(s, out, p, p, p);
    ++s.moves;
  }
}

// The display set's composition segment (PCS).
const SegmentRef& composition_segment(const State& s) {
  const SegmentRef* pcs = nullptr;
  for (const SegmentRef& g : s.set)
    if (g.type == type_pcs) {
      pcs = &g;
      break;
    }
  if (!pcs || pcs->size < 11) die("display set without a composition");
  return *pcs;
}

Composition read_composition(const SegmentRef& pcs) {
  const uint8_t* q = pcs.payload;
  Composition c;
  c.pts = pcs.pts;
  c.dts = pcs.dts;
  c.width = be16(q);
  c.height = be16(q + 2);
  c.rate_code = q[4];
  c.number = be16(q + 5);
  c.state = q[7];
  c.palette_update = q[8] != 0;
  c.palette_id = q[9];
  c.n = q[10];
  return c;
}

// The composition's objects, after its header.
void read_composition_objects(const SegmentRef& pcs, Composition& c) {
  const uint8_t* q = pcs.payload;
  // Every length is checked before the bytes it covers are read: payloads lie
  // in one buffer, and reading past one would take the next segment's bytes.
  size_t at = 11;
  for (int k = 0; k < c.n; ++k) {
    if (pcs.size < at + 8) die("short composition");
    CompositionObject& o = c.objects[k];
    o.id = be16(q + at);
    o.flags = q[at + 3];
    o.x = be16(q + at + 4);
    o.y = be16(q + at + 6);
    o.cropped = (o.flags & 0x80) != 0;
    if (o.cropped) {
      if (pcs.size < at + 16) die("short composition");
      o.crop_x = be16(q + at + 8);
      o.crop_y = be16(q + at + 10);
      o.crop_width = be16(q + at + 12);
      o.crop_height = be16(q + at + 14);
      at += 16;
    } else {
      at += 8;
    }
  }
}

// What the set's other segments bring besides palettes and objects.
struct SetContents {
  bool has_wds = false;
  bool defined = false;  // an object was (re)defined
  uint32_t ods_dts = 0;  // the earliest object's DTS, else the composition's
};

// An object being put together from its fragments: the first fragment's
// bytes are used in place, and copied only when a second one follows.
struct ObjectAssembly {
  bool assembling = false, copied = false;
  uint16_t id = 0;
  int32_t w = 0, h = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;

  void start(uint16_t object, int32_t width, int32_t height, const uint8_t* bytes, size_t count) {
    assembling = true;
    copied = false;
    id = object;
    w = width;
    h = height;
    data = bytes;
    size = count;
  }

  void append(State& s, uint16_t object, const uint8_t* bytes, size_t count) {
    if (!assembling || id != object) die("object fragment out of order");
    if (!copied) {
      s.assembly.assign(data, data + size);
      copied = true;
    }
    s.assembly.insert(s.assembly.end(), bytes, bytes + count);
  }

  void finish(State& s, SetContents& set) {
    if (copied)
      finish_object(s, id, w, h, s.assembly.data(), s.assembly.size());
    else
      finish_object(s, id, w, h, data, size);
    assembling = false;
    set.defined = true;
  }
};

void read_palette(State& s, const SegmentRef& g) {
  const uint8_t* p = g.payload;
  if (g.size < 2) die("short palette");
  s.palette_version[p[0]] = p[1];
  for (size_t e = 2; e + 5 <= g.size; e += 5) std::memcpy(s.palettes[p[0]][p[e]], p + e + 1, 4);
}

void read_object(State& s, const SegmentRef& g, ObjectAssembly& object, SetContents& set, bool& have_ods) {
  const uint8_t* p = g.payload;
  if (g.size < 4) die("short object");
  if (!have_ods || g.dts < set.ods_dts) set.ods_dts = g.dts;
  have_ods = true;
  const uint16_t id = be16(p);
  if (p[3] & 0x80) {
    if (g.size < 11) die("short object");
    const int32_t w = be16(p + 7), h = be16(p + 9);
    if (w == 0 || h == 0 || w > max_object_side || h > max_object_side) die("object size out of range");
    object.start(id, w, h, p + 11, g.size - 11u);
  } else {
    object.append(s, id, p + 4, g.size - 4u);
  }
}

// The set's palettes and objects into the state, in segment order.
SetContents read_segments(State& s, const Composition& c) {
  SetContents set;
  bool have_ods = false;
  ObjectAssembly object;
  for (const SegmentRef& g : s.set) {
    const uint8_t* p = g.payload;
    if (object.assembling && !(g.type == type_ods && g.size >= 4 && be16(p) == object.id && !(p[3] & 0x80)))
      object.finish(s, set);
    switch (g.type) {
    case type_pds:
      read_palette(s, g);
      break;
    case type_ods:
      read_object(s, g, object, set, have_ods);
      break;
    case type_wds:
      set.has_wds = true;
      break;
    default:
      break;
    }
  }
  if (object.assembling) object.finish(s, set);
  if (!have_ods) set.ods_dts = c.dts;
  return set;
}

void process_set(State& s, Sink& out) {
  const SegmentRef& pcs = composition_segment(s);
  Composition c = read_composition(pcs);
  if (s.cur.shown && !s.gops.empty()) replace_until(s, c.pts, out);
  if (c.state != 0) s.objects.clear();
  if (c.n > 2) die("more than two objects in a display set");
  read_composition_objects(pcs, c);
  const SetContents set = read_segments(s, c);

  ++s.sets;
  if (c.n >= 1 && c.palette_update && !set.defined && s.placed)
    palette_update(s, c, out);
  else if (c.n >= 1)
    full_rewrite(s, c, set.ods_dts, out);
  else
    clear(s, c, set.has_wds, out);
}

}  // namespace

}  // namespace detail

using namespace detail;

void process_stream(State& s, std::span<const uint8_t> input, Sink& out) {
  const uint8_t* d = input.data();
  const size_t n = input.size();
  size_t pos = 0;
  s.set.clear();
  while (pos < n) {
    if (n - pos < 13 || d[pos] != 'P' || d[pos + 1] != 'G') die("not a PGS stream");
    const size_t size = be16(d + pos + 11);
    if (size > n - pos - 13) die("truncated segment");
    SegmentRef g;
    g.pts = be32(d + pos + 2);
    g.dts = be32(d + pos + 6);
    g.type = d[pos + 10];
    g.payload = d + pos + 13;
    g.size = static_cast<uint16_t>(size);
    s.set.push_back(g);
    if (g.type == type_end) {
      process_set(s, out);
      s.set.clear();
    }
    pos += 13 + size;
  }
  // Segments after the last END are dropped.
  s.set.clear();
}

std::string summary_line(const State& s) {
  char line[256];
  std::snprintf(line, sizeof line,
                "%" PRId64 " display sets, %" PRId64 " merged from two objects, %" PRId64
                " with rounded colors, %" PRId64 " moved with the disc's depth",
                s.sets, s.merged, s.reduced, s.moves);
  return line;
}

}  // namespace tessaly
