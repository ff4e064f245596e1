// Writes streams built with the test-side builder:
//   tessaly_pgs_gen seeds <fuzz folder>            the fuzz targets' seed corpora
//   tessaly_pgs_gen stream <out.sup> <sets> <w> <h> <colours>
//                                                  sets shown for 1 s, cleared for 1 s
//   tessaly_pgs_gen colours <out.sup> <n>          one set of n distinct pair colours (hsbs)
//   tessaly_pgs_gen table <out.txt> <frames>       a depth table changing every frame
#include "pgs_builder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>

using namespace pgsb;

namespace {

// The temporary stream closes at the end of the statement, which flushes the file; binary mode
// keeps 0x0A bytes untranslated.
void save(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::vector<Entry> palette16() {
  // Index 0 is the transparent gap colour; 16 more entries follow, with Y rising from 29 to 224
  // and the last one half transparent.
  std::vector<Entry> p = {{0, 16, 128, 128, 0}};
  for (int i = 1; i <= 16; ++i)
    p.push_back({uint8_t(i), uint8_t(16 + 13 * i), uint8_t(128 + 6 * (i % 5) - 12), uint8_t(128 - 5 * (i % 7) + 15),
                 uint8_t(i == 16 ? 128 : 255)});
  return p;
}

// Text-like rows: runs of coloured pixels between transparent gaps.
Image glyphs(int w, int h, int colours, int seed) {
  Image im(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A 31-pixel block opens every 100 columns, shifted left 13 pixels per seed: with seed 1 and
      // width 24, columns 0 to 17 are lit.
      const int cell = (x + seed * 13) % 100;
      // Adding 1 after the modulo keeps index 0 for gaps. colours must be 1 to 16 to stay within
      // palette16.
      if (cell < 31 && (y % 20) < 17) im.at(x, y) = uint8_t(1 + (x / 3 + y / 4 + seed) % colours);
    }
  return im;
}

void seeds(const std::string& dir) {
  const std::string streams = dir + "/corpus/tessaly_stream", tables = dir + "/corpus/depth_table";
  std::filesystem::create_directories(streams);
  std::filesystem::create_directories(tables);
  // Each stream seed is the layout byte, the table byte, then the PGS bytes from offset 2.
  const auto stream_seed = [&](const std::string& name, uint8_t layout, uint8_t table, const Bytes& pgs) {
    Bytes b = {layout, table};
    b.insert(b.end(), pgs.begin(), pgs.end());
    save(streams + "/" + name, b);
  };
  const std::vector<Entry> pal = palette16();
  Image small = glyphs(24, 10, 4, 1);

  Stream one;
  add_shown(one, 90000, 1920, 1080, {{.id = 0, .x = 101, .y = 900}}, {small}, pal);
  add_clear(one, 180000, 1920, 1080, true);
  stream_seed("one_object", 0, 1, one.bytes);

  Stream two;
  add_shown(two, 90000, 1920, 1080,
            {{.id = 0, .x = 100, .y = 800, .forced = true},
             {.id = 1, .x = 300, .y = 900, .cropped = true, .cx = 2, .cy = 1, .cw = 10, .ch = 6}},
            {small, glyphs(16, 8, 3, 2)}, pal);
  add_clear(two, 180000, 1920, 1080, false);
  stream_seed("two_objects_cropped_forced", 1, 0, two.bytes);

  Stream frag;
  // Palette id 3 and object id 4 must agree between this PCS and the PDS and ODS segments that
  // follow.
  frag.add(PCS, 90000, 90000, pcs(1280, 720, 0, 0x80, 0, 3, {{.id = 4, .x = 9, .y = 9}}));
  frag.add(PDS, 90000, 90000, pds(3, 1, pal));
  frag.add_object(4, glyphs(40, 12, 16, 3), 90000, 80000, 90);
  frag.end(90000, 90000);
  add_clear(frag, 135000, 1280, 720, true);
  stream_seed("fragmented", 2, 1, frag.bytes);

  Stream update;
  add_shown(update, 90000, 720, 576, {{.id = 0, .x = 50, .y = 500}}, {small}, pal);
  // State 0 with the palette flag set and no ODS: object 0 must still be held from the first set,
  // and only entries 1 and 2 change.
  update.add(PCS, 120000, 120000, pcs(720, 576, 1, 0, 1, 0, {{.id = 0, .x = 50, .y = 500}}));
  update.add(PDS, 120000, 120000, pds(0, 1, {{1, 200, 100, 100, 255}, {2, 90, 200, 60, 128}}));
  update.end(120000, 120000);
  add_clear(update, 150000, 720, 576, true);
  stream_seed("palette_only", 3, 0, update.bytes);

  Stream acquisition;
  add_shown(acquisition, 90000, 1920, 1080, {{.id = 0, .x = 10, .y = 10}}, {small}, pal);
  // This acquisition point sends object 2 itself; the next set, in state 0, sends no ODS and moves
  // that object by one pixel each way.
  acquisition.add(PCS, 100000, 100000, pcs(1920, 1080, 1, 0x40, 0, 0, {{.id = 2, .x = 30, .y = 40}}));
  acquisition.add_object(2, glyphs(12, 6, 2, 5), 100000, 100000);
  acquisition.end(100000, 100000);
  acquisition.add(PCS, 110000, 110000, pcs(1920, 1080, 2, 0, 0, 0, {{.id = 2, .x = 31, .y = 41}}));
  acquisition.add(WDS, 110000, 110000, wds({{0, 31, 41, 12, 6}}));
  acquisition.end(110000, 110000);
  add_clear(acquisition, 200000, 1920, 1080, true);
  stream_seed("acquisition_point", 0, 1, acquisition.bytes);

  // A table seed is the plane byte, the eight bytes of start in host byte order, then the text
  // from offset 9. Copying raw bytes preserves NaN and huge values exactly.
  const auto table_seed = [&](const std::string& name, uint8_t plane, double start, const std::string& text) {
    Bytes b = {plane};
    uint8_t raw[8];
    std::memcpy(raw, &start, 8);
    b.insert(b.end(), raw, raw + 8);
    b.insert(b.end(), text.begin(), text.end());
    save(tables + "/" + name, b);
  };
  table_seed("example", 0, 10, "900000 2 3 1 058505\n990090 2 1 1 03\n");
  // The hex run holds two digits per frame and plane: 3 frames of 2 planes take 12 digits.
  table_seed("crlf_two_planes", 1, 0, "0 2 2 2 01028182\r\n3754 3 3 2 0A0B0C8A8B8C\r\n");
  table_seed("no_final_newline", 0, -5, "0 6 4 1 7FFF0000");
  table_seed("nan_start", 0, std::nan(""), "900000 2 3 1 058505\n");
  // The second line starts at 800000, before the first line's 900000, so the lines are out of
  // order too.
  table_seed("huge_start", 0, -1e300, "900000 8 3 1 058505\n800000 1 2 1 0102\n");
}

void stream(const std::string& path, int sets, int w, int h, int colours) {
  const std::vector<Entry> pal = palette16();
  Stream s;
  for (int i = 0; i < sets; ++i) {
    // Times are in 90 kHz ticks: set 1 appears at 270000 and clears at 360000, with composition
    // numbers 2 and 3.
    const uint32_t pts = uint32_t(90000 + i * 180000);
    // Centred, with its bottom edge at row 1000, so w may be at most 1920 and h at most 1000.
    add_shown(s, pts, 1920, 1080, {{.id = 0, .x = uint16_t((1920 - w) / 2), .y = uint16_t(1000 - h)}},
              {glyphs(w, h, colours, i)}, pal, uint16_t(2 * i));
    add_clear(s, pts + 90000, 1920, 1080, true, uint16_t(2 * i + 1));
  }
  save(path, s.bytes);
}

// Pairs (a, b) of a pseudo-random palette, taken while their averaged colours
// are new, side by side so hsbs pairs exactly those pixels.
void colours(const std::string& path, int n) {
  std::vector<Entry> pal = {{0, 16, 128, 128, 0}};
  uint32_t r = 12345;
  const auto next = [&] { return uint8_t((r = r * 1103515245 + 12345) >> 16); };
  // Braces evaluate the three calls left to right, so the fixed starting value gives the same
  // palette on each run.
  for (int i = 1; i < 256; ++i) pal.push_back({uint8_t(i), next(), next(), next(), 255});
  std::set<std::tuple<int, int, int>> seen;
  std::vector<std::pair<int, int>> chosen;
  // Averaging is symmetric, so b starts at a; entry 0 is left out because it is transparent.
  for (int a = 1; a < 256 && int(chosen.size()) < n; ++a)
    for (int b = a; b < 256 && int(chosen.size()) < n; ++b) {
      // Halves round up: 100 and 101 average to 101.
      const auto avg = [](int p, int q) { return (p + q + 1) / 2; };
      const auto key = std::make_tuple(avg(pal[a].y, pal[b].y), avg(pal[a].cr, pal[b].cr), avg(pal[a].cb, pal[b].cb));
      if (seen.insert(key).second) chosen.push_back({a, b});
    }
  Image im(1000, 120);
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w / 2; ++x) {
      // The index runs from 0 to 499 + 7 * 119 = 1332, so up to 1333 chosen pairs appear in the
      // bitmap. The modulo needs at least one pair, hence n >= 1.
      const auto [a, b] = chosen[size_t(x + y * 7) % chosen.size()];
      im.at(2 * x, y) = uint8_t(a);
      im.at(2 * x + 1, y) = uint8_t(b);
    }
  Stream s;
  // x must be even: an odd x adds a canvas column on the left and would split the chosen pairs.
  add_shown(s, 90000, 1920, 1080, {{.id = 0, .x = 460, .y = 880}}, {im}, pal);
  save(path, s.bytes);
}

void table(const std::string& path, int frames) {
  // One plane, two hex digits per frame: 4 frames give "0 2 4 1 01020102".
  std::string t = "0 2 " + std::to_string(frames) + " 1 ";
  for (int i = 0; i < frames; ++i) t += i % 2 ? "02" : "01";
  std::ofstream(path) << t << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // A mode runs only with its exact argument count; anything else prints the usage and returns 2.
  // atoi turns text that is not a number into 0.
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "seeds" && argc == 3) {
    seeds(argv[2]);
  } else if (mode == "stream" && argc == 7) {
    stream(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  } else if (mode == "colours" && argc == 4) {
    colours(argv[2], std::atoi(argv[3]));
  } else if (mode == "table" && argc == 4) {
    table(argv[2], std::atoi(argv[3]));
  } else {
    std::fprintf(stderr,
                 "usage: tessaly_pgs_gen seeds <dir> | stream <out> <sets> <w> <h> <colours> | "
                 "colours <out> <n> | table <out> <frames>\n");
    return 2;
  }
  return 0;
}
