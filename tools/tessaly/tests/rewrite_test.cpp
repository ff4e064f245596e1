// Rewriting display sets for the layouts: canvas, pairing, palette, run-length
// codes, placements, clears, palette updates and moves with the depth table.
#include "tessaly.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace pgsb;

namespace {

std::vector<uint8_t> types(const std::vector<Segment>& set) {
  std::vector<uint8_t> t;
  for (const Segment& s : set) t.push_back(s.type);
  return t;
}

struct Placed {
  int lx, ly, rx, ry;
  bool operator==(const Placed&) const = default;
};

Placed placed(const Shown& s) {
  if (s.pcs.objects.size() != 2) return {-1, -1, -1, -1};
  return {s.pcs.objects[0].x, s.pcs.objects[0].y, s.pcs.objects[1].x, s.pcs.objects[1].y};
}

TEST(Rewrite, WorkedExample) {
  const std::string table = tt::write_file("t.txt", tt::depth_table(std::vector<uint8_t>(48, 0x04)));
  const tt::Result r = tt::tessaly({"hsbs", "-depth", table, "-plane", "0"}, tt::worked_example());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, tt::summary(2, 0, 0, 0));
  const auto sets = tt::sets_of(r.out_bytes());
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(types(sets[0]), (std::vector<uint8_t>{PCS, WDS, PDS, ODS, ODS, END}));
  for (const Segment& s : sets[0]) {
    EXPECT_EQ(s.pts, 90000u);
    EXPECT_EQ(s.dts, 81000u);
  }

  // PCS: 1920 x 1080, frame rate passed through, epoch start, two copies.
  const Bytes expected_pcs = {0x07, 0x80, 0x04, 0x38, 0x10, 0,    0,    0x80, 0,    0,
                              2,    0,    0,    0,    0,    0,    52,   0x03, 0x84,  // object 0, window 0, x 52, y 900
                              0,    1,    1,    0,    0x03, 0xF0, 0x03, 0x84};  // object 1, window 1, x 1008, y 900
  EXPECT_EQ(sets[0][0].payload, expected_pcs);
  const Bytes expected_wds = {2, 0, 0, 52, 0x03, 0x84, 0, 151, 0, 52, 1, 0x03, 0xF0, 0x03, 0x84, 0, 151, 0, 52};
  EXPECT_EQ(sets[0][1].payload, expected_wds);
  // Palette: transparent, the edge pair of fill and white (half alpha), white.
  const Bytes expected_pds = {0, 0, 0, 16, 128, 128, 0, 1, 235, 128, 128, 128, 2, 235, 128, 128, 255};
  EXPECT_EQ(sets[0][2].payload, expected_pds);

  // The canvas (100, 900) 302 x 52 pairs into 151 x 52: each row starts with
  // the edge pair, then 150 white pairs; the last canvas row is fill.
  Bytes object = {0, 0, 0, 0, 151, 0, 52};
  for (int y = 0; y < 51; ++y) object.insert(object.end(), {1, 0, 0xC0, 150, 2, 0, 0});
  object.insert(object.end(), {0, 0x40, 151, 0, 0});
  const size_t length = object.size() - 3;
  object[1] = uint8_t(length >> 8);
  object[2] = uint8_t(length);
  for (int id = 0; id < 2; ++id) {
    Bytes ods_payload = {0, uint8_t(id), 0, 0xC0};
    ods_payload.insert(ods_payload.end(), object.begin(), object.end());
    EXPECT_EQ(sets[0][3 + id].payload, ods_payload) << id;
  }
  // The clear: PCS without objects, the WDS of the placement, END.
  EXPECT_EQ(types(sets[1]), (std::vector<uint8_t>{PCS, WDS, END}));
  EXPECT_EQ(sets[1][1].payload, expected_wds);
}

TEST(Rewrite, PlacementByLayout) {
  const struct {
    const char* layout;
    uint8_t offset;
    uint16_t x;  // of the 301 x 51 object, at y 900
    int out_w, out_h, w, h;
    Placed at;
  } cases[] = {
      {"hsbs", 0x04, 101, 1920, 1080, 151, 52, {52, 900, 1008, 900}},
      {"hsbs", 0x83, 101, 1920, 1080, 151, 52, {49, 900, 1012, 900}},  // offset -3
      {"hsbs", 0x00, 101, 1920, 1080, 151, 52, {50, 900, 1010, 900}},
      {"hsbs", 0x83, 0, 1920, 1080, 151, 52, {0, 900, 962, 900}},        // left copy held at 0
      {"hsbs", 0x04, 1619, 1920, 1080, 151, 52, {809, 900, 1767, 900}},  // held at the half's right edge
      {"fsbs", 0x04, 101, 3840, 1080, 302, 52, {104, 900, 2016, 900}},
      {"fsbs", 0x83, 101, 3840, 1080, 302, 52, {97, 900, 2023, 900}},
      {"fsbs", 0x7F, 1618, 3840, 1080, 302, 52, {1618, 900, 3411, 900}},
      {"htab", 0x04, 101, 1920, 1080, 302, 26, {104, 450, 96, 990}},
      {"ftab", 0x04, 101, 1920, 2160, 302, 52, {104, 900, 96, 1980}},
  };
  for (const auto& c : cases) {
    Stream s;
    add_shown(s, 90000, 1920, 1080, {{.id = 0, .x = c.x, .y = 900}}, {tt::filled(301, 51, 1)}, tt::white_palette());
    const std::string table = tt::write_file("t.txt", tt::depth_table(std::vector<uint8_t>(48, c.offset)));
    const tt::Result r = tt::tessaly({c.layout, "-depth", table, "-plane", "0"}, s.bytes);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto sets = tt::read_sets(r.out_bytes());
    ASSERT_EQ(sets.size(), 1u);
    const std::string what = std::string(c.layout) + " " + std::to_string(c.offset) + " x " + std::to_string(c.x);
    EXPECT_EQ(sets[0].pcs.W, c.out_w) << what;
    EXPECT_EQ(sets[0].pcs.H, c.out_h) << what;
    EXPECT_EQ(placed(sets[0]), c.at) << what;
    ASSERT_EQ(sets[0].objects.size(), 2u);
    EXPECT_EQ(sets[0].objects[0].second.w, c.w) << what;
    EXPECT_EQ(sets[0].objects[0].second.h, c.h) << what;
    ASSERT_EQ(sets[0].windows.size(), 2u);
    EXPECT_EQ(sets[0].windows[1].x, c.at.rx);
    EXPECT_EQ(sets[0].windows[1].w, c.w);
  }
}

TEST(Rewrite, RunLengthCodes) {
  const auto row = [](std::initializer_list<std::pair<int, uint8_t>> runs) {
    std::vector<uint8_t> r;
    for (auto [n, c] : runs) r.insert(r.end(), size_t(n), c);
    return r;
  };
  const struct {
    std::vector<uint8_t> index;
    Bytes codes;
  } cases[] = {
      {row({{300, 5}}), {0x00, 0xC1, 0x2C, 0x05, 0x00, 0x00}},
      {row({{2, 5}}), {0x05, 0x05, 0x00, 0x00}},
      {row({{40, 0}}), {0x00, 0x28, 0x00, 0x00}},
      {row({{1, 0}}), {0x00, 0x01, 0x00, 0x00}},
      {row({{3, 5}}), {0x00, 0x83, 0x05, 0x00, 0x00}},
      {row({{63, 7}}), {0x00, 0xBF, 0x07, 0x00, 0x00}},
      {row({{64, 7}}), {0x00, 0xC0, 0x40, 0x07, 0x00, 0x00}},
      {row({{64, 0}}), {0x00, 0x40, 0x40, 0x00, 0x00}},
      {row({{16384, 9}}), {0x00, 0xFF, 0xFF, 0x09, 0x09, 0x00, 0x00}},  // longest run 16383
      {row({{16385, 0}}), {0x00, 0x7F, 0xFF, 0x00, 0x02, 0x00, 0x00}},
      {row({{1, 5}, {2, 0}, {1, 6}}), {0x05, 0x00, 0x02, 0x06, 0x00, 0x00}},
      {{}, {0x00, 0x00}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out = {0xAA};
    tessaly::encode_row(c.index.data(), int32_t(c.index.size()), out);
    Bytes expected = {0xAA};
    expected.insert(expected.end(), c.codes.begin(), c.codes.end());
    EXPECT_EQ(out, expected) << c.index.size();
  }
}

TEST(Rewrite, MergesTwoObjects) {
  // A: 10 x 4 white at (101, 200), forced; B: 6 x 6 of three colours at (105, 202), over A.
  Image a = tt::filled(10, 4, 1), b(6, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) b.at(x, y) = uint8_t((x + y) % 3 == 0 ? 0 : 2 + (x + y) % 2);
  for (bool crop : {false, true}) {
    Obj oa{.id = 0, .x = 101, .y = 200, .forced = true};
    Obj ob{.id = 1, .x = 105, .y = 202};
    if (crop) ob = {.id = 1, .x = 105, .y = 202, .cropped = true, .cx = 1, .cy = 2, .cw = 4, .ch = 3};
    Stream s;
    add_shown(s, 90000, 1920, 1080, {oa, ob}, {a, b}, tt::white_palette());
    const tt::Result r = tt::tessaly({"fsbs"}, s.bytes);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, tt::summary(1, 1, 0, 0));
    const auto sets = tt::read_sets(r.out_bytes());
    ASSERT_EQ(sets.size(), 1u);

    // Canvas from (100, 200) to the destinations' far corner rounded up to even.
    const int bw = crop ? 4 : 6, bh = crop ? 3 : 6;
    const int cw = ((std::max(111, 105 + bw) + 1) & ~1) - 100, ch = ((std::max(204, 202 + bh) + 1) & ~1) - 200;
    Image canvas(cw, ch);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 10; ++x) canvas.at(1 + x, y) = 1;
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) canvas.at(5 + x, 2 + y) = b.at(x + (crop ? 1 : 0), y + (crop ? 2 : 0));
    EXPECT_EQ(tt::drawn(sets[0]), tt::colors_of(canvas, tt::white_palette())) << crop;
    EXPECT_EQ(placed(sets[0]), (Placed{100, 200, 2020, 200}));
    EXPECT_EQ(sets[0].pcs.objects[0].flags, 0x40);
    EXPECT_EQ(sets[0].pcs.objects[1].flags, 0x40);
  }
}

// Colours of pairs (a_i, b_j) under htab: Cr from a_i, Cb from b_j, and Y 100
// (a_i) or 101 (a_i'), so each of 150 Cr/Cb bases has two colours differing
// only in the lowest bit of Y.
TEST(Rewrite, PaletteRounding) {
  std::vector<Entry> palette = {{0, 16, 128, 128, 0}};
  for (int i = 0; i < 15; ++i) {
    const int cr = 66 + 8 * i;
    palette.push_back({uint8_t(1 + i), 100, uint8_t(2 * cr - 129), 128, 255});
    palette.push_back({uint8_t(16 + i), 102, uint8_t(2 * cr - 129), 128, 255});
  }
  for (int j = 0; j < 10; ++j) palette.push_back({uint8_t(31 + j), 100, 128, uint8_t(2 * (66 + 8 * j) - 129), 255});

  // Per base, the order and counts of its two colours vary: the most frequent
  // stands for the base once the mask is narrowed, the first seen on a tie.
  struct Column {
    uint8_t top, bottom;
    Color color;
    int base;
  };
  std::vector<Column> columns;
  for (int i = 0; i < 15; ++i)
    for (int j = 0; j < 10; ++j) {
      const int base = i * 10 + j;
      const Color c100{100, uint8_t(66 + 8 * i), uint8_t(66 + 8 * j), 255};
      Color c101 = c100;
      c101.y = 101;
      const Column a{uint8_t(1 + i), uint8_t(31 + j), c100, base}, b{uint8_t(16 + i), uint8_t(31 + j), c101, base};
      const std::vector<Column> pattern[3] = {{a, a, b}, {a, b, b}, {b, a}};
      for (const Column& col : pattern[base % 3]) columns.push_back(col);
    }

  const struct {
    int colors;
    int entries;
    bool rounded;
  } cases[] = {{255, 256, false}, {256, 129, true}, {300, 151, true}};
  for (const auto& c : cases) {
    // The longest run of columns that holds c.colors distinct colours.
    std::vector<Color> seen;
    size_t used = 0;
    for (; used < columns.size(); ++used) {
      if (std::find(seen.begin(), seen.end(), columns[used].color) != seen.end()) continue;
      if (int(seen.size()) == c.colors) break;
      seen.push_back(columns[used].color);
    }
    std::map<int, std::vector<std::pair<Color, int>>> counts;  // per base, colours in order of appearance
    for (size_t k = 0; k < used; ++k) {
      auto& list = counts[columns[k].base];
      auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == columns[k].color; });
      if (it == list.end())
        list.push_back({columns[k].color, 1});
      else
        ++it->second;
    }
    Image im(int(used), 2);
    std::vector<Color> expected;
    for (size_t k = 0; k < used; ++k) {
      im.at(int(k), 0) = columns[k].top;
      im.at(int(k), 1) = columns[k].bottom;
      const auto& list = counts[columns[k].base];
      const auto best =
          std::max_element(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
      expected.push_back(c.rounded ? best->first : columns[k].color);
    }
    if (used % 2) expected.push_back(Color{});  // the canvas's width is even: a fill column
    Stream s;
    add_shown(s, 90000, 1920, 1080, {{.id = 0, .x = 0, .y = 0}}, {im}, palette);
    const tt::Result r = tt::tessaly({"htab"}, s.bytes);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, tt::summary(1, 0, c.rounded ? 1 : 0, 0)) << c.colors;
    const auto segs = tt::sets_of(r.out_bytes());
    const auto sets = tt::read_sets(r.out_bytes());
    ASSERT_EQ(sets.size(), 1u);
    ASSERT_EQ(types(segs[0])[2], PDS);
    EXPECT_EQ(segs[0][2].payload.size(), 2u + 5u * size_t(c.entries)) << c.colors;
    EXPECT_EQ(tt::drawn(sets[0]), expected) << c.colors;
  }
}

TEST(Rewrite, FillIndexWhenNoEntryIsTransparent) {
  // Every entry opaque: the fill index is 255, and the canvas column left of
  // an object at odd x shows its colour.
  std::vector<Entry> palette;
  for (int i = 0; i < 256; ++i) palette.push_back({uint8_t(i), uint8_t(i == 255 ? 200 : 50), 128, 128, 255});
  Stream s;
  add_shown(s, 90000, 1920, 1080, {{.id = 0, .x = 11, .y = 20}}, {tt::filled(3, 2, 1)}, palette);
  const tt::Result r = tt::tessaly({"fsbs"}, s.bytes);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto sets = tt::read_sets(r.out_bytes());
  ASSERT_EQ(sets.size(), 1u);
  const Color fill{200, 128, 128, 255}, one{50, 128, 128, 255};
  EXPECT_EQ(tt::drawn(sets[0]), (std::vector<Color>{fill, one, one, one, fill, one, one, one}));
}

TEST(Rewrite, ObjectsInFragments) {
  // Alternating colours cost a byte per pixel: 300 x 220 needs two fragments.
  Image big(300, 220);
  for (int y = 0; y < big.h; ++y)
    for (int x = 0; x < big.w; ++x) big.at(x, y) = uint8_t(1 + (x + y) % 2);
  const struct {
    Image im;
    std::vector<std::vector<uint8_t>> flags;
  } cases[] = {
      {tt::filled(40, 10, 1), {{0xC0}, {0xC0}}},
      {big, {{0x80, 0x40}, {0x80, 0x40}}},
  };
  for (const auto& c : cases) {
    Stream s;
    add_shown(s, 90000, 1920, 1080, {{.id = 0, .x = 0, .y = 0}}, {c.im}, tt::white_palette());
    const tt::Result r = tt::tessaly({"fsbs"}, s.bytes);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto sets = tt::read_sets(r.out_bytes());
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].fragment_flags, c.flags);
    EXPECT_EQ(tt::drawn(sets[0]), tt::colors_of(c.im, tt::white_palette()));
    ASSERT_EQ(sets[0].objects.size(), 2u);
    EXPECT_EQ(sets[0].objects[1].second.px, sets[0].objects[0].second.px);
  }
}

TEST(Rewrite, ClearsAndPaletteUpdates) {
  Stream s;
  add_clear(s, 45000, 1920, 1080, true, 7);  // nothing shown yet: no placement for a WDS
  add_shown(s, 90000, 1920, 1080, {{.id = 0, .x = 100, .y = 100}}, {tt::filled(10, 4, 1)}, tt::white_palette(), 8);
  s.add(PCS, 135000, 135000, pcs(1920, 1080, 9, 0, 1, 0, {{.id = 0, .x = 100, .y = 100}}));
  s.add(PDS, 135000, 135000, pds(0, 1, {{1, 81, 240, 90, 255}}));
  s.end(135000, 135000);
  add_clear(s, 180000, 1920, 1080, true, 10);
  add_clear(s, 200000, 1920, 1080, false, 11);
  const tt::Result r = tt::tessaly({"fsbs"}, s.bytes);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, tt::summary(5, 0, 0, 0));
  const auto segs = tt::sets_of(r.out_bytes());
  ASSERT_EQ(segs.size(), 5u);
  const auto sets = tt::read_sets(r.out_bytes());

  EXPECT_EQ(types(segs[0]), (std::vector<uint8_t>{PCS, END}));
  EXPECT_EQ(segs[0][0].payload, (Bytes{0x0F, 0x00, 0x04, 0x38, 0x10, 0, 7, 0, 0, 0, 0}));

  const Placed where{100, 100, 2020, 100};
  EXPECT_EQ(placed(sets[1]), where);

  // Palette-only: the same copies, the new colour through the stored pairs.
  EXPECT_EQ(types(segs[2]), (std::vector<uint8_t>{PCS, PDS, END}));
  EXPECT_EQ(sets[2].pcs.number, 9);
  EXPECT_EQ(sets[2].pcs.state, 0);
  EXPECT_EQ(sets[2].pcs.palette_update, 0x80);
  EXPECT_EQ(sets[2].pcs.W, 3840);
  EXPECT_EQ(placed(sets[2]), where);
  EXPECT_EQ(segs[2][1].payload, (Bytes{0, 1, 0, 16, 128, 128, 0, 1, 81, 240, 90, 255}));

  EXPECT_EQ(types(segs[3]), (std::vector<uint8_t>{PCS, WDS, END}));
  EXPECT_EQ(sets[3].pcs.objects.size(), 0u);
  EXPECT_EQ(sets[3].pcs.number, 10);
  ASSERT_EQ(sets[3].windows.size(), 2u);
  EXPECT_EQ(sets[3].windows[1].x, 2020);
  EXPECT_EQ(sets[3].windows[1].w, 10);
  EXPECT_EQ(types(segs[4]), (std::vector<uint8_t>{PCS, END}));
}

TEST(Rewrite, MovesWithTheDepthTable) {
  // Offset 2 for 1.5 s, then 5: one move while the subtitle (1 s to 2 s) is shown.
  std::vector<uint8_t> offsets(36, 0x02);
  offsets.insert(offsets.end(), 12, 0x05);
  const std::string table = tt::write_file("t.txt", tt::depth_table(offsets));
  const tt::Result r = tt::tessaly({"fsbs", "-depth", table, "-plane", "0"}, tt::worked_example());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, tt::summary(2, 0, 0, 1));
  const auto segs = tt::sets_of(r.out_bytes());
  ASSERT_EQ(segs.size(), 3u);
  const auto sets = tt::read_sets(r.out_bytes());
  EXPECT_EQ(placed(sets[0]), (Placed{102, 900, 2018, 900}));
  EXPECT_EQ(placed(sets[1]), (Placed{105, 900, 2015, 900}));
  EXPECT_EQ(types(segs[1]), (std::vector<uint8_t>{PCS, WDS, PDS, ODS, ODS, END}));
  for (const Segment& g : segs[1]) {
    EXPECT_EQ(g.pts, 135000u);
    EXPECT_EQ(g.dts, 135000u);
  }
  EXPECT_EQ(sets[1].pcs.number, sets[0].pcs.number);
  EXPECT_EQ(sets[1].object_data, sets[0].object_data);
  EXPECT_EQ(segs[2][0].pts, 180000u);
  EXPECT_EQ(sets[2].pcs.objects.size(), 0u);
}

TEST(Rewrite, MovesEveryFrame) {
  // Offsets alternate every frame at 24 fps: a move at each frame step from
  // 1 s until half a frame before 2 s, at the times the steps reach.
  std::vector<uint8_t> offsets;
  for (int i = 0; i < 48; ++i) offsets.push_back(i % 2 ? 0x02 : 0x01);
  const std::string table = tt::write_file("t.txt", tt::depth_table(offsets));
  const tt::Result r = tt::tessaly({"hsbs", "-depth", table, "-plane", "0"}, tt::worked_example());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<uint32_t> expected;
  for (double x = 1.0 + 1.0 / 24; x < 2.0 - 0.5 / 24; x = x + 1.0 / 24)
    expected.push_back(uint32_t(std::fma(x, 90000.0, 0.5)));
  ASSERT_EQ(expected.size(), 23u);
  EXPECT_EQ(r.err, tt::summary(2, 0, 0, 23));
  const auto segs = tt::sets_of(r.out_bytes());
  ASSERT_EQ(segs.size(), 25u);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(segs[1 + i][0].pts, expected[i]) << i;
}

TEST(Rewrite, TablesThatGiveNoOffset) {
  // Each of these leaves every offset 0: no moves, the copies at offset 0.
  std::vector<uint8_t> offsets(36, 0x02);
  offsets.insert(offsets.end(), 12, 0x05);
  const std::string table = tt::write_file("t.txt", tt::depth_table(offsets));
  std::string short_run = tt::depth_table(offsets);
  short_run.erase(short_run.size() - 2, 1);  // one hex digit short
  const std::string t2 = tt::write_file("short.txt", short_run);
  const std::string t1 = tt::write_file("wrap.txt", "0 2 2147483647 2 0102\n0 2 1073741824 2 0102\n");
  const std::vector<std::vector<std::string>> cases = {
      {"-depth", table, "-plane", "1"},  // a one-plane table
      {"-depth", table, "-plane", "0", "-start", "nan"},
      {"-depth", table, "-plane", "0", "-start", "-1e300"},
      {"-depth", table},
      {"-depth", t1, "-plane", "0"},
      {"-depth", t2, "-plane", "0"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> all = {"fsbs"};
    all.insert(all.end(), args.begin(), args.end());
    const tt::Result r = tt::tessaly(all, tt::worked_example());
    EXPECT_EQ(r.status, 0) << args.back() << r.err;
    EXPECT_EQ(r.err, tt::summary(2, 0, 0, 0)) << args.back();
    const auto sets = tt::read_sets(r.out_bytes());
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(placed(sets[0]), (Placed{100, 900, 2020, 900})) << args.back();
  }
}

TEST(Rewrite, FarApartObjectsNeedNoHugeCanvas) {
  tt::RunOptions limited;
  limited.address_limit = tt::sanitized() ? 0 : size_t(256) << 20;
  // Within a 1920-wide frame: refused before any pixel work.
  Stream a;
  add_shown(a, 90000, 1920, 1080, {{.id = 0, .x = 0, .y = 0}, {.id = 1, .x = 65000, .y = 65000}},
            {tt::filled(2, 2, 1), tt::filled(2, 2, 1)}, tt::white_palette());
  tt::Result r = tt::tessaly({"hsbs"}, a.bytes, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tessaly: subtitle wider than the frame\n");

  // Within a 65535 x 65535 frame the 32767 x 65534 bitmap is written, in
  // memory proportional to its width.
  Stream b;
  add_shown(b, 90000, 65535, 65535, {{.id = 0, .x = 0, .y = 0}, {.id = 1, .x = 65532, .y = 65532}},
            {tt::filled(1, 1, 1), tt::filled(1, 1, 2)}, tt::white_palette());
  r = tt::tessaly({"hsbs"}, b.bytes, limited);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto segs = tt::sets_of(r.out_bytes());
  ASSERT_EQ(segs.size(), 1u);
  const ParsedPcs p = parse_pcs(segs[0][0].payload);
  ASSERT_EQ(p.objects.size(), 2u);
  EXPECT_EQ(p.objects[1].x, 32767);
  const Bytes& ods0 = segs[0][3].payload;
  EXPECT_EQ((Bytes{ods0[7], ods0[8], ods0[9], ods0[10]}), (Bytes{0x7F, 0xFF, 0xFF, 0xFE}));
}

}  // namespace
