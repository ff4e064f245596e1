// Reading the stream: segments, display sets, objects, palettes, and every
// way a run can fail.
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace pgsb;

namespace {

// Each part is a Bytes, so raw byte lists can stand beside whole segments in one call.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

Bytes cut(Bytes b, size_t size) {
  // size must not exceed the current length, since resize would pad with zeros instead of cutting.
  b.resize(size);
  return b;
}

// PTS and DTS are the same here; tests that need them to differ have to call seg directly.
Bytes S(uint8_t type, const Bytes& payload, uint32_t pts = 90000) { return seg(type, pts, pts, payload); }
Bytes end_seg(uint32_t pts = 90000) { return seg(END, pts, pts, {}); }

Bytes object_segments(uint16_t id, const Image& im) {
  Bytes b;
  // ods splits large data, so one object may become several ODS segments. They all carry S's
  // default time, 90000.
  for (const Bytes& p : ods(id, im, rle(im))) {
    const Bytes g = S(ODS, p);
    b.insert(b.end(), g.begin(), g.end());
  }
  return b;
}

// A display set showing one 10 x 4 white object at (100, 100) of a 1920 x 1080 video.
Bytes good_set(uint32_t pts = 90000) {
  Stream s;
  add_shown(s, pts, 1920, 1080, {{.id = 0, .x = 100, .y = 100}}, {tt::filled(10, 4, 1)}, tt::white_palette());
  return s.bytes;
}

// Composition number 0, palette id 0 and no palette update; the default state 0x80 starts an
// epoch.
Bytes composition(uint16_t W, uint16_t H, const std::vector<Obj>& objects, uint8_t state = 0x80) {
  return S(PCS, pcs(W, H, 0, state, 0, 0, objects));
}

// The bitmap is sent once, as object 0, so each entry of objects must name id 0; two entries may
// share it.
Bytes show_image(uint16_t W, uint16_t H, const std::vector<Obj>& objects, const Image& im) {
  return cat({composition(W, H, objects), S(PDS, pds(0, 0, tt::white_palette())), object_segments(0, im), end_seg()});
}

// An object whose run-length rows are 1 byte per pixel, shown twice side by
// side: its rewrite under fsbs needs more than 0xFFFFFF bytes.
Bytes too_large() {
  Image im(4096, 2048);
  // The checkerboard of 1 and 2 leaves no equal neighbours, not even at the seam between the
  // copies, so no run can shorten a row. Merged rows take 8192 + 2 bytes, and 2048 of them make
  // 16781312, above 0xFFFFFF = 16777215. The single input object, at about half that, still fits
  // its 24-bit length.
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) im.at(x, y) = uint8_t(1 + ((x + y) & 1));
  return show_image(8192, 2048, {{.id = 0, .x = 0, .y = 0}, {.id = 0, .x = 4096, .y = 0}}, im);
}

TEST(Read, EmptyInput) {
  // No input at all is a success with nothing written, unlike the two-byte input in the next test,
  // which is an error.
  const tt::Result r = tt::tessaly({"hsbs"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, tt::summary(0, 0, 0, 0));
}

TEST(Read, EveryFatalError) {
  // A composition is 11 bytes, plus 8 for a plain object and 16 for a cropped one. The cuts to 18,
  // 26, 26 and 34 bytes in the table are therefore each one byte short of 19, 27, 27 and 35.
  const Obj plain{.id = 0, .x = 100, .y = 100};
  const Obj cropped{.id = 0, .x = 100, .y = 100, .cropped = true, .cx = 0, .cy = 0, .cw = 2, .ch = 2};
  // At 10 x 4, the crops in the table miss by one: columns 5 + 6 = 11 and rows 3 + 2 = 5.
  const Image small = tt::filled(10, 4, 1);
  Image three_fragments = tt::filled(40, 40, 1);
  // Each row is 40 literals and a two-byte row end, 1680 bytes in all, so pieces of 600 give the
  // three fragments that the table indexes.
  const std::vector<Bytes> pieces = ods(0, three_fragments, rle(three_fragments), 600);
  Bytes many_ids = composition(1920, 1080, {});
  // One id more than the 256 objects an epoch may hold; 1 x 1 bitmaps keep the input small.
  for (unsigned id = 0; id < 257; ++id) {
    const Bytes g = object_segments(uint16_t(id), tt::filled(1, 1, 1));
    many_ids.insert(many_ids.end(), g.begin(), g.end());
  }
  many_ids = cat({many_ids, end_seg()});
  // Each y and each height fits in 16 bits, but together the two copies span 62000 + 4096 = 66096
  // rows, more than 65535.
  Image tall = tt::filled(2, 4096, 1);
  Bytes tall_pair = cat({composition(1920, 1080, {{.id = 0, .x = 0, .y = 0}, {.id = 0, .x = 0, .y = 62000}}),
                         S(PDS, pds(0, 0, tt::white_palette())), object_segments(0, tall), end_seg()});

  // Widths are checked on the canvas, whose edges are rounded outwards to even columns: 100 pixels
  // at x 1 span columns 0 to 102 and no longer fit a frame of 100. Doubling 40000 gives 80000,
  // past the 16-bit limit of 65535. The lower copy under ftab sits one frame height down, so y
  // 36000 becomes 66000 although the output height, 60000, still fits. An object side may be 1 to
  // 4096, so 0 and 0x1001 = 4097 are both refused.
  const struct {
    const char* layout;
    Bytes input;
    std::string message;
  } cases[] = {
      {"hsbs", {'P', 'G'}, "not a PGS stream"},
      {"hsbs", cat({good_set(), {0x01, 0x02}}), "not a PGS stream"},
      {"hsbs", cat({{'X', 'G'}, Bytes(11, 0)}), "not a PGS stream"},
      {"hsbs", cut(S(PCS, pcs(1920, 1080, 0, 0x80, 0, 0, {})), 13 + 10), "truncated segment"},
      {"hsbs", cat({S(WDS, wds({})), end_seg()}), "display set without a composition"},
      {"hsbs", cat({S(PCS, Bytes(10, 0)), end_seg()}), "display set without a composition"},
      {"hsbs", cat({composition(1920, 1080, {plain, plain, plain}), end_seg()}),
       "more than two objects in a display set"},
      {"hsbs", cat({S(PCS, cut(pcs(1920, 1080, 0, 0x80, 0, 0, {plain}), 18)), end_seg()}), "short composition"},
      {"hsbs", cat({S(PCS, cut(pcs(1920, 1080, 0, 0x80, 0, 0, {cropped}), 26)), end_seg()}), "short composition"},
      {"hsbs", cat({S(PCS, cut(pcs(1920, 1080, 0, 0x80, 0, 0, {plain, plain}), 26)), end_seg()}), "short composition"},
      {"hsbs", cat({S(PCS, cut(pcs(1920, 1080, 0, 0x80, 0, 0, {plain, cropped}), 34)), end_seg()}),
       "short composition"},
      {"hsbs", cat({composition(1920, 1080, {}), S(PDS, {0}), end_seg()}), "short palette"},
      {"hsbs", cat({composition(1920, 1080, {}), S(ODS, {0, 0, 0}), end_seg()}), "short object"},
      {"hsbs", cat({composition(1920, 1080, {}), S(ODS, {0, 0, 0, 0xC0, 0, 0, 4, 0, 1, 0}), end_seg()}),
       "short object"},
      {"hsbs", cat({composition(1920, 1080, {}), S(ODS, {0, 0, 0, 0xC0, 0, 0, 4, 0, 0, 0, 1}), end_seg()}),
       "object size out of range"},
      {"hsbs", cat({composition(1920, 1080, {}), S(ODS, {0, 0, 0, 0xC0, 0, 0, 4, 0, 1, 0x10, 0x01}), end_seg()}),
       "object size out of range"},
      {"hsbs", cat({composition(1920, 1080, {}), S(ODS, {0, 0, 0, 0x40, 1, 1}), end_seg()}),
       "object fragment out of order"},
      // The palette between two fragments finishes the object first.
      {"hsbs",
       cat({composition(1920, 1080, {}), S(ODS, pieces[0]), S(PDS, pds(0, 0, {})), S(ODS, pieces[1]), S(ODS, pieces[2]),
            end_seg()}),
       "object fragment out of order"},
      {"hsbs", many_ids, "too many objects in one epoch"},
      {"hsbs", cat({composition(1920, 1080, {{.id = 5}}), end_seg()}),
       "composition names an object that was never sent"},
      // An acquisition point releases the objects of the epoch.
      {"hsbs", cat({good_set(), composition(1920, 1080, {plain}, 0x40), end_seg()}),
       "composition names an object that was never sent"},
      {"hsbs", show_image(1920, 1080, {{.id = 0, .cropped = true, .cx = 0, .cy = 0, .cw = 0, .ch = 2}}, small),
       "crop outside its object"},
      {"hsbs", show_image(1920, 1080, {{.id = 0, .cropped = true, .cx = 5, .cy = 0, .cw = 6, .ch = 4}}, small),
       "crop outside its object"},
      {"hsbs", show_image(1920, 1080, {{.id = 0, .cropped = true, .cx = 0, .cy = 3, .cw = 10, .ch = 2}}, small),
       "crop outside its object"},
      {"hsbs", show_image(100, 100, {plain}, tt::filled(120, 4, 1)), "subtitle wider than the frame"},
      {"fsbs", show_image(100, 100, {{.id = 0, .x = 0}}, tt::filled(101, 4, 1)), "subtitle wider than the frame"},
      {"htab", show_image(100, 100, {{.id = 0, .x = 1}}, tt::filled(100, 4, 1)), "subtitle wider than the frame"},
      {"fsbs", too_large(), "object too large"},
      // Values that do not fit their 16-bit output fields.
      {"fsbs", show_image(40000, 1080, {plain}, small), "output width does not fit in 16 bits"},
      {"fsbs", cat({composition(40000, 1080, {}), end_seg()}), "output width does not fit in 16 bits"},
      {"ftab", show_image(1920, 40000, {plain}, small), "output height does not fit in 16 bits"},
      {"ftab", show_image(1920, 30000, {{.id = 0, .x = 100, .y = 36000}}, small), "subtitle y does not fit in 16 bits"},
      {"hsbs", tall_pair, "subtitle height does not fit in 16 bits"},
  };
  // EXPECT lets the remaining cases run after a failure. Standard error must be exactly the one
  // message, so a summary printed after an error would fail too.
  for (const auto& c : cases) {
    const tt::Result r = tt::tessaly({c.layout}, c.input);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, "tessaly: " + c.message + "\n");
  }
}

TEST(Read, OutputBeforeAnErrorStaysWritten) {
  const tt::Result good = tt::tessaly({"hsbs"}, good_set());
  ASSERT_EQ(good.status, 0);
  // The three-byte PCS fails only after the first set has been handled. The output must then equal
  // that of the good set alone, byte for byte: neither lost nor followed by part of the second
  // set.
  const tt::Result r = tt::tessaly({"hsbs"}, cat({good_set(), S(PCS, Bytes(3, 0)), end_seg()}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tessaly: display set without a composition\n");
  EXPECT_EQ(r.out, good.out);
}

TEST(Read, InputAndOutputFailures) {
  // A read error is not the end of the input.
  tt::RunOptions from_folder;
  // On Linux a folder can be opened for reading, but read then fails with EISDIR, whose system
  // text is the expected message.
  from_folder.stdin_path = tt::temp_dir();
  tt::Result r = tt::tessaly({"hsbs"}, {}, from_folder);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tessaly: Is a directory\n");
  EXPECT_EQ(r.out, "");

  tt::RunOptions to_full;
  // Linux's /dev/full can be opened, but writing to it fails for lack of space. Both the stream
  // output and the text of the commands mode have to notice this.
  to_full.stdout_path = "/dev/full";
  r = tt::tessaly({"hsbs"}, good_set(), to_full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tessaly: write failed\n");
  r = tt::tessaly({"commands"}, {}, to_full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tessaly: write failed\n");
}

TEST(Read, OutOfMemory) {
  if (tt::sanitized()) GTEST_SKIP() << "the address sanitizer needs more address space than the limit allows";
  // 256 objects of 4096 x 4096 in one epoch: the store's own bound, 4 GiB.
  Bytes input = composition(1920, 1080, {});
  // Each ODS has only its 11 header bytes: length 4 covers just the width and height, both 0x1000
  // = 4096, and no codes follow. About 6 KB of input thus asks for 256 bitmaps of 16 MiB each, at
  // one byte per pixel, and the 512 MiB limit is passed long before the last id.
  for (unsigned id = 0; id < 256; ++id)
    input = cat({input, S(ODS, {uint8_t(id >> 8), uint8_t(id), 0, 0xC0, 0, 0, 4, 0x10, 0, 0x10, 0})});
  input = cat({input, end_seg()});
  tt::RunOptions limited;
  limited.address_limit = size_t(512) << 20;
  const tt::Result r = tt::tessaly({"hsbs"}, input, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tessaly: out of memory\n");
}

TEST(Read, StreamStructure) {
  // A last display set without END is dropped; so is a set's tail after END.
  const Bytes unfinished = cat({good_set(), composition(1920, 1080, {}, 0)});
  const tt::Result a = tt::tessaly({"hsbs"}, good_set());
  const tt::Result b = tt::tessaly({"hsbs"}, unfinished);
  EXPECT_EQ(b.status, 0);
  EXPECT_EQ(b.out, a.out);
  // The first count is 1, so the set without END is not counted either.
  EXPECT_EQ(b.err, tt::summary(1, 0, 0, 0));

  // An object in three fragments reads as the same object in one.
  const Image im = [] {
    Image i(200, 30);
    // Colours 1 to 3 leave no transparent pixel, so the builder writes 30 rows of 202 bytes, 6060
    // in all, which pieces of 2500 cut into three.
    for (int y = 0; y < i.h; ++y)
      for (int x = 0; x < i.w; ++x) i.at(x, y) = uint8_t(1 + (x / 7 + y) % 3);
    return i;
  }();
  Stream one, three;
  for (Stream* s : {&one, &three}) {
    s->add(PCS, 90000, 90000, pcs(1920, 1080, 0, 0x80, 0, 0, {{.id = 0, .x = 100, .y = 100}}));
    s->add(PDS, 90000, 90000, pds(0, 0, tt::white_palette()));
    s->add_object(0, im, 90000, 90000, s == &one ? 65531 : 2500);
    s->end(90000, 90000);
  }
  // Proves that the split happened: two extra fragments add two 13-byte segment headers and their
  // own ODS fields, while a single extra one would add less than 26 bytes.
  ASSERT_GT(three.bytes.size(), one.bytes.size() + 2 * 13);
  const tt::Result r1 = tt::tessaly({"fsbs"}, one.bytes), r3 = tt::tessaly({"fsbs"}, three.bytes);
  EXPECT_EQ(r3.status, 0) << r3.err;
  EXPECT_EQ(r3.out, r1.out);
  const auto sets = tt::read_sets(r1.out_bytes());
  ASSERT_EQ(sets.size(), 1u);
  // The two outputs were only compared with each other so far; this check against the source
  // pixels catches a fault they share. Even position and size mean the canvas adds no fill around
  // the bitmap.
  EXPECT_EQ(tt::drawn(sets[0]), tt::colors_of(im, tt::white_palette()));
}

TEST(Read, RunLengthDecoding) {
  // Each object is 4 x 2 at (0, 0); under fsbs the written bitmap is the canvas itself.
  const struct {
    // After a 00 byte, the top two bits of the next choose the form: 00 L and 00 4x LL are
    // transparent runs, 00 8x CC and 00 Cx LL CC coloured ones, and 00 00 ends the row. So 00 86
    // 01 asks for six pixels of colour 1; four fill the row and two are dropped. Pixels that no
    // code reaches stay 0, and a code cut off by the end of the data draws nothing.
    const char* what;
    Bytes data;
    std::vector<uint8_t> pixels;
  } cases[] = {
      {"literals and row end", {1, 2, 3, 1, 0, 0, 2, 0, 0}, {1, 2, 3, 1, 2, 0, 0, 0}},
      {"a run past the width does not spill", {0, 0x86, 1, 0, 0, 2, 0, 0}, {1, 1, 1, 1, 2, 0, 0, 0}},
      {"literals past the width are dropped", {1, 1, 1, 1, 2, 2, 0, 0, 3, 0, 0}, {1, 1, 1, 1, 3, 0, 0, 0}},
      {"long run forms", {0, 0xC0, 3, 2, 0, 0, 0, 0x40, 2, 0, 0}, {2, 2, 2, 0, 0, 0, 0, 0}},
      {"rows past the height are ignored", {1, 0, 0, 2, 0, 0, 3, 0, 0}, {1, 0, 0, 0, 2, 0, 0, 0}},
      {"no row end at all", {1, 2}, {1, 2, 0, 0, 0, 0, 0, 0}},
      {"incomplete 00", {3, 0}, {3, 0, 0, 0, 0, 0, 0, 0}},
      {"incomplete 00 4x", {3, 0, 0x41}, {3, 0, 0, 0, 0, 0, 0, 0}},
      {"incomplete 00 8x", {3, 0, 0x82}, {3, 0, 0, 0, 0, 0, 0, 0}},
      {"incomplete 00 Cx xx", {3, 0, 0xC0, 2}, {3, 0, 0, 0, 0, 0, 0, 0}},
      {"no data", {}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // Id 0, version 0, and flags 0xC0 for a first and last fragment. The length that follows
    // counts the four size bytes as well as the codes, hence the + 4.
    Bytes payload = {0, 0, 0, 0xC0};
    be24(payload, unsigned(c.data.size() + 4));
    be16(payload, 4);
    be16(payload, 2);
    payload.insert(payload.end(), c.data.begin(), c.data.end());
    const Bytes input =
        cat({composition(1920, 1080, {{.id = 0}}), S(PDS, pds(0, 0, tt::white_palette())), S(ODS, payload), end_seg()});
    const tt::Result r = tt::tessaly({"fsbs"}, input);
    ASSERT_EQ(r.status, 0) << c.what << r.err;
    const auto sets = tt::read_sets(r.out_bytes());
    ASSERT_EQ(sets.size(), 1u);
    Image expected(4, 2);
    // The list replaces the whole pixel vector, so each case must give exactly 4 x 2 = 8 indexes.
    expected.px = c.pixels;
    EXPECT_EQ(tt::drawn(sets[0]), tt::colors_of(expected, tt::white_palette())) << c.what;
  }
}

TEST(Read, StateAcrossDisplaySets) {
  // Set 1 (epoch start) defines the palette and objects 0 and 1 and shows 0;
  // set 2 (normal state, no objects) shows the stored object 1;
  // set 3 starts a new epoch with a new object but no palette: the old palette holds.
  Image second(6, 2);
  // Both rows read 1 2 3 1 2 3, so showing object 0, which is plain colour 1, by mistake would not
  // match.
  for (int x = 0; x < 6; ++x) second.at(x, 0) = second.at(x, 1) = uint8_t(1 + x % 3);
  const Image third = tt::filled(8, 2, 3);
  // object_segments stamps 90000, so the last set builds its ODS directly to get time 270000.
  // Taking only element 0 is enough: 8 x 2 pixels take 20 bytes of codes, far below one piece.
  const Bytes input = cat({
      composition(1920, 1080, {{.id = 0, .x = 100, .y = 100}}),
      S(PDS, pds(0, 0, tt::white_palette())),
      object_segments(0, tt::filled(10, 4, 1)),
      object_segments(1, second),
      end_seg(),
      S(PCS, pcs(1920, 1080, 1, 0, 0, 0, {{.id = 1, .x = 200, .y = 100}}), 180000),
      S(WDS, wds({{0, 200, 100, 6, 2}}), 180000),
      end_seg(180000),
      S(PCS, pcs(1920, 1080, 2, 0x80, 0, 0, {{.id = 7, .x = 300, .y = 100}}), 270000),
      S(ODS, ods(7, third, rle(third))[0], 270000),
      end_seg(270000),
  });
  const tt::Result r = tt::tessaly({"fsbs"}, input);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, tt::summary(3, 0, 0, 0));
  const auto sets = tt::read_sets(r.out_bytes());
  // ASSERT rather than EXPECT, because the lines below index the sets and must not run when one is
  // absent.
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(tt::drawn(sets[1]), tt::colors_of(second, tt::white_palette()));
  EXPECT_EQ(tt::drawn(sets[2]), tt::colors_of(third, tt::white_palette()));
}

}  // namespace
