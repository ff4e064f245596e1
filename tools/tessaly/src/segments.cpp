/*
 * Turns the subtitle held in State into PGS segments: each payload is built in the shared buffer
 * s.segment, then framed and written to the sink before the next reuses that buffer. place must
 * run before show, because the composition and window segments read the rectangles it leaves in
 * s.placement; palette_update and clear reuse the rectangles of an earlier place. Both copies on
 * screen come from one encoded bitmap, sent twice under object ids 0 and 1.
 */
#include "internal.h"

#include <algorithm>

// The segments tessaly writes: a shown subtitle's display set, a palette
// update, a clearing set, and where the two copies go.

namespace tessaly::detail {

namespace {

// Head and body are separate so that an object fragment goes out straight from the object's buffer
// behind its small header. The size field counts both but not the 13 bytes of framing.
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

}  // namespace

// Averages the two entries weighted by alpha, so a transparent pixel lends no colour: Y 200 at
// alpha 255 with Y 16 at alpha 0 gives (51000 + 127) / 255 = 200, at alpha 128. Rounding alpha up
// keeps it at least 1 unless both are 0, so build_palette's test for alpha 0 finds only fully
// transparent pairs.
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

namespace {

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
  // pair_count includes entry 0, which is written as transparent whatever s.pairs[0] holds.
  for (int i = 0; i < s.pair_count; ++i) {
    const uint32_t c = i == 0 ? transparent_color : pair_color(s, id, s.pairs[i] >> 8, s.pairs[i] & 0xFF);
    put8(p, static_cast<unsigned>(i));
    put8(p, c & 0xFF);
    put8(p, c >> 8 & 0xFF);
    put8(p, c >> 16 & 0xFF);
    put8(p, c >> 24);
  }
}

}  // namespace

// State 0x80 starts an epoch, so the set must carry its own windows, palette and both objects,
// even when only the position changed.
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
    // The object already begins with its length and size, so the first fragment needs no extra
    // header. An object of 70000 bytes goes out as 65531 with flag 0x80 and 4469 with 0x40; one
    // that fits whole gets 0xC0.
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

namespace {

// full_rewrite refuses a subtitle wider than its view, so e - w is not negative here.
int32_t clamp_position(int32_t v, int32_t e, int32_t w) { return v < 0 ? 0 : std::min(v, e - w); }

}  // namespace

void place(State& s, int32_t d) {
  const Current& c = s.cur;
  const int32_t W = c.video_width, H = c.video_height, w = c.width;
  const int32_t x0 = c.x, y0 = c.y;
  Rect& l = s.placement[0];
  Rect& r = s.placement[1];
  switch (s.layout) {
  case layout_hsbs: {
    // Columns are halved here, so d is split between the copies instead of applied to each: d = 3
    // moves them by 2 and -1, d = -3 by -1 and 2. Before clamping their difference is exactly d.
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
    // canvas_of made y0 even, so halving it loses nothing.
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

// Relies on the objects and s.pairs of the last full_rewrite: only the colours are sent anew, with
// the composition naming the same two ids at the same places.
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
  // Stops replace_until from writing moves for a subtitle that is gone.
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
  // Until place has run once there are no computed rectangles to send as windows.
  if (has_wds && s.placed) {
    p.clear();
    windows(s, p);
    emit(out, c.pts, c.dts, type_wds, p);
  }
  emit2(out, c.pts, c.dts, type_end, nullptr, 0, nullptr, 0);
}

}  // namespace tessaly::detail
