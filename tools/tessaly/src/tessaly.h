// tessaly: rewrites a PGS subtitle stream for a stereo layout, optionally
// moving each subtitle in depth by a per-frame depth table, or writes ffmpeg
// overlay commands from such a table.
//
// The program is procedural: one State record holds everything that changes
// during a run (so a fuzzer can run it many times in one process), fixed
// tables are static, and every fatal error goes through die(), which throws a
// Failure that main turns into "tessaly: <message>" and exit status 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

class Failure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void die(const std::string& message);

// Destination of the output bytes. write and flush return false on failure.
class Sink {
public:
  virtual ~Sink() = default;
  virtual bool write(const uint8_t* data, size_t size) = 0;
  virtual bool flush() { return true; }
};

// Collects the output in memory.
class StringSink : public Sink {
public:
  std::string bytes;
  bool write(const uint8_t* data, size_t size) override;
};

// Buffered output to a file descriptor with write(2); retries EINTR and
// partial writes. After a failure it writes nothing more.
class FdSink : public Sink {
public:
  explicit FdSink(int fd);
  ~FdSink() override;
  bool write(const uint8_t* data, size_t size) override;
  bool flush() override;
  bool failed() const { return failed_; }

private:
  bool write_all(const uint8_t* data, size_t size);
  int fd_;
  bool failed_ = false;
  std::vector<uint8_t> buffer_;
};

enum Layout : int { layout_hsbs = 0, layout_fsbs = 1, layout_htab = 2, layout_ftab = 3 };

// One kept line of the depth table.
struct DepthEntry {
  double time = 0;    // seconds
  double rate = 0;    // frames per second
  int32_t count = 0;  // frames on the line, at least 1
  size_t first = 0;   // index of its first offset byte in State::depth_bytes
};

struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// Bytes from malloc, calloc or realloc. Object bitmaps are calloc'ed: pages
// the decoder never writes stay unmapped, so an epoch full of large, mostly
// empty objects costs little memory.
struct FreeDeleter {
  void operator()(uint8_t* p) const;
};
using Block = std::unique_ptr<uint8_t[], FreeDeleter>;

struct Slot {
  uint16_t id = 0;
  int32_t width = 0, height = 0;
  Block bits;
};

// The subtitle on screen.
struct Current {
  bool shown = false;
  int32_t offset = 0;
  int32_t x = 0, y = 0;           // canvas origin, input coordinates
  int32_t width = 0, height = 0;  // written bitmap, after pairing
  int32_t video_width = 0, video_height = 0;
  int32_t out_width = 0, out_height = 0;
  uint8_t rate_code = 0;
  uint16_t composition_number = 0;
  uint8_t palette_id = 0;
  uint32_t pts = 0;
  std::vector<uint8_t> object;  // data length(3) w(2) h(2) rows
};

struct SegmentRef {
  uint32_t pts = 0, dts = 0;
  uint8_t type = 0;
  const uint8_t* payload = nullptr;
  uint16_t size = 0;
};

struct State {
  int layout = layout_hsbs;

  // Depth table.
  std::vector<DepthEntry> gops;
  std::vector<uint8_t> depth_bytes;

  // Across display sets.
  uint8_t palettes[256][256][4] = {};  // Y, Cr, Cb, alpha
  uint8_t palette_version[256] = {};
  std::vector<Slot> objects;  // current epoch, at most 256
  int64_t sets = 0, merged = 0, reduced = 0, moves = 0;

  Current cur;
  Rect placement[2];
  bool placed = false;
  uint8_t flags = 0;
  uint16_t pairs[256] = {};
  int pair_count = 0;

  // Per display set scratch. counts is all zero between rewrites.
  uint64_t counts[65536] = {};
  uint32_t color_of[65536] = {};  // Y | Cr << 8 | Cb << 16 | alpha << 24
  uint8_t index_of[65536] = {};
  std::vector<uint16_t> order;
  uint32_t keys[255] = {};
  uint64_t best[255] = {};

  // Reading scratch, reused from set to set.
  std::vector<SegmentRef> set;
  std::vector<uint8_t> assembly;
  std::vector<uint8_t> rows[2];
  std::vector<uint16_t> pair_row;
  std::vector<uint8_t> index_row;
  std::vector<uint8_t> object_scratch;
  std::vector<uint8_t> row_codes;
  std::vector<uint8_t> segment;
};

std::unique_ptr<State> new_state(int layout);
void reset_state(State& s, int layout);

// Depth table.
void load_depth_text(State& s, std::string_view text, int plane, double start);
void load_depth(State& s, const char* path, int plane, double start);
int offset_at(const State& s, double t);
void write_commands(const State& s, Sink& out);

// Stream mode: the whole input, display set by display set.
void process_stream(State& s, std::span<const uint8_t> input, Sink& out);
std::string summary_line(const State& s);  // without the "tessaly: " prefix

// Run-length codes of one row of palette indexes, with the row end.
void encode_row(const uint8_t* index, int32_t width, std::vector<uint8_t>& out);

// All of a file descriptor; a read error other than EINTR ends through die.
struct Input {
  Block data;
  size_t size = 0;
};
Input read_all(int fd);

// The whole program behind main: returns the exit status (0, or 2 after the
// usage line); fatal errors throw Failure.
int run(int argc, char** argv, int in_fd, Sink& out, std::FILE* err);

}  // namespace tessaly
