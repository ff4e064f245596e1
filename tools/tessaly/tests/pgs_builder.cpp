/*
 * Builds PGS streams byte by byte for the tests and reads such streams back. For writing, the
 * payload functions make a segment's body, seg puts the header before it, and Stream appends the
 * result; add_shown and add_clear make complete display sets this way. For reading, parse cuts the
 * bytes into segments, display_sets groups them up to each END, and read_set turns one group into
 * its composition, windows, palette and decoded bitmaps. Broken bitmap data clears bitmaps_ok,
 * while a PCS, WDS or ODS payload too short for its fields throws std::out_of_range.
 */
#include "pgs_builder.h"

#include <algorithm>
#include <stdexcept>

namespace pgsb {

void be16(Bytes& b, unsigned v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

void be24(Bytes& b, unsigned v) {
  b.push_back(uint8_t(v >> 16));
  be16(b, v & 0xFFFF);
}

void be32(Bytes& b, uint32_t v) {
  be16(b, v >> 16);
  be16(b, v & 0xFFFF);
}

// The header is 13 bytes: the two letters, two 4-byte times, the type and a 2-byte size. A longer
// payload throws, as its size would otherwise be cut to 16 bits.
Bytes seg(uint8_t type, uint32_t pts, uint32_t dts, const Bytes& payload) {
  if (payload.size() > 0xFFFF) throw std::logic_error("payload too long for one segment");
  Bytes b = {'P', 'G'};
  be32(b, pts);
  be32(b, dts);
  b.push_back(type);
  be16(b, unsigned(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// The fixed part is 11 bytes, followed by 8 per object, or 16 if it is cropped; parse_pcs steps
// through the objects by the same sizes.
Bytes pcs(uint16_t W, uint16_t H, uint16_t number, uint8_t state, uint8_t palette_update, uint8_t palette_id,
          const std::vector<Obj>& objects, uint8_t rate) {
  Bytes b;
  be16(b, W);
  be16(b, H);
  b.push_back(rate);
  be16(b, number);
  b.push_back(state);
  b.push_back(palette_update);
  b.push_back(palette_id);
  b.push_back(uint8_t(objects.size()));
  for (const Obj& o : objects) {
    be16(b, o.id);
    b.push_back(o.window);
    b.push_back(uint8_t((o.cropped ? 0x80 : 0) | (o.forced ? 0x40 : 0)));
    be16(b, o.x);
    be16(b, o.y);
    if (o.cropped) {
      be16(b, o.cx);
      be16(b, o.cy);
      be16(b, o.cw);
      be16(b, o.ch);
    }
  }
  return b;
}

Bytes wds(const std::vector<Window>& windows) {
  Bytes b;
  b.push_back(uint8_t(windows.size()));
  for (const Window& w : windows) {
    b.push_back(w.id);
    be16(b, w.x);
    be16(b, w.y);
    be16(b, w.w);
    be16(b, w.h);
  }
  return b;
}

Bytes pds(uint8_t id, uint8_t version, const std::vector<Entry>& entries) {
  Bytes b = {id, version};
  for (const Entry& e : entries) {
    b.push_back(e.id);
    b.push_back(e.y);
    b.push_back(e.cr);
    b.push_back(e.cb);
    b.push_back(e.a);
  }
  return b;
}

// Only runs of colour 0 are packed; any other pixel is a byte of its own. Such streams are valid
// but long, and contain no coloured runs.
Bytes rle(const Image& image) {
  Bytes b;
  for (int y = 0; y < image.h; ++y) {
    int x = 0;
    while (x < image.w) {
      const uint8_t c = image.at(x, y);
      if (c != 0) {
        b.push_back(c);
        ++x;
        continue;
      }
      // n ends up at least 1, so a run never yields the pair 0 0, which ends a row. The limit of
      // 16383 is what 14 bits hold; a longer run continues in the next round.
      int n = 0;
      while (x + n < image.w && image.at(x + n, y) == 0 && n < 16383) ++n;
      b.push_back(0);
      if (n < 64) {
        b.push_back(uint8_t(n));
      } else {
        // A run of 300 gives 0, 0x41, 0x2C: the low six bits hold 300 >> 8 = 1 and the next byte
        // the remaining 44.
        b.push_back(uint8_t(0x40 | (n >> 8)));
        b.push_back(uint8_t(n & 0xFF));
      }
      x += n;
    }
    b.push_back(0);
    b.push_back(0);
  }
  return b;
}

std::vector<Bytes> ods(uint16_t id, const Image& image, const Bytes& data, size_t piece) {
  Bytes all;
  // The length counts the four bytes of width and height but not its own three.
  be24(all, unsigned(data.size() + 4));
  be16(all, unsigned(image.w));
  be16(all, unsigned(image.h));
  all.insert(all.end(), data.begin(), data.end());
  std::vector<Bytes> out;
  size_t at = 0;
  // piece limits the object data per segment, without the four bytes put before it, and must be
  // above 0 for the loop to advance. 250 bytes with piece 100 give 100, 100 and 50 bytes with
  // flags 0x80, 0 and 0x40; an object in one piece has 0xC0.
  do {
    const size_t n = std::min(piece, all.size() - at);
    Bytes b;
    be16(b, id);
    b.push_back(0);
    b.push_back(uint8_t((at == 0 ? 0x80 : 0) | (at + n == all.size() ? 0x40 : 0)));
    b.insert(b.end(), all.begin() + long(at), all.begin() + long(at + n));
    out.push_back(b);
    at += n;
  } while (at < all.size());
  return out;
}

void Stream::add(uint8_t type, uint32_t pts, uint32_t dts, const Bytes& payload) {
  const Bytes b = seg(type, pts, dts, payload);
  bytes.insert(bytes.end(), b.begin(), b.end());
}

void Stream::add_object(uint16_t id, const Image& image, uint32_t pts, uint32_t dts, size_t piece) {
  for (const Bytes& p : ods(id, image, rle(image), piece)) add(ODS, pts, dts, p);
}

void Stream::end(uint32_t pts, uint32_t dts) { add(END, pts, dts, {}); }

// Images get their index as object id, so each Obj must name its image by that index. Windows are
// numbered by object position and take the full image size, even for a cropped object. With more
// objects than images, the last image sizes the remaining windows, so images must not be empty
// when there are objects.
void add_shown(Stream& s, uint32_t pts, uint16_t W, uint16_t H, const std::vector<Obj>& objects,
               const std::vector<Image>& images, const std::vector<Entry>& palette, uint16_t number) {
  // Decoding starts 9000 ticks, 0.1 s, ahead; an early pts gets 0 instead of wrapping below zero.
  const uint32_t dts = pts > 9000 ? pts - 9000 : 0;
  s.add(PCS, pts, dts, pcs(W, H, number, 0x80, 0, 0, objects));
  std::vector<Window> windows;
  for (size_t i = 0; i < objects.size(); ++i) {
    const Image& im = images[std::min(i, images.size() - 1)];
    windows.push_back({uint8_t(i), objects[i].x, objects[i].y, uint16_t(im.w), uint16_t(im.h)});
  }
  s.add(WDS, pts, dts, wds(windows));
  s.add(PDS, pts, dts, pds(0, 0, palette));
  for (size_t i = 0; i < images.size(); ++i) s.add_object(uint16_t(i), images[i], pts, dts);
  s.end(pts, dts);
}

void add_clear(Stream& s, uint32_t pts, uint16_t W, uint16_t H, bool with_wds, uint16_t number) {
  // A composition without objects is what takes the subtitle off the screen.
  s.add(PCS, pts, pts, pcs(W, H, number, 0, 0, 0, {}));
  if (with_wds) s.add(WDS, pts, pts, wds({{0, 0, 0, 1, 1}}));
  s.end(pts, pts);
}

// ------------------------------------------------------------ reading

bool parse(const Bytes& stream, std::vector<Segment>& out, std::string* why) {
  // On failure, out keeps the segments read before the bad one.
  out.clear();
  size_t at = 0;
  while (at < stream.size()) {
    if (stream.size() - at < 13 || stream[at] != 'P' || stream[at + 1] != 'G') {
      if (why) *why = "bad header at " + std::to_string(at);
      return false;
    }
    const uint8_t* h = stream.data() + at;
    Segment s;
    s.pts = uint32_t(h[2]) << 24 | uint32_t(h[3]) << 16 | uint32_t(h[4]) << 8 | h[5];
    s.dts = uint32_t(h[6]) << 24 | uint32_t(h[7]) << 16 | uint32_t(h[8]) << 8 | h[9];
    s.type = h[10];
    const size_t size = size_t(h[11]) << 8 | h[12];
    // The check above ensured 13 bytes are left, so this subtraction cannot wrap.
    if (stream.size() - at - 13 < size) {
      if (why) *why = "segment past the end at " + std::to_string(at);
      return false;
    }
    s.payload.assign(h + 13, h + 13 + size);
    out.push_back(std::move(s));
    at += 13 + size;
  }
  return true;
}

std::vector<std::vector<Segment>> display_sets(const std::vector<Segment>& segments) {
  std::vector<std::vector<Segment>> sets(1);
  for (const Segment& s : segments) {
    sets.back().push_back(s);
    if (s.type == END) sets.emplace_back();
  }
  // Drops the set still open at the end: empty after a final END, otherwise a tail that no END
  // closed.
  sets.pop_back();
  return sets;
}

static unsigned u16(const Bytes& b, size_t at) { return unsigned(b.at(at)) << 8 | b.at(at + 1); }

ParsedPcs parse_pcs(const Bytes& p) {
  ParsedPcs r;
  r.W = uint16_t(u16(p, 0));
  r.H = uint16_t(u16(p, 2));
  r.rate = p.at(4);
  r.number = uint16_t(u16(p, 5));
  r.state = p.at(7);
  r.palette_update = p.at(8);
  r.palette_id = p.at(9);
  size_t at = 11;
  for (unsigned i = 0; i < p.at(10); ++i) {
    ParsedObject o;
    o.id = uint16_t(u16(p, at));
    o.window = p.at(at + 2);
    o.flags = p.at(at + 3);
    o.x = uint16_t(u16(p, at + 4));
    o.y = uint16_t(u16(p, at + 6));
    // Steps over the crop rectangle without storing it; only its flag is kept.
    at += (o.flags & 0x80) ? 16 : 8;
    r.objects.push_back(o);
  }
  return r;
}

// Strict on purpose of checking: each row must fill exactly w pixels and have its end code, and no
// bytes may be left over. On failure out holds what was decoded so far.
bool decode_rle(const uint8_t* d, size_t n, int w, int h, Image& out) {
  out = Image(w, h);
  size_t i = 0;
  for (int y = 0; y < h; ++y) {
    int x = 0;
    for (;;) {
      if (i >= n) return false;
      const uint8_t b = d[i++];
      if (b != 0) {
        if (x >= w) return false;
        out.at(x++, y) = b;
        continue;
      }
      if (i >= n) return false;
      const uint8_t c = d[i++];
      if (c == 0) break;
      unsigned len = c & 0x3F;
      if (c & 0x40) {
        if (i >= n) return false;
        len = len << 8 | d[i++];
      }
      uint8_t v = 0;
      // Bit 0x80 means a colour byte follows: 0, 0x83, 5 stands for three pixels of colour 5.
      // Without it the run has colour 0.
      if (c & 0x80) {
        if (i >= n) return false;
        v = d[i++];
      }
      if (x + int(len) > w) return false;
      for (unsigned k = 0; k < len; ++k) out.at(x++, y) = v;
    }
    if (x != w) return false;
  }
  return i == n;
}

Shown read_set(const std::vector<Segment>& set) {
  Shown r;
  bool have_pcs = false;
  Bytes data;
  uint16_t data_id = 0;
  bool assembling = false;
  // Closes the object being assembled, and does nothing if there is none. An object whose rows
  // fail to decode is still added, with bitmaps_ok cleared, so the count of objects stays right.
  auto finish = [&] {
    if (!assembling) return;
    assembling = false;
    if (data.size() < 7) {
      r.bitmaps_ok = false;
      return;
    }
    const size_t length = size_t(data[0]) << 16 | size_t(data[1]) << 8 | data[2];
    // The stored length covers all bytes after its own three.
    if (length != data.size() - 3) r.bitmaps_ok = false;
    const int w = int(u16(data, 3)), h = int(u16(data, 5));
    Image im;
    if (!decode_rle(data.data() + 7, data.size() - 7, w, h, im)) r.bitmaps_ok = false;
    if (r.objects.empty()) r.object_data = data;
    r.objects.push_back({data_id, im});
  };
  for (const Segment& s : set) {
    switch (s.type) {
    case PCS:
      if (!have_pcs) r.pcs = parse_pcs(s.payload);
      have_pcs = true;
      break;
    case WDS:
      r.has_wds = true;
      for (size_t k = 0; k < s.payload.at(0); ++k) {
        const size_t at = 1 + k * 9;
        r.windows.push_back({s.payload.at(at), uint16_t(u16(s.payload, at + 1)), uint16_t(u16(s.payload, at + 3)),
                             uint16_t(u16(s.payload, at + 5)), uint16_t(u16(s.payload, at + 7))});
      }
      break;
    case PDS:
      r.has_pds = true;
      // Entries start after the id and version bytes. All palettes of the set go into one map, so
      // a later entry replaces an earlier one with the same index, and an incomplete entry at the
      // end is ignored.
      for (size_t at = 2; at + 5 <= s.payload.size(); at += 5)
        r.palette[s.payload[at]] = {s.payload[at + 1], s.payload[at + 2], s.payload[at + 3], s.payload[at + 4]};
      break;
    case ODS: {
      const uint16_t id = uint16_t(u16(s.payload, 0));
      const uint8_t flags = s.payload.at(3);
      // Only a first fragment starts an object, and it closes the one before. The last-fragment
      // bit is not acted on, just recorded in fragment_flags for tests to compare.
      if (flags & 0x80) {
        finish();
        assembling = true;
        data_id = id;
        data.assign(s.payload.begin() + 4, s.payload.end());
        r.fragment_flags.push_back({flags});
      } else {
        if (!assembling || id != data_id) r.bitmaps_ok = false;
        data.insert(data.end(), s.payload.begin() + 4, s.payload.end());
        r.fragment_flags.back().push_back(flags);
      }
      break;
    }
    default:
      break;
    }
  }
  // No first fragment follows the last object, so it is closed here.
  finish();
  return r;
}

}  // namespace pgsb
