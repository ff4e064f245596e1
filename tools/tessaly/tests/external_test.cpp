// What other programs make of tessaly's output: ffprobe decodes it, ffmpeg
// draws it where its compositions say, mkvmerge and ffmpeg mux it, and
// ffmpeg's sendcmd filter takes the overlay commands.
#include "test_support.h"

#include <gtest/gtest.h>

using namespace pgsb;

namespace {

// Uses EXPECT so that a failed run is reported with its error text and the caller still gets the
// result.
tt::Result convert(const std::vector<std::string>& args, const Bytes& input) {
  tt::Result r = tt::tessaly(args, input);
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

// Makes 48 offsets, first_count of them first and the rest then. first_count must be 0 to 48,
// since a negative difference would become a huge size_t.
std::string depth_file(uint8_t first, int first_count, uint8_t then) {
  std::vector<uint8_t> offsets(size_t(first_count), first);
  offsets.insert(offsets.end(), size_t(48 - first_count), then);
  return tt::write_file("t.txt", tt::depth_table(offsets));
}

void expect_runs_near(const std::vector<std::pair<int, int>>& runs, const std::vector<std::pair<int, int>>& expected,
                      const std::string& what) {
  // The sizes must match before the loop indexes both lists. A failed ASSERT leaves only this
  // helper; the calling test goes on.
  ASSERT_EQ(runs.size(), expected.size()) << what;
  for (size_t i = 0; i < runs.size(); ++i) {
    // Each pair is the first and last lit column of one copy; one column of slack allows for
    // rounding at the edges.
    EXPECT_NEAR(runs[i].first, expected[i].first, 1) << what << " copy " << i;
    EXPECT_NEAR(runs[i].second, expected[i].second, 1) << what << " copy " << i;
  }
}

TEST(External, BuilderStreamsDecode) {
  // The tests' own streams are valid PGS: one object, two objects (one cropped,
  // one forced), an object in several fragments, and clears with and without a WDS.
  Stream s;
  add_shown(s, 90000, 1920, 1080, {{.id = 0, .x = 101, .y = 900}}, {tt::filled(301, 51, 1)}, tt::white_palette());
  add_clear(s, 180000, 1920, 1080, true);
  add_shown(s, 270000, 1920, 1080,
            {{.id = 0, .x = 100, .y = 800, .forced = true},
             {.id = 1, .x = 600, .y = 900, .cropped = true, .cx = 2, .cy = 2, .cw = 100, .ch = 20}},
            {tt::filled(200, 40, 2), tt::filled(120, 30, 3)}, tt::white_palette(), 2);
  add_clear(s, 360000, 1920, 1080, false, 3);
  // Written by hand because add_shown has no parameter for the fragment size; the 100 below cuts
  // the object data into pieces of at most 100 bytes. This set also has no WDS.
  s.add(PCS, 450000, 450000, pcs(1920, 1080, 4, 0x80, 0, 0, {{.id = 0, .x = 50, .y = 50}}));
  s.add(PDS, 450000, 450000, pds(0, 0, tt::white_palette()));
  s.add_object(0, tt::filled(400, 300, 1), 450000, 450000, 100);
  s.end(450000, 450000);
  const std::string path = tt::write_file("in.sup", s.bytes);
  const tt::Probe p = tt::probe(path);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "");
  // One count per display set, in order: one object, clear, two objects, clear, the fragmented
  // object.
  EXPECT_EQ(p.rects, (std::vector<int>{1, 0, 2, 0, 1}));
}

TEST(External, OutputsDecodeCleanly) {
  // Colours 1 and 2 alternate, and rle writes one byte for each such pixel. A row takes 300 + 2
  // bytes, so 220 rows make 66440, more than one segment's 65535, and the object has to be split.
  Image alternating(300, 220);
  for (int y = 0; y < alternating.h; ++y)
    for (int x = 0; x < alternating.w; ++x) alternating.at(x, y) = uint8_t(1 + (x + y) % 2);
  Stream fragments;
  add_shown(fragments, 90000, 1920, 1080, {{.id = 0, .x = 11, .y = 700}}, {alternating}, tt::white_palette());
  add_clear(fragments, 180000, 1920, 1080);
  Stream merged;
  add_shown(merged, 90000, 1920, 1080, {{.id = 0, .x = 101, .y = 800}, {.id = 1, .x = 901, .y = 901}},
            {tt::filled(301, 51, 1), tt::filled(201, 41, 2)}, tt::white_palette());
  add_clear(merged, 180000, 1920, 1080);
  Stream update;
  add_shown(update, 90000, 1920, 1080, {{.id = 0, .x = 100, .y = 900}}, {tt::filled(300, 50, 1)}, tt::white_palette());
  // A set that changes only the palette: no epoch start, palette_update 1 and no ODS. Entry 1 gets
  // a new colour while the object from the first set stays in use.
  update.add(PCS, 135000, 135000, pcs(1920, 1080, 1, 0, 1, 0, {{.id = 0, .x = 100, .y = 900}}));
  update.add(PDS, 135000, 135000, pds(0, 1, {{1, 81, 240, 90, 255}}));
  update.end(135000, 135000);
  add_clear(update, 180000, 1920, 1080, false);

  // The offset changes once, after 36 frames, while the subtitle is up. That is why this case
  // expects {2, 2, 0}, one set more than the constant table gives.
  const std::string moving = depth_file(0x02, 36, 0x05);
  const std::string fours = depth_file(0x04, 48, 0x04);
  const struct {
    std::vector<std::string> args;
    Bytes input;
    std::vector<int> rects;
  } cases[] = {
      {{"hsbs"}, tt::worked_example(), {2, 0}},
      {{"hsbs", "-depth", fours, "-plane", "0"}, tt::worked_example(), {2, 0}},
      {{"fsbs"}, tt::worked_example(), {2, 0}},
      {{"htab"}, tt::worked_example(), {2, 0}},
      {{"ftab"}, tt::worked_example(), {2, 0}},
      {{"fsbs", "-depth", moving, "-plane", "0"}, tt::worked_example(), {2, 2, 0}},
      {{"hsbs"}, fragments.bytes, {2, 0}},
      {{"htab"}, merged.bytes, {2, 0}},
      {{"fsbs"}, update.bytes, {}},
  };
  for (const auto& c : cases) {
    const tt::Result r = convert(c.args, c.input);
    const tt::Probe p = tt::probe(tt::write_file("out.sup", r.out_bytes()));
    EXPECT_EQ(p.status, 0) << c.args[0];
    EXPECT_EQ(p.err, "") << c.args[0];
    // An empty list means the counts are not compared, only that ffprobe succeeds without
    // messages.
    if (!c.rects.empty()) {
      EXPECT_EQ(p.rects, c.rects) << c.args[0];
    }
  }
}

TEST(External, DrawnWhereTheCompositionPlacesIt) {
  // hsbs, offset 4: copies at x 52 and 1008, 151 columns wide (the first one
  // half transparent: the object starts one canvas column in).
  const std::string fours = depth_file(0x04, 48, 0x04);
  const tt::Result r = convert({"hsbs", "-depth", fours, "-plane", "0"}, tt::worked_example());
  const std::string out = tt::write_file("out.sup", r.out_bytes());
  // The three times fall before, during and after the subtitle; only the middle frame may have lit
  // columns.
  const auto frames = tt::render_frames(out, 1920, 1080, {0.75, 1.5, 2.5});
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_TRUE(tt::lit_runs(frames[0], 1920, 925).empty());
  // From a canvas start of 100, the left copy is at (100 + 4) / 2 = 52 and the right one at 960 +
  // (100 - 4) / 2 = 1008. With 151 columns, they end at 202 and 1158.
  expect_runs_near(tt::lit_runs(frames[1], 1920, 925), {{52, 202}, {1008, 1158}}, "hsbs");
  EXPECT_TRUE(tt::lit_runs(frames[1], 1920, 899).empty());
  EXPECT_TRUE(tt::lit_runs(frames[2], 1920, 925).empty());
}

TEST(External, DrawnWhereTheDepthMovesIt) {
  // fsbs, offset 2 until 1.5 s, then 5.
  const std::string moving = depth_file(0x02, 36, 0x05);
  const tt::Result r = convert({"fsbs", "-depth", moving, "-plane", "0"}, tt::worked_example());
  const std::string out = tt::write_file("out.sup", r.out_bytes());
  // One frame on each side of the move at 1.5 s.
  const auto frames = tt::render_frames(out, 3840, 1080, {1.25, 1.75});
  ASSERT_EQ(frames.size(), 2u);
  // Full width is not halved: an object at 101 with offset 2 lands at 101 + 2 = 103 and 1920 + 101
  // - 2 = 2019. With offset 5 the copies are at 106 and 2016, so they move in opposite directions.
  expect_runs_near(tt::lit_runs(frames[0], 3840, 925), {{103, 403}, {2019, 2319}}, "before the move");
  expect_runs_near(tt::lit_runs(frames[1], 3840, 925), {{106, 406}, {2016, 2316}}, "after the move");
}

TEST(External, MuxesIntoMatroska) {
  const tt::Result r = convert({"hsbs"}, tt::worked_example());
  const std::string dir = tt::temp_dir();
  const std::string sup = tt::write_file("out.sup", r.out_bytes());
  tt::Result m = tt::run({"mkvmerge", "-q", "-o", dir + "/a.mkv", sup});
  EXPECT_EQ(m.status, 0) << m.out << m.err;
  m = tt::run({"mkvmerge", "-J", dir + "/a.mkv"});
  // The codec ID in mkvmerge's JSON shows that the track was recognised as PGS, which an exit
  // status of 0 alone would not.
  EXPECT_NE(m.out.find("S_HDMV/PGS"), std::string::npos) << m.out;
  // Copying without re-encoding puts tessaly's own segments through ffmpeg's demuxer and the
  // Matroska muxer.
  m = tt::run({"ffmpeg", "-v", "error", "-i", sup, "-map", "0", "-c", "copy", dir + "/b.mkv"});
  EXPECT_EQ(m.status, 0) << m.err;
  m = tt::run({"mkvmerge", "-J", dir + "/b.mkv"});
  EXPECT_NE(m.out.find("S_HDMV/PGS"), std::string::npos) << m.out;
}

TEST(External, SendcmdTakesTheCommands) {
  const std::string table = tt::write_file("t.txt", "900000 2 3 1 058505\n990090 2 1 1 03\n");
  // The second table line is 90090 ticks after the first, or 1.001 s, so its command falls at
  // 1.501 s, inside the two seconds of video below.
  const tt::Result r = tt::tessaly({"commands", "-depth", table, "-plane", "0", "-start", "0.5"});
  ASSERT_EQ(r.status, 0);
  const std::string cmds = tt::write_file("cmds.txt", r.out);
  // The filters must be named overlay@l and overlay@r, because the commands address them by these
  // names. The white source is split since each overlay needs its own input.
  const tt::Result f = tt::run(
      {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=black:s=200x100:r=24:d=2", "-f", "lavfi", "-i",
       "color=white:s=10x10:r=24:d=2", "-filter_complex",
       "[1]split[a][b];[0]sendcmd=f=" + cmds +
           ",crop=100:100:0:0[L];[0]crop=100:100:100:0[R];[L][a]overlay@l=x=0:y=0[lo];[R][b]overlay@r=x=0:y=0[ro];"
           "[lo][ro]hstack",
       "-f", "null", "-"});
  EXPECT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.err, "");
}

}  // namespace
