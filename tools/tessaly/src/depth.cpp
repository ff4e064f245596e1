#include "internal.h"

#include <cmath>
#include <cstdio>

// The depth table: reading it, the offset at a time, and the overlay commands.

namespace tessaly {

namespace detail {

namespace {

// Frame rates of the depth table's rate codes 1 to 8; any other code is 23.976.
constexpr double rates[9] = {
    24000.0 / 1001.0, 24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0, 50.0, 60000.0 / 1001.0, 60.0};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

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

}  // namespace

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

}  // namespace detail

using namespace detail;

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

}  // namespace tessaly
