/*
 * Turns raw fuzz bytes into calls on the tessaly library and aborts the process when a result
 * breaks a rule. The stream check converts its input, walks the output segment by segment, then
 * feeds that output through a second conversion. The depth check loads table text, probes offsets
 * around its entries and matches the printed commands against their fixed shape. Both share one
 * library state that outlives an input, so each resets it before use. Input that the first
 * conversion rejects ends the stream check without a fault.
 */
#include "harness.h"

#include "tessaly.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

namespace tessaly_fuzz {

namespace {

// Does not return, so later code may rely on the tested condition: payload reads in check_pgs
// follow size tests that end here.
[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}

// A few offset changes in the first seconds, and a second line at another rate.
const char fixed_table[] =
    "0 2 24 1 020202020202020202020202858585858585858585858585\n"
    "90000 3 10 1 7F7F0A0A00FFFF0A0A01\n";

unsigned u16(const uint8_t* p) { return unsigned(p[0]) << 8 | p[1]; }

// Strict run-length check: every row exactly w pixels, exactly h rows.
bool rows_ok(const uint8_t* d, size_t n, unsigned w, unsigned h) {
  size_t i = 0;
  for (unsigned row = 0; row < h; ++row) {
    unsigned x = 0;
    for (;;) {
      if (i >= n) return false;
      const uint8_t b = d[i++];
      if (b != 0) {
        ++x;
        continue;
      }
      if (i >= n) return false;
      const uint8_t c = d[i++];
      if (c == 0) break;
      // The low six bits hold the length, 0x40 adds a second length byte and 0x80 a colour byte.
      // So 00 41 2C is a run of 1 << 8 | 0x2C = 300 pixels, and 00 84 05 is four pixels of colour
      // 5.
      unsigned len = c & 0x3F;
      if (c & 0x40) {
        if (i >= n) return false;
        len = len << 8 | d[i++];
      }
      if (c & 0x80) {
        if (i >= n) return false;
        ++i;
      }
      if (len == 0) return false;
      x += len;
    }
    if (x != w) return false;
  }
  // Bytes left over after the last row fail too; with h of 0 only empty data passes.
  return i == n;
}

void check_pgs(const std::string& out) {
  const auto* d = reinterpret_cast<const uint8_t*>(out.data());
  const size_t n = out.size();
  size_t at = 0;
  bool in_set = false;
  bool assembling = false;
  std::string object;
  // Checks the object gathered so far, once no more fragments can follow. Does nothing when none
  // is open, so it can be called at any segment boundary.
  auto finish = [&] {
    if (!assembling) return;
    assembling = false;
    if (object.size() < 7) fault("object shorter than its header");
    const auto* o = reinterpret_cast<const uint8_t*>(object.data());
    const size_t length = size_t(o[0]) << 16 | size_t(o[1]) << 8 | o[2];
    // The stored length leaves out its own three bytes but counts the four of width and height.
    if (length != object.size() - 3) fault("object data length does not match");
    if (!rows_ok(o + 7, object.size() - 7, u16(o + 3), u16(o + 5))) fault("malformed run-length rows");
  };
  while (at < n) {
    if (n - at < 13 || d[at] != 'P' || d[at + 1] != 'G') fault("bad segment header");
    const size_t size = u16(d + at + 11);
    // Cannot wrap, since the header test above has shown that at least 13 bytes remain.
    if (size > n - at - 13) fault("segment past the end");
    const uint8_t type = d[at + 10];
    const uint8_t* p = d + at + 13;
    if (!in_set && type != 0x16) fault("display set does not start with a composition");
    in_set = true;
    // Anything but a continuation closes the open object. The size test guards the read of p[3],
    // as the case for 0x15 has not yet checked its length.
    if (type != 0x15 || (size >= 4 && (p[3] & 0x80))) finish();
    switch (type) {
    case 0x16:
      // The size test comes first so that p[10] is readable. Each object entry takes 8 bytes: two
      // entries need a payload of 27.
      if (size < 11 || size != 11 + 8u * p[10] || (p[10] != 0 && p[10] != 2)) fault("bad composition");
      break;
    case 0x17:
      if (size < 1 || size != 1 + 9u * p[0]) fault("bad window segment");
      break;
    case 0x14:
      if (size < 2 || (size - 2) % 5 != 0) fault("bad palette");
      break;
    case 0x15:
      if (size < 5) fault("short object segment");
      if (p[3] & 0x80) {
        assembling = true;
        object.assign(reinterpret_cast<const char*>(p + 4), size - 4);
      } else {
        if (!assembling) fault("continuation without a first fragment");
        object.append(reinterpret_cast<const char*>(p + 4), size - 4);
      }
      break;
    case 0x80:
      if (size != 0) fault("END with a payload");
      in_set = false;
      break;
    default:
      fault("unexpected segment type");
    }
    at += 13 + size;
  }
  finish();
  if (in_set) fault("output ends inside a display set");
}

bool size_failure(std::string_view m) {
  return m == "subtitle wider than the frame" || m == "object size out of range" || m == "object too large" ||
         m.ends_with(" does not fit in 16 bits");
}

tessaly::State& state() {
  static std::unique_ptr<tessaly::State> s = tessaly::new_state(tessaly::layout_hsbs);
  return *s;
}

// Sets out only on success and failure only on failure. Exceptions other than these two pass
// through and are not taken as a rejected input.
bool convert(int layout, bool table, std::span<const uint8_t> in, std::string& out, std::string& failure) {
  tessaly::State& s = state();
  tessaly::reset_state(s, layout);
  if (table) tessaly::load_depth_text(s, fixed_table, 0, 0);
  tessaly::StringSink sink;
  try {
    tessaly::process_stream(s, in, sink);
  } catch (const tessaly::Failure& f) {
    failure = f.what();
    return false;
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
    return false;
  }
  out.swap(sink.bytes);
  return true;
}

// Takes the whole run of digits or, on failure, leaves s untouched. With exactly at 4, "12345"
// fails instead of leaving the 5 behind; 0 means no exact count.
bool digits(std::string_view& s, size_t at_least, size_t exactly = 0) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n < at_least || (exactly && n != exactly)) return false;
  s.remove_prefix(n);
  return true;
}

bool literal(std::string_view& s, std::string_view word) {
  if (!s.starts_with(word)) return false;
  s.remove_prefix(word.size());
  return true;
}

bool signed_number(std::string_view& s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  return digits(s, 1);
}

// ^\d+\.\d{4} overlay@l x -?\d+, overlay@r x -?\d+;$
bool command_line(std::string_view s) {
  return digits(s, 1) && literal(s, ".") && digits(s, 4, 4) && literal(s, " overlay@l x ") && signed_number(s) &&
         literal(s, ", overlay@r x ") && signed_number(s) && literal(s, ";") && s.empty();
}

}  // namespace

void stream_one(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const int layout = data[0] & 3;
  const bool table = data[1] & 1;
  std::string out, failure;
  if (!convert(layout, table, {data + 2, size - 2}, out, failure)) return;
  check_pgs(out);
  // Output above 64 MiB has been checked for form but is not converted again.
  if (out.size() > (size_t(64) << 20)) return;
  std::string again;
  const auto* bytes = reinterpret_cast<const uint8_t*>(out.data());
  if (!convert(layout, table, {bytes, out.size()}, again, failure) && !size_failure(failure))
    fault("output fed back fails with: " + failure);
}

void depth_one(const uint8_t* data, size_t size) {
  if (size < 9) return;
  const int plane = data[0] % 4;
  double start;
  // Copied bytewise because data + 1 need not be aligned for a double.
  std::memcpy(&start, data + 1, sizeof start);
  const std::string_view text(reinterpret_cast<const char*>(data + 9), size - 9);

  tessaly::State& s = state();
  tessaly::reset_state(s, tessaly::layout_hsbs);
  tessaly::load_depth_text(s, text, plane, start);

  const auto in_range = [&](double t) {
    const int d = tessaly::offset_at(s, t);
    if (d < -127 || d > 127) fault("offset out of range at " + std::to_string(t));
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (double t : {-1e9, 0.0, 1e12, std::nan(""), inf, -inf}) in_range(t);
  const size_t probes = std::min<size_t>(s.gops.size(), 256);
  for (size_t i = 0; i < probes; ++i) {
    const tessaly::DepthEntry& e = s.gops[i];
    in_range(e.time);
    in_range(e.time - 1 / e.rate);
    in_range(e.time + 1 / e.rate);
    // Just past the entry's last frame: 24 offsets at 24 frames per second give frame index 24,
    // one beyond the last valid index 23, so the lookup must take its fallback path.
    in_range(e.time + e.count / e.rate);
  }

  tessaly::StringSink sink;
  tessaly::write_commands(s, sink);
  if (!std::isfinite(start)) return;  // a NaN start prints "nan" times, as asked
  std::string_view lines = sink.bytes;
  constexpr std::string_view first = "0.0 overlay@l x 0, overlay@r x 0;\n";
  if (!lines.starts_with(first)) fault("first command line");
  lines.remove_prefix(first.size());
  while (!lines.empty()) {
    const size_t nl = lines.find('\n');
    if (nl == std::string_view::npos) fault("command line without a line break");
    if (!command_line(lines.substr(0, nl))) fault("malformed command line: " + std::string(lines.substr(0, nl)));
    lines.remove_prefix(nl + 1);
  }
}

}  // namespace tessaly_fuzz
