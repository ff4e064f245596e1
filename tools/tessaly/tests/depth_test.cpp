// Command line, depth table, offset lookup and overlay commands.
#include "tessaly.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

const std::string usage =
    "usage: tessaly <hsbs|fsbs|htab|ftab> [-depth table.txt -plane N [-start S]] < in.sup > out.sup\n";
const std::string first_line = "0.0 overlay@l x 0, overlay@r x 0;\n";
// 24 fps, offsets 5, -5, 5; then a line 1.001 s later with offset 3.
const std::string example_table = "900000 2 3 1 058505\n990090 2 1 1 03\n";
const std::string example_commands = first_line +
                                     "10.0000 overlay@l x 5, overlay@r x -5;\n"
                                     "10.0417 overlay@l x -5, overlay@r x 5;\n"
                                     "10.0833 overlay@l x 5, overlay@r x -5;\n"
                                     "11.0010 overlay@l x 3, overlay@r x -3;\n";

TEST(CommandLine, UsageAndLayoutErrors) {
  const std::string layout_error = "tessaly: layout is hsbs, fsbs, htab, ftab, or commands\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 2, usage},
      {{"hsbs", "-plane"}, 2, usage},
      {{"hsbs", "-depth", "t.txt", "-plane"}, 2, usage},
      {{"hsbs", "-Plane", "1"}, 2, usage},
      {{"commands", "-start"}, 2, usage},
      {{"xyz", "-foo", "1"}, 2, usage},  // the options are checked before the layout word
      {{"xyz"}, 1, layout_error},
      {{"HSBS"}, 1, layout_error},
      {{"xyz", "-plane", "1"}, 1, layout_error},
  };
  for (const auto& c : cases) {
    const tt::Result r = tt::tessaly(c.args);
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    EXPECT_EQ(r.status, c.status) << joined;
    EXPECT_EQ(r.err, c.err) << joined;
    EXPECT_EQ(r.out, "") << joined;
  }
}

TEST(Commands, FollowTheTable) {
  const std::string table = tt::write_file("t.txt", example_table);
  const std::string missing = tt::temp_dir() + "/missing.txt";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"commands"}, first_line},
      {{"commands", "-depth", table, "-plane", "0", "-start", "10"}, example_commands},
      // Options in any order, each as often as wanted: the last one counts.
      {{"commands", "-start", "3", "-plane", "7", "-depth", table, "-start", "10", "-plane", "0"}, example_commands},
      {{"commands", "-depth", table, "-plane", "1", "-start", "10"}, first_line},  // one-plane table
      {{"commands", "-depth", table, "-start", "10"}, first_line},                 // no plane: no table
      {{"commands", "-depth", table, "-plane", "-1"}, first_line},
      {{"commands", "-depth", missing, "-plane", "0"}, first_line},
      {{"commands", "-depth", tt::temp_dir(), "-plane", "0"}, first_line},  // unreadable: a folder
      // Negative times are written as 0.
      {{"commands", "-depth", table, "-plane", "0", "-start", "-1e300"},
       first_line + "0.0000 overlay@l x 5, overlay@r x -5;\n0.0000 overlay@l x -5, overlay@r x 5;\n"
                    "0.0000 overlay@l x 5, overlay@r x -5;\n0.0000 overlay@l x 3, overlay@r x -3;\n"},
  };
  for (const auto& c : cases) {
    const tt::Result r = tt::tessaly(c.args);
    EXPECT_EQ(r.status, 0) << c.args.size();
    EXPECT_EQ(r.out, c.out) << c.args.size();
    EXPECT_EQ(r.err, "");  // this mode writes nothing to standard error
  }
}

struct Loaded {
  std::vector<double> times, rates;
  std::vector<std::vector<int>> offsets;
};

Loaded load(const std::string& text, int plane, double start = 0) {
  auto s = tessaly::new_state(tessaly::layout_hsbs);
  tessaly::load_depth_text(*s, text, plane, start);
  Loaded l;
  for (const tessaly::DepthEntry& e : s->gops) {
    l.times.push_back(e.time);
    l.rates.push_back(e.rate);
    std::vector<int> o;
    for (int32_t i = 0; i < e.count; ++i) {
      const uint8_t b = s->depth_bytes[e.first + size_t(i)];
      o.push_back(b & 0x80 ? -(b & 0x7F) : b);
    }
    l.offsets.push_back(o);
  }
  return l;
}

TEST(DepthTable, KeepRules) {
  using V = std::vector<std::vector<int>>;
  const struct {
    const char* what;
    std::string text;
    int plane;
    V offsets;
  } cases[] = {
      {"example", example_table, 0, {{5, -5, 5}, {3}}},
      {"CRLF line ends", "0 2 3 1 058505\r\n10 2 1 1 7F\r\n", 0, {{5, -5, 5}, {127}}},
      {"no final line break", "0 2 2 1 0181", 0, {{1, -1}}},
      {"second plane", "0 2 2 2 01028182\n", 1, {{-1, -2}}},
      {"upper-case hex", "0 2 2 1 FFaB\n", 0, {{-127, -43}}},
      {"plane not below the planes", "0 2 3 1 058505\n", 1, {}},
      {"count 0", "0 2 0 1 \n", 0, {}},
      {"negative count", "0 2 -3 1 058505\n", 0, {}},
      {"negative planes", "0 2 3 -1 058505\n", 0, {}},
      {"a number missing", "0 2 3\n", 0, {}},
      {"not numbers", "abc def\n", 0, {}},
      {"pts beyond 64 bits", "18446744073709551616 2 1 1 01\n", 0, {}},
      {"count beyond 32 bits", "0 2 2147483648 1 01\n", 0, {}},
      // Planes x count x 2 would wrap to a small number in 32 bits.
      {"product 2^32", "0 2 1073741824 2 00\n", 0, {}},
      {"product near 2^33", "0 2 2147483647 2 0102\n", 0, {}},
      // One digit short: the line break must not stand in for the last digit.
      {"one digit short", "0 2 3 1 05850\n0 2 1 1 01\n", 0, {{1}}},
      {"one digit short, CRLF", "0 2 3 1 05850\r\n", 0, {}},
      {"non-hex digit", "0 2 3 1 0585z5\n", 0, {}},
      {"non-hex in another plane", "0 2 1 2 05zz\n", 0, {}},
      {"empty", "", 0, {}},
      {"blank lines", "\n\n0 2 1 1 01\n\n", 0, {{1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(load(c.text, c.plane).offsets, c.offsets) << c.what;
}

TEST(DepthTable, TimesAndRates) {
  const Loaded l = load(
      "900000 1 1 1 01\n990090 2 1 1 01\n1000000 3 1 1 01\n1000000 4 1 1 01\n"
      "1000000 5 1 1 01\n1000000 6 1 1 01\n1000000 7 1 1 01\n1000000 8 1 1 01\n"
      "1000000 9 1 1 01\n1000000 0 1 1 01\n1000000 -1 1 1 01\n0 2 1 1 01\n",
      0, 10);
  ASSERT_EQ(l.times.size(), 12u);
  EXPECT_EQ(l.times[0], 10.0);
  EXPECT_DOUBLE_EQ(l.times[1], 11.001);
  const std::vector<double> rates = {
      24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60, 24000.0 / 1001, 24000.0 / 1001,
      24000.0 / 1001, 24};
  EXPECT_EQ(l.rates, rates);
  // A pts below the first one wraps as an unsigned difference: far in the future.
  EXPECT_DOUBLE_EQ(l.times[11], 10 + double(uint64_t(0) - 900000u) / 90000.0);
}

TEST(DepthTable, Lookup) {
  // 25 fps, ten frames with offsets 17..26 from 0 s; 24 fps, offsets 10, -11, 12 from 5 s.
  auto s = tessaly::new_state(tessaly::layout_hsbs);
  tessaly::load_depth_text(*s, "0 3 10 1 1112131415161718191A\n450000 2 3 1 0A8B0C\n", 0, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    double t;
    int offset;
  } cases[] = {
      {-1, 0},  // before the first entry
      {0, 17},
      {0.2, 22},   // 0.2 s into a 25 fps entry: byte 5
      {0.35, 26},  // byte 9, the last
      {1.0, 26},   // past its end, an entry holds its last value until the next
      {4.99, 26},
      {5.0, 10},
      {5 + 1.0 / 24, -11},
      {5 + 3.0 / 24, 12},   // one frame after the last entry's end
      {5 + 27.0 / 24, 12},  // k = 27 = rate + count: still held
      {5 + 28.0 / 24, 0},   // more than rate + count frames after its start
      {1e12, 0},
      {-1e9, 0},
      {inf, 0},
      {-inf, 0},
      {nan, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(tessaly::offset_at(*s, c.t), c.offset) << c.t;
  // No table at all.
  EXPECT_EQ(tessaly::offset_at(*tessaly::new_state(tessaly::layout_hsbs), 1.0), 0);
}

TEST(DepthTable, ExtremeStartsStayInRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::string table = "0 3 10 1 1112131415161718191A\n450000 2 3 1 0A8B0C\n0 8 2 1 7FFF\n";
  for (double start : {nan, -1e300, 1e300, inf, -inf, -1e18, 1e18}) {
    auto s = tessaly::new_state(tessaly::layout_hsbs);
    tessaly::load_depth_text(*s, table, 0, start);
    ASSERT_EQ(s->gops.size(), 3u);
    for (double t : {-1e9, 0.0, 10.0, 5e4, 1e12, 1e300, nan, inf, -inf}) {
      const int d = tessaly::offset_at(*s, t);
      EXPECT_LE(std::abs(d), 127) << start << " " << t;
    }
  }
  // A start of -1e300 puts the whole table far in the past: offset 0 for any real time.
  auto s = tessaly::new_state(tessaly::layout_hsbs);
  tessaly::load_depth_text(*s, table, 0, -1e300);
  EXPECT_EQ(tessaly::offset_at(*s, 1.0), 0);
}

}  // namespace
