#include "internal.h"

#include <algorithm>
#include <cstring>

// Rewriting a display set for the layout: the objects composed on a canvas,
// pixels paired side by side or row over row, the pairs given an output
// palette, and the run-length codes of the paired bitmap.

namespace tessaly {

namespace detail {

namespace {

struct Source {
  const uint8_t* bits = nullptr;
  int32_t stride = 0;
  int32_t sx = 0, sy = 0, w = 0, h = 0;  // source rectangle in the object
  int32_t dx = 0, dy = 0;                // its place on the canvas
};

// The canvas (the destinations' bounding box, filled with the fill index, the
// second object over the first) is never held whole: its rows are made as
// needed, so memory stays proportional to its width whatever its height.
struct Canvas {
  int32_t width = 0, height = 0;
  uint8_t fill = 0;
  int n = 0;
  Source src[2];
};

bool compose_row(const Canvas& cv, int32_t r, uint8_t* row) {
  bool any = false;
  for (int k = 0; k < cv.n; ++k) {
    const Source& q = cv.src[k];
    if (r < q.dy || r >= q.dy + q.h) continue;
    if (!any) {
      std::memset(row, cv.fill, static_cast<size_t>(cv.width));
      any = true;
    }
    std::memcpy(row + q.dx, q.bits + static_cast<size_t>(q.sy + r - q.dy) * static_cast<size_t>(q.stride) + q.sx,
                static_cast<size_t>(q.w));
  }
  return any;
}

// The pair codes of output row r in s.pair_row; false when the row is all fill.
bool make_pair_row(State& s, const Canvas& cv, int32_t r, int32_t w) {
  uint16_t* out = s.pair_row.data();
  switch (s.layout) {
  case layout_hsbs: {
    const uint8_t* row = s.rows[0].data();
    if (!compose_row(cv, r, s.rows[0].data())) return false;
    for (int32_t c = 0; c < w; ++c) out[c] = static_cast<uint16_t>(row[2 * c] << 8 | row[2 * c + 1]);
    return true;
  }
  case layout_htab: {
    uint8_t* top = s.rows[0].data();
    uint8_t* bottom = s.rows[1].data();
    const bool has_top = compose_row(cv, 2 * r, top);
    const bool has_bottom = compose_row(cv, 2 * r + 1, bottom);
    if (!has_top && !has_bottom) return false;
    if (!has_top) std::memset(top, cv.fill, static_cast<size_t>(cv.width));
    if (!has_bottom) std::memset(bottom, cv.fill, static_cast<size_t>(cv.width));
    for (int32_t c = 0; c < w; ++c) out[c] = static_cast<uint16_t>(top[c] << 8 | bottom[c]);
    return true;
  }
  default: {
    const uint8_t* row = s.rows[0].data();
    if (!compose_row(cv, r, s.rows[0].data())) return false;
    for (int32_t c = 0; c < w; ++c) out[c] = static_cast<uint16_t>(row[c] * 0x101);
    return true;
  }
  }
}

inline uint8_t* put_run(uint8_t* o, uint8_t c, int32_t length) {
  if (c != 0 && length <= 2) {
    *o++ = c;
    if (length == 2) *o++ = c;
  } else if (length <= 63) {
    *o++ = 0;
    *o++ = static_cast<uint8_t>(c ? 0x80 + length : length);
    if (c) *o++ = c;
  } else {
    *o++ = 0;
    *o++ = static_cast<uint8_t>((c ? 0xC0 : 0x40) + (length >> 8));
    *o++ = static_cast<uint8_t>(length & 0xFF);
    if (c) *o++ = c;
  }
  return o;
}

}  // namespace

uint8_t* encode_row_codes(const uint8_t* index, int32_t width, uint8_t* o) {
  int32_t c = 0;
  while (c < width) {
    const uint8_t v = index[c];
    const int32_t stop = std::min(width, c + max_run);
    int32_t e = c + 1;
    while (e < stop && index[e] == v) ++e;
    o = put_run(o, v, e - c);
    c = e;
  }
  *o++ = 0;
  *o++ = 0;
  return o;
}

namespace {

uint8_t* encode_constant_row(uint8_t index, int32_t width, uint8_t* o) {
  for (int32_t left = width; left > 0;) {
    const int32_t n = std::min(left, max_run);
    o = put_run(o, index, n);
    left -= n;
  }
  *o++ = 0;
  *o++ = 0;
  return o;
}

// Colours, keys and the output palette of the pairs counted in s.order.
void build_palette(State& s, unsigned palette, uint8_t fill) {
  for (uint16_t p : s.order) s.color_of[p] = pair_color(s, palette, p >> 8, p & 0xFF);

  int narrowings = 0;
  int key_count = 0;
  for (;;) {
    const uint32_t m = (0xFFu << narrowings) & 0xFFu;
    const uint32_t mask = m * 0x01010101u;
    key_count = 0;
    bool full = false;
    for (uint16_t p : s.order) {
      const uint32_t color = s.color_of[p];
      if ((color >> 24) == 0) {
        s.index_of[p] = 0;
        continue;
      }
      const uint32_t key = color & mask;
      int k = 0;
      while (k < key_count && s.keys[k] != key) ++k;
      if (k == key_count) {
        if (key_count == 255) {
          full = true;
          break;
        }
        s.keys[key_count++] = key;
      }
      s.index_of[p] = static_cast<uint8_t>(k + 1);
    }
    if (!full) break;
    ++narrowings;
  }
  if (narrowings > 0) ++s.reduced;

  // Each key is shown with its most frequent pair; the first seen wins ties.
  std::fill(s.best, s.best + key_count, 0);
  s.pairs[0] = static_cast<uint16_t>(fill * 0x101);
  for (uint16_t p : s.order) {
    if ((s.color_of[p] >> 24) == 0) continue;
    const int k = s.index_of[p];
    if (s.counts[p] > s.best[k - 1]) {
      s.best[k - 1] = s.counts[p];
      s.pairs[k] = p;
    }
  }
  s.pair_count = key_count + 1;
  for (uint16_t p : s.order) s.counts[p] = 0;
}

// The canvas of the composition's objects (cropped where they say so), its
// origin rounded down to even coordinates and its size up to even.
Canvas canvas_of(State& s, const Composition& c, int32_t& x0, int32_t& y0) {
  Canvas cv;
  cv.n = c.n;
  int32_t x_min = INT32_MAX, y_min = INT32_MAX, x_max = 0, y_max = 0;
  for (int k = 0; k < c.n; ++k) {
    const CompositionObject& o = c.objects[k];
    const Slot* slot = find_object(s, o.id);
    if (!slot) die("composition names an object that was never sent");
    Source& q = cv.src[k];
    q.bits = slot->bits.get();
    q.stride = slot->width;
    if (o.cropped) {
      if (o.crop_width == 0 || o.crop_height == 0 || o.crop_x + o.crop_width > slot->width ||
          o.crop_y + o.crop_height > slot->height)
        die("crop outside its object");
      q.sx = o.crop_x;
      q.sy = o.crop_y;
      q.w = o.crop_width;
      q.h = o.crop_height;
    } else {
      q.w = slot->width;
      q.h = slot->height;
    }
    x_min = std::min(x_min, o.x);
    y_min = std::min(y_min, o.y);
    x_max = std::max(x_max, o.x + q.w);
    y_max = std::max(y_max, o.y + q.h);
  }
  x0 = x_min & ~1;
  y0 = y_min & ~1;
  const int32_t x1 = (x_max + 1) & ~1, y1 = (y_max + 1) & ~1;
  cv.width = x1 - x0;
  cv.height = y1 - y0;
  for (int k = 0; k < c.n; ++k) {
    cv.src[k].dx = c.objects[k].x - x0;
    cv.src[k].dy = c.objects[k].y - y0;
  }
  return cv;
}

// The palette's first transparent entry fills the canvas around the objects.
uint8_t fill_index(const State& s, uint8_t palette) {
  for (int i = 0; i < 256; ++i)
    if (s.palettes[palette][i][3] == 0) return static_cast<uint8_t>(i);
  return 255;
}

// Counts the output's pairs in order of first appearance, then gives each an
// index of the output palette.
void count_pairs(State& s, const Canvas& cv, uint8_t palette, int32_t w, int32_t h) {
  const uint16_t fill_pair = static_cast<uint16_t>(cv.fill * 0x101);
  s.order.clear();
  for (int32_t r = 0; r < h; ++r) {
    if (make_pair_row(s, cv, r, w)) {
      const uint16_t* pr = s.pair_row.data();
      for (int32_t col = 0; col < w; ++col)
        if (s.counts[pr[col]]++ == 0) s.order.push_back(pr[col]);
    } else {
      if (s.counts[fill_pair] == 0) s.order.push_back(fill_pair);
      s.counts[fill_pair] += static_cast<uint64_t>(w);
    }
  }
  if (s.order.empty())
    s.pair_count = 1;
  else
    build_palette(s, palette, cv.fill);
}

// The object's rows, with the pairs' palette indexes, after its size in obj;
// then its data length in obj's first three bytes.
void encode_object(State& s, const Canvas& cv, int32_t w, int32_t h, std::vector<uint8_t>& obj) {
  const uint16_t fill_pair = static_cast<uint16_t>(cv.fill * 0x101);
  s.row_codes.resize(static_cast<size_t>(w) * 2 + 2);
  uint8_t* const codes = s.row_codes.data();
  for (int32_t r = 0; r < h; ++r) {
    uint8_t* end;
    if (make_pair_row(s, cv, r, w)) {
      const uint16_t* pr = s.pair_row.data();
      uint8_t* ir = s.index_row.data();
      for (int32_t col = 0; col < w; ++col) ir[col] = s.index_of[pr[col]];
      end = encode_row_codes(ir, w, codes);
    } else {
      end = encode_constant_row(s.index_of[fill_pair], w, codes);
    }
    obj.insert(obj.end(), codes, end);
    if (obj.size() - 3 > max_object_data) die("object too large");
  }
  const size_t length = obj.size() - 3;
  obj[0] = static_cast<uint8_t>(length >> 16);
  obj[1] = static_cast<uint8_t>(length >> 8);
  obj[2] = static_cast<uint8_t>(length);
}

// The rewritten subtitle becomes the one on screen.
void make_current(State& s, const Composition& c, int32_t x0, int32_t y0, int32_t w, int32_t h,
                  std::vector<uint8_t>& obj) {
  Current& cur = s.cur;
  cur.shown = true;
  cur.x = x0;
  cur.y = y0;
  cur.width = w;
  cur.height = h;
  cur.video_width = c.width;
  cur.video_height = c.height;
  cur.out_width = s.layout == layout_fsbs ? 2 * c.width : c.width;
  cur.out_height = s.layout == layout_ftab ? 2 * c.height : c.height;
  cur.rate_code = c.rate_code;
  cur.composition_number = c.number;
  cur.palette_id = c.palette_id;
  cur.object.swap(obj);
  cur.pts = c.pts;
}

}  // namespace

void full_rewrite(State& s, const Composition& c, uint32_t object_dts, Sink& out) {
  int32_t x0 = 0, y0 = 0;
  Canvas cv = canvas_of(s, c, x0, y0);
  if (c.n == 2) ++s.merged;

  int32_t w = cv.width, h = cv.height;
  if (s.layout == layout_hsbs) w /= 2;
  if (s.layout == layout_htab) h /= 2;
  // Checked before any pixel work: a few bytes of input can name a canvas of
  // billions of pixels.
  if (w > c.width || (s.layout == layout_hsbs && w > c.width / 2)) die("subtitle wider than the frame");
  std::vector<uint8_t>& obj = s.object_scratch;
  obj.assign(3, 0);
  put16(obj, w, "subtitle width");
  put16(obj, h, "subtitle height");

  cv.fill = fill_index(s, c.palette_id);
  s.flags = 0;
  for (int k = 0; k < c.n; ++k)
    if (c.objects[k].flags & 0x40) s.flags = 1;

  s.rows[0].resize(static_cast<size_t>(cv.width));
  s.rows[1].resize(static_cast<size_t>(cv.width));
  s.pair_row.resize(static_cast<size_t>(w));
  s.index_row.resize(static_cast<size_t>(w));

  count_pairs(s, cv, c.palette_id, w, h);
  encode_object(s, cv, w, h, obj);
  make_current(s, c, x0, y0, w, h, obj);

  s.cur.offset = offset_at(s, c.pts / 90000.0);
  place(s, s.cur.offset);
  show(s, out, c.pts, c.dts, object_dts);
}

}  // namespace detail

using namespace detail;

void encode_row(const uint8_t* index, int32_t width, std::vector<uint8_t>& out) {
  const size_t base = out.size();
  out.resize(base + static_cast<size_t>(width) * 2 + 2);
  const uint8_t* end = encode_row_codes(index, width, out.data() + base);
  out.resize(static_cast<size_t>(end - out.data()));
}

}  // namespace tessaly
