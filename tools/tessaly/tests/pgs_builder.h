// Test-side PGS stream builder and reader, written apart from tessaly's own
// reader and writer so the tests do not check the program against itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pgsb {

using Bytes = std::vector<uint8_t>;

enum : uint8_t { PDS = 0x14, ODS = 0x15, PCS = 0x16, WDS = 0x17, END = 0x80 };

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // palette indexes, row by row
  Image() = default;
  Image(int width, int height, uint8_t fill = 0) : w(width), h(height), px(size_t(width) * height, fill) {}
  uint8_t& at(int x, int y) { return px[size_t(y) * w + x]; }
  uint8_t at(int x, int y) const { return px[size_t(y) * w + x]; }
};

struct Obj {
  uint16_t id = 0;
  uint16_t x = 0, y = 0;
  bool forced = false;
  bool cropped = false;
  uint16_t cx = 0, cy = 0, cw = 0, ch = 0;
  uint8_t window = 0;
};

struct Window {
  uint8_t id = 0;
  uint16_t x = 0, y = 0, w = 0, h = 0;
};

struct Entry {
  uint8_t id = 0, y = 16, cr = 128, cb = 128, a = 0;
};

void be16(Bytes& b, unsigned v);
void be24(Bytes& b, unsigned v);
void be32(Bytes& b, uint32_t v);

Bytes seg(uint8_t type, uint32_t pts, uint32_t dts, const Bytes& payload);
Bytes pcs(uint16_t W, uint16_t H, uint16_t number, uint8_t state, uint8_t palette_update, uint8_t palette_id,
          const std::vector<Obj>& objects, uint8_t rate = 0x10);
Bytes wds(const std::vector<Window>& windows);
Bytes pds(uint8_t id, uint8_t version, const std::vector<Entry>& entries);
// ODS payloads of one object, its data cut into pieces of at most `piece` bytes.
std::vector<Bytes> ods(uint16_t id, const Image& image, const Bytes& rle, size_t piece = 65531);
// Literal bytes for non-zero pixels, 00 L / 00 4x LL for transparent runs.
Bytes rle(const Image& image);

// A stream under construction.
struct Stream {
  Bytes bytes;
  void add(uint8_t type, uint32_t pts, uint32_t dts, const Bytes& payload);
  void add_object(uint16_t id, const Image& image, uint32_t pts, uint32_t dts, size_t piece = 65531);
  void end(uint32_t pts, uint32_t dts);
};

// A shown subtitle of one object: PCS (epoch start), WDS, PDS, ODS, END.
void add_shown(Stream& s, uint32_t pts, uint16_t W, uint16_t H, const std::vector<Obj>& objects,
               const std::vector<Image>& images, const std::vector<Entry>& palette, uint16_t number = 0);
// A clear: PCS without objects, optionally a WDS, END.
void add_clear(Stream& s, uint32_t pts, uint16_t W, uint16_t H, bool with_wds = true, uint16_t number = 1);

// ------------------------------------------------------------ reading

struct Segment {
  uint32_t pts = 0, dts = 0;
  uint8_t type = 0;
  Bytes payload;
};

// Strict: "PG" magic, exact sizes, nothing left over. Returns false on any fault.
bool parse(const Bytes& stream, std::vector<Segment>& out, std::string* why = nullptr);
// Display sets: each ends with END.
std::vector<std::vector<Segment>> display_sets(const std::vector<Segment>& segments);

struct ParsedObject {
  uint16_t id = 0;
  uint8_t window = 0, flags = 0;
  uint16_t x = 0, y = 0;
};

struct ParsedPcs {
  uint16_t W = 0, H = 0;
  uint8_t rate = 0;
  uint16_t number = 0;
  uint8_t state = 0, palette_update = 0, palette_id = 0;
  std::vector<ParsedObject> objects;
};
ParsedPcs parse_pcs(const Bytes& payload);

struct Color {
  uint8_t y = 16, cr = 128, cb = 128, a = 0;
  bool operator==(const Color&) const = default;
};

// A whole display set as drawn: its PCS, the palette by entry id, and each
// object's decoded bitmap by id.
struct Shown {
  ParsedPcs pcs;
  Color palette[256];
  bool has_wds = false, has_pds = false;
  std::vector<Window> windows;
  std::vector<std::pair<uint16_t, Image>> objects;
  std::vector<std::vector<uint8_t>> fragment_flags;  // per object id in order
  Bytes object_data;                                 // data of the first object
  bool bitmaps_ok = true;                            // strict decoding succeeded
};
Shown read_set(const std::vector<Segment>& set);
// Strict: every row exactly w pixels and ended, exactly h rows, no bytes left.
bool decode_rle(const uint8_t* data, size_t size, int w, int h, Image& out);

}  // namespace pgsb
