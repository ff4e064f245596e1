#include "tessaly.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly {

namespace {

constexpr uint8_t type_pds = 0x14;
constexpr uint8_t type_ods = 0x15;
constexpr uint8_t type_pcs = 0x16;
constexpr uint8_t type_wds = 0x17;
constexpr uint8_t type_end = 0x80;

constexpr int32_t max_object_side = 4096;
constexpr size_t max_object_data = 0xFFFFFF;
constexpr size_t max_fragment = 65531;
constexpr int32_t max_run = 16383;

// Frame rates of the depth table's rate codes 1 to 8; any other code is 23.976.
constexpr double rates[9] = {24000.0 / 1001.0, 24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0,
                             30.0, 50.0, 60000.0 / 1001.0, 60.0};

const char usage_text[] =
    "usage: tessaly <hsbs|fsbs|htab|ftab> [-depth table.txt -plane N [-start S]] < in.sup > out.sup\n";

// A colour of the output palette, packed Y | Cr << 8 | Cb << 16 | alpha << 24.
constexpr uint32_t transparent_color = 16u | 128u << 8 | 128u << 16;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void put8(std::vector<uint8_t>& p, unsigned v) { p.push_back(static_cast<uint8_t>(v)); }

void put16_raw(std::vector<uint8_t>& p, unsigned v) {
  p.push_back(static_cast<uint8_t>(v >> 8));
  p.push_back(static_cast<uint8_t>(v));
}

// Every 16-bit field that is computed (sizes and positions) goes through here,
// so a value that does not fit stops the run instead of being cut short.
void put16(std::vector<uint8_t>& p, int64_t v, const char* field) {
  if (v < 0 || v > 0xFFFF) die(std::string(field) + " does not fit in 16 bits");
  put16_raw(p, static_cast<unsigned>(v));
}

int offset_value(uint8_t b) { return (b & 0x80) ? -(b & 0x7F) : b; }

// ---------------------------------------------------------------- depth table

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void skip_spaces(std::string_view line, size_t& i) {
  while (i < line.size() && is_space(line[i])) ++i;
}

bool parse_u64(std::string_view line, size_t& i, uint64_t& v) {
  skip_spaces(line, i);
  if (i < line.size() && line[i] == '+') ++i;
  const size_t first = i;
  v = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    const unsigned digit = static_cast<unsigned>(line[i] - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
    ++i;
  }
  return i > first;
}

bool parse_i32(std::string_view line, size_t& i, int32_t& v) {
  skip_spaces(line, i);
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  const size_t first = i;
  int64_t magnitude = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    magnitude = magnitude * 10 + (line[i] - '0');
    if (magnitude > int64_t{INT32_MAX} + 1) return false;
    ++i;
  }
  if (i == first) return false;
  if (negative) magnitude = -magnitude;
  if (magnitude > INT32_MAX) return false;
  v = static_cast<int32_t>(magnitude);
  return true;
}

struct DepthLoader {
  State& s;
  int plane;
  double start;
  bool have_base = false;
  uint64_t base = 0;

  void line(std::string_view text) {
    size_t i = 0;
    uint64_t pts = 0;
    int32_t code = 0, count = 0, planes = 0;
    if (!parse_u64(text, i, pts) || !parse_i32(text, i, code) || !parse_i32(text, i, count) ||
        !parse_i32(text, i, planes))
      return;
    skip_spaces(text, i);
    if (plane >= planes || count < 1) return;
    // 64-bit product of two positive 32-bit numbers and 2 cannot overflow; it
    // is compared with what the line holds, without its line break.
    const uint64_t needed = static_cast<uint64_t>(planes) * static_cast<uint64_t>(count) * 2;
    if (needed > text.size() - i) return;
    const std::string_view run = text.substr(i, static_cast<size_t>(needed));
    for (char c : run)
      if (hex_value(c) < 0) return;
    if (!have_base) {
      have_base = true;
      base = pts;
    }
    DepthEntry e;
    e.time = start + static_cast<double>(pts - base) / 90000.0;
    e.rate = rates[code >= 1 && code <= 8 ? code : 0];
    e.count = count;
    e.first = s.depth_bytes.size();
    const size_t from = static_cast<size_t>(plane) * static_cast<size_t>(count) * 2;
    s.depth_bytes.resize(e.first + static_cast<size_t>(count));
    uint8_t* dst = s.depth_bytes.data() + e.first;
    for (int32_t k = 0; k < count; ++k) {
      const size_t at = from + static_cast<size_t>(k) * 2;
      dst[k] = static_cast<uint8_t>(hex_value(run[at]) << 4 | hex_value(run[at + 1]));
    }
    s.gops.push_back(e);
  }
};

// Index of the last entry whose time is at or before t; t must not be before
// the first entry. The first entry always qualifies, so the result does too,
// even for a table whose times do not ascend.
size_t entry_at(const State& s, double t) {
  size_t lo = 0, hi = s.gops.size();
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (s.gops[mid].time <= t)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

double rate_at(const State& s, double t) {
  if (!(t >= s.gops[0].time)) return s.gops[0].rate;
  return s.gops[entry_at(s, t)].rate;
}

// ---------------------------------------------------------------- output

void emit2(Sink& out, uint32_t pts, uint32_t dts, uint8_t type, const uint8_t* head, size_t head_size,
           const uint8_t* body, size_t body_size) {
  const size_t size = head_size + body_size;
  if (size > 0xFFFF) die("segment too large");
  const uint8_t h[13] = {'P',
                         'G',
                         static_cast<uint8_t>(pts >> 24),
                         static_cast<uint8_t>(pts >> 16),
                         static_cast<uint8_t>(pts >> 8),
                         static_cast<uint8_t>(pts),
                         static_cast<uint8_t>(dts >> 24),
                         static_cast<uint8_t>(dts >> 16),
                         static_cast<uint8_t>(dts >> 8),
                         static_cast<uint8_t>(dts),
                         type,
                         static_cast<uint8_t>(size >> 8),
                         static_cast<uint8_t>(size)};
  if (!out.write(h, sizeof h) || (head_size && !out.write(head, head_size)) ||
      (body_size && !out.write(body, body_size)))
    die("write failed");
}

void emit(Sink& out, uint32_t pts, uint32_t dts, uint8_t type, const std::vector<uint8_t>& payload) {
  emit2(out, pts, dts, type, payload.data(), payload.size(), nullptr, 0);
}

uint32_t pair_color(const State& s, unsigned palette, unsigned a, unsigned b) {
  const uint8_t* e = s.palettes[palette][a];
  const uint8_t* f = s.palettes[palette][b];
  const unsigned a1 = e[3], a2 = f[3], sum = a1 + a2;
  if (sum == 0) return transparent_color;
  const unsigned y = (e[0] * a1 + f[0] * a2 + sum / 2) / sum;
  const unsigned cr = (e[1] * a1 + f[1] * a2 + sum / 2) / sum;
  const unsigned cb = (e[2] * a1 + f[2] * a2 + sum / 2) / sum;
  return y | cr << 8 | cb << 16 | ((sum + 1) / 2) << 24;
}

void compositions(const State& s, std::vector<uint8_t>& p) {
  for (unsigned k = 0; k < 2; ++k) {
    put16_raw(p, k);
    put8(p, k);
    put8(p, s.flags ? 0x40 : 0);
    put16(p, s.placement[k].x, "subtitle x");
    put16(p, s.placement[k].y, "subtitle y");
  }
}

void windows(const State& s, std::vector<uint8_t>& p) {
  put8(p, 2);
  for (unsigned k = 0; k < 2; ++k) {
    put8(p, k);
    put16(p, s.placement[k].x, "subtitle x");
    put16(p, s.placement[k].y, "subtitle y");
    put16(p, s.placement[k].width, "subtitle width");
    put16(p, s.placement[k].height, "subtitle height");
  }
}

// The colours are taken from the palette's current contents every time, so a
// palette-only update or a move shows the latest colours of the stored pairs.
void palette_segment(const State& s, uint8_t id, std::vector<uint8_t>& p) {
  put8(p, id);
  put8(p, s.palette_version[id]);
  for (int i = 0; i < s.pair_count; ++i) {
    const uint32_t c = i == 0 ? transparent_color : pair_color(s, id, s.pairs[i] >> 8, s.pairs[i] & 0xFF);
    put8(p, static_cast<unsigned>(i));
    put8(p, c & 0xFF);
    put8(p, c >> 8 & 0xFF);
    put8(p, c >> 16 & 0xFF);
    put8(p, c >> 24);
  }
}

void show(State& s, Sink& out, uint32_t pts, uint32_t dts, uint32_t object_dts) {
  const Current& c = s.cur;
  std::vector<uint8_t>& p = s.segment;
  p.clear();
  put16(p, c.out_width, "output width");
  put16(p, c.out_height, "output height");
  put8(p, c.rate_code);
  put16_raw(p, c.composition_number);
  put8(p, 0x80);
  put8(p, 0);
  put8(p, c.palette_id);
  put8(p, 2);
  compositions(s, p);
  emit(out, pts, dts, type_pcs, p);

  p.clear();
  windows(s, p);
  emit(out, pts, dts, type_wds, p);

  p.clear();
  palette_segment(s, c.palette_id, p);
  emit(out, pts, dts, type_pds, p);

  const size_t length = c.object.size();
  for (unsigned id = 0; id < 2; ++id) {
    size_t at = 0;
    do {
      const size_t n = std::min(max_fragment, length - at);
      const uint8_t flags = static_cast<uint8_t>((at == 0 ? 0x80 : 0) | (at + n == length ? 0x40 : 0));
      const uint8_t head[4] = {0, static_cast<uint8_t>(id), 0, flags};
      emit2(out, pts, object_dts, type_ods, head, 4, c.object.data() + at, n);
      at += n;
    } while (at < length);
  }

  emit2(out, pts, dts, type_end, nullptr, 0, nullptr, 0);
}

int32_t clamp_position(int32_t v, int32_t e, int32_t w) { return v < 0 ? 0 : std::min(v, e - w); }

void place(State& s, int32_t d) {
  const Current& c = s.cur;
  const int32_t W = c.video_width, H = c.video_height, w = c.width;
  const int32_t x0 = c.x, y0 = c.y;
  Rect& l = s.placement[0];
  Rect& r = s.placement[1];
  switch (s.layout) {
  case layout_hsbs: {
    const int32_t g = d >= 0 ? (d + 1) / 2 : -(-d / 2);
    l.x = clamp_position(x0 / 2 + g, W / 2, w);
    r.x = W / 2 + clamp_position(x0 / 2 + g - d, W / 2, w);
    l.y = r.y = y0;
    break;
  }
  case layout_fsbs:
    l.x = clamp_position(x0 + d, W, w);
    r.x = W + clamp_position(x0 - d, W, w);
    l.y = r.y = y0;
    break;
  case layout_htab:
    l.x = clamp_position(x0 + d, W, w);
    r.x = clamp_position(x0 - d, W, w);
    l.y = y0 / 2;
    r.y = H / 2 + y0 / 2;
    break;
  default:
    l.x = clamp_position(x0 + d, W, w);
    r.x = clamp_position(x0 - d, W, w);
    l.y = y0;
    r.y = H + y0;
    break;
  }
  l.width = r.width = w;
  l.height = r.height = c.height;
  s.placed = true;
}

// ---------------------------------------------------------------- reading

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

Slot* find_object(State& s, uint16_t id) {
  for (Slot& o : s.objects)
    if (o.id == id) return &o;
  return nullptr;
}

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

// ---------------------------------------------------------------- rewriting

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

// Writes the run-length codes of one row of indexes and its row end at o: at
// most two bytes per pixel (a lone transparent pixel) plus two.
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

void full_rewrite(State& s, const Composition& c, uint32_t object_dts, Sink& out) {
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
  if (c.n == 2) ++s.merged;

  const int32_t x0 = x_min & ~1, y0 = y_min & ~1;
  const int32_t x1 = (x_max + 1) & ~1, y1 = (y_max + 1) & ~1;
  cv.width = x1 - x0;
  cv.height = y1 - y0;
  for (int k = 0; k < c.n; ++k) {
    cv.src[k].dx = c.objects[k].x - x0;
    cv.src[k].dy = c.objects[k].y - y0;
  }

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

  cv.fill = 255;
  for (int i = 0; i < 256; ++i)
    if (s.palettes[c.palette_id][i][3] == 0) {
      cv.fill = static_cast<uint8_t>(i);
      break;
    }
  s.flags = 0;
  for (int k = 0; k < c.n; ++k)
    if (c.objects[k].flags & 0x40) s.flags = 1;

  s.rows[0].resize(static_cast<size_t>(cv.width));
  s.rows[1].resize(static_cast<size_t>(cv.width));
  s.pair_row.resize(static_cast<size_t>(w));
  s.index_row.resize(static_cast<size_t>(w));

  // Count the pairs in order of first appearance.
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
    build_palette(s, c.palette_id, cv.fill);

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

  cur.offset = offset_at(s, c.pts / 90000.0);
  place(s, cur.offset);
  show(s, out, c.pts, c.dts, object_dts);
}

void palette_update(State& s, const Composition& c, Sink& out) {
  std::vector<uint8_t>& p = s.segment;
  p.clear();
  put16(p, s.layout == layout_fsbs ? 2 * c.width : c.width, "output width");
  put16(p, s.layout == layout_ftab ? 2 * c.height : c.height, "output height");
  put8(p, c.rate_code);
  put16_raw(p, c.number);
  put8(p, c.state);
  put8(p, 0x80);
  put8(p, c.palette_id);
  put8(p, 2);
  compositions(s, p);
  emit(out, c.pts, c.dts, type_pcs, p);
  p.clear();
  palette_segment(s, c.palette_id, p);
  emit(out, c.pts, c.dts, type_pds, p);
  emit2(out, c.pts, c.dts, type_end, nullptr, 0, nullptr, 0);
}

void clear(State& s, const Composition& c, bool has_wds, Sink& out) {
  s.cur.shown = false;
  std::vector<uint8_t>& p = s.segment;
  p.clear();
  put16(p, s.layout == layout_fsbs ? 2 * c.width : c.width, "output width");
  put16(p, s.layout == layout_ftab ? 2 * c.height : c.height, "output height");
  put8(p, c.rate_code);
  put16_raw(p, c.number);
  put8(p, c.state);
  put8(p, 0);
  put8(p, c.palette_id);
  put8(p, 0);
  emit(out, c.pts, c.dts, type_pcs, p);
  if (has_wds && s.placed) {
    p.clear();
    windows(s, p);
    emit(out, c.pts, c.dts, type_wds, p);
  }
  emit2(out, c.pts, c.dts, type_end, nullptr, 0, nullptr, 0);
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

void process_set(State& s, Sink& out) {
  const SegmentRef* pcs = nullptr;
  for (const SegmentRef& g : s.set)
    if (g.type == type_pcs) {
      pcs = &g;
      break;
    }
  if (!pcs || pcs->size < 11) die("display set without a composition");

  const uint8_t* q = pcs->payload;
  Composition c;
  c.pts = pcs->pts;
  c.dts = pcs->dts;
  c.width = be16(q);
  c.height = be16(q + 2);
  c.rate_code = q[4];
  c.number = be16(q + 5);
  c.state = q[7];
  c.palette_update = q[8] != 0;
  c.palette_id = q[9];
  c.n = q[10];

  if (s.cur.shown && !s.gops.empty()) replace_until(s, c.pts, out);
  if (c.state != 0) s.objects.clear();
  if (c.n > 2) die("more than two objects in a display set");

  // Every length is checked before the bytes it covers are read: payloads lie
  // in one buffer, and reading past one would take the next segment's bytes.
  size_t at = 11;
  for (int k = 0; k < c.n; ++k) {
    if (pcs->size < at + 8) die("short composition");
    CompositionObject& o = c.objects[k];
    o.id = be16(q + at);
    o.flags = q[at + 3];
    o.x = be16(q + at + 4);
    o.y = be16(q + at + 6);
    o.cropped = (o.flags & 0x80) != 0;
    if (o.cropped) {
      if (pcs->size < at + 16) die("short composition");
      o.crop_x = be16(q + at + 8);
      o.crop_y = be16(q + at + 10);
      o.crop_width = be16(q + at + 12);
      o.crop_height = be16(q + at + 14);
      at += 16;
    } else {
      at += 8;
    }
  }

  bool has_wds = false, defined = false, have_ods = false;
  uint32_t ods_dts = 0;
  bool assembling = false, copied = false;
  uint16_t asm_id = 0;
  int32_t asm_w = 0, asm_h = 0;
  const uint8_t* asm_data = nullptr;
  size_t asm_size = 0;
  auto finish = [&] {
    if (copied)
      finish_object(s, asm_id, asm_w, asm_h, s.assembly.data(), s.assembly.size());
    else
      finish_object(s, asm_id, asm_w, asm_h, asm_data, asm_size);
    assembling = false;
    defined = true;
  };

  for (const SegmentRef& g : s.set) {
    const uint8_t* p = g.payload;
    if (assembling &&
        !(g.type == type_ods && g.size >= 4 && be16(p) == asm_id && !(p[3] & 0x80)))
      finish();
    switch (g.type) {
    case type_pds: {
      if (g.size < 2) die("short palette");
      s.palette_version[p[0]] = p[1];
      for (size_t e = 2; e + 5 <= g.size; e += 5) std::memcpy(s.palettes[p[0]][p[e]], p + e + 1, 4);
      break;
    }
    case type_ods: {
      if (g.size < 4) die("short object");
      if (!have_ods || g.dts < ods_dts) ods_dts = g.dts;
      have_ods = true;
      const uint16_t id = be16(p);
      if (p[3] & 0x80) {
        if (g.size < 11) die("short object");
        const int32_t w = be16(p + 7), h = be16(p + 9);
        if (w == 0 || h == 0 || w > max_object_side || h > max_object_side) die("object size out of range");
        assembling = true;
        copied = false;
        asm_id = id;
        asm_w = w;
        asm_h = h;
        asm_data = p + 11;
        asm_size = g.size - 11u;
      } else {
        if (!assembling || asm_id != id) die("object fragment out of order");
        if (!copied) {
          s.assembly.assign(asm_data, asm_data + asm_size);
          copied = true;
        }
        s.assembly.insert(s.assembly.end(), p + 4, p + g.size);
      }
      break;
    }
    case type_wds:
      has_wds = true;
      break;
    default:
      break;
    }
  }
  if (assembling) finish();
  if (!have_ods) ods_dts = c.dts;

  ++s.sets;
  if (c.n >= 1 && c.palette_update && !defined && s.placed)
    palette_update(s, c, out);
  else if (c.n >= 1)
    full_rewrite(s, c, ods_dts, out);
  else
    clear(s, c, has_wds, out);
}

} // namespace

// ---------------------------------------------------------------- public

void die(const std::string& message) { throw Failure(message); }

void FreeDeleter::operator()(uint8_t* p) const { std::free(p); }

bool StringSink::write(const uint8_t* data, size_t size) {
  bytes.append(reinterpret_cast<const char*>(data), size);
  return true;
}

FdSink::FdSink(int fd) : fd_(fd) { buffer_.reserve(1 << 16); }

FdSink::~FdSink() = default;

bool FdSink::write_all(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool FdSink::write(const uint8_t* data, size_t size) {
  if (failed_) return false;
  if (buffer_.size() + size > buffer_.capacity()) {
    if (!flush()) return false;
    if (size >= buffer_.capacity()) return write_all(data, size);
  }
  buffer_.insert(buffer_.end(), data, data + size);
  return true;
}

bool FdSink::flush() {
  if (failed_) return false;
  const bool ok = write_all(buffer_.data(), buffer_.size());
  buffer_.clear();
  return ok;
}

std::unique_ptr<State> new_state(int layout) {
  auto s = std::make_unique<State>();
  reset_state(*s, layout);
  return s;
}

void reset_state(State& s, int layout) {
  s.layout = layout;
  s.gops.clear();
  s.depth_bytes.clear();
  std::memset(s.palettes, 0, sizeof s.palettes);
  std::memset(s.palette_version, 0, sizeof s.palette_version);
  s.objects.clear();
  s.objects.reserve(256);
  s.sets = s.merged = s.reduced = s.moves = 0;
  s.cur.shown = false;
  s.cur.offset = 0;
  s.cur.x = s.cur.y = s.cur.width = s.cur.height = 0;
  s.cur.video_width = s.cur.video_height = s.cur.out_width = s.cur.out_height = 0;
  s.cur.rate_code = 0;
  s.cur.composition_number = 0;
  s.cur.palette_id = 0;
  s.cur.pts = 0;
  s.cur.object.clear();
  s.placement[0] = s.placement[1] = Rect{};
  s.placed = false;
  s.flags = 0;
  std::memset(s.pairs, 0, sizeof s.pairs);
  s.pair_count = 0;
  std::memset(s.counts, 0, sizeof s.counts);
  s.order.clear();
  s.set.clear();
}

void load_depth_text(State& s, std::string_view text, int plane, double start) {
  DepthLoader loader{s, plane, start};
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    loader.line(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

void load_depth(State& s, const char* path, int plane, double start) {
  // A table that cannot be opened or read counts as no table.
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return;
  std::string text;
  char block[1 << 16];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return;
  load_depth_text(s, text, plane, start);
}

int offset_at(const State& s, double t) {
  if (s.gops.empty() || !(t >= s.gops[0].time)) return 0;
  const size_t i = entry_at(s, t);
  const DepthEntry& e = s.gops[i];
  // Kept in double until known to be in range: t can be far from the table
  // (or the table's times can be NaN or infinite).
  const double k = std::trunc(std::fma(t - e.time, e.rate, 0.5));
  if (k >= 0 && k < e.count) return offset_value(s.depth_bytes[e.first + static_cast<size_t>(k)]);
  if (i + 1 == s.gops.size() && e.rate + e.count < k) return 0;
  return offset_value(s.depth_bytes[e.first + static_cast<size_t>(e.count) - 1]);
}

void write_commands(const State& s, Sink& out) {
  static const char first[] = "0.0 overlay@l x 0, overlay@r x 0;\n";
  if (!out.write(reinterpret_cast<const uint8_t*>(first), sizeof first - 1)) die("write failed");
  int previous = 0;
  char line[512];
  for (const DepthEntry& e : s.gops) {
    for (int32_t j = 0; j < e.count; ++j) {
      const int d = offset_value(s.depth_bytes[e.first + static_cast<size_t>(j)]);
      if (d != previous) {
        double t = e.time + j / e.rate;
        if (t < 0) t = 0;
        const int n = std::snprintf(line, sizeof line, "%.4f overlay@l x %d, overlay@r x %d;\n", t, d, -d);
        if (n < 0 || static_cast<size_t>(n) >= sizeof line) die("write failed");
        if (!out.write(reinterpret_cast<const uint8_t*>(line), static_cast<size_t>(n))) die("write failed");
      }
      previous = d;
    }
  }
}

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

void encode_row(const uint8_t* index, int32_t width, std::vector<uint8_t>& out) {
  const size_t base = out.size();
  out.resize(base + static_cast<size_t>(width) * 2 + 2);
  const uint8_t* end = encode_row_codes(index, width, out.data() + base);
  out.resize(static_cast<size_t>(end - out.data()));
}

Input read_all(int fd) {
  constexpr size_t block = 1 << 16;
  Input in;
  size_t capacity = 0;
  // A file's size gives the buffer at once; a pipe grows it as it fills.
  struct stat st;
  size_t wanted = block + 4096;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) wanted = static_cast<size_t>(st.st_size) + block;
  for (;;) {
    if (capacity - in.size < block) {
      const size_t grown = std::max(wanted, capacity * 2 + 4096);
      auto* p = static_cast<uint8_t*>(std::realloc(in.data.get(), grown));
      if (!p) die("out of memory");
      in.data.release();
      in.data.reset(p);
      capacity = grown;
    }
    const ssize_t n = ::read(fd, in.data.get() + in.size, block);
    if (n < 0) {
      if (errno == EINTR) continue;
      die(std::strerror(errno));
    }
    if (n == 0) break;
    in.size += static_cast<size_t>(n);
  }
  return in;
}

int run(int argc, char** argv, int in_fd, Sink& out, std::FILE* err) {
  try {
    const char* depth = nullptr;
    int plane = -1;
    double start = 0;
    for (int i = 2; i < argc; i += 2) {
      const std::string_view option = argv[i];
      if (i + 1 >= argc || (option != "-depth" && option != "-plane" && option != "-start")) {
        std::fputs(usage_text, err);
        return 2;
      }
      const char* value = argv[i + 1];
      if (option == "-depth") {
        depth = value;
      } else if (option == "-plane") {
        // Text that is not a number reads as 0; out-of-range numbers stay out of range.
        const long v = std::strtol(value, nullptr, 10);
        plane = static_cast<int>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
      } else {
        start = std::strtod(value, nullptr);
      }
    }
    if (argc < 2) {
      std::fputs(usage_text, err);
      return 2;
    }

    const std::string_view word = argv[1];
    int layout;
    if (word == "hsbs")
      layout = layout_hsbs;
    else if (word == "fsbs")
      layout = layout_fsbs;
    else if (word == "htab")
      layout = layout_htab;
    else if (word == "ftab")
      layout = layout_ftab;
    else if (word == "commands")
      layout = -1;
    else
      die("layout is hsbs, fsbs, htab, ftab, or commands");

    std::unique_ptr<State> s = new_state(layout);
    if (depth && plane >= 0) load_depth(*s, depth, plane, start);

    if (layout < 0) {
      write_commands(*s, out);
      if (!out.flush()) die("write failed");
      return 0;
    }

    const Input input = read_all(in_fd);
    process_stream(*s, {input.data.get(), input.size}, out);
    if (!out.flush()) die("write failed");
    std::fprintf(err, "tessaly: %s\n", summary_line(*s).c_str());
    return 0;
  } catch (const std::bad_alloc&) {
    die("out of memory");
  } catch (const std::length_error&) {
    die("out of memory");
  }
}

} // namespace tessaly
