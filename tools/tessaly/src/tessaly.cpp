/*
 * Reads the options in pairs, builds a fresh State and loads the depth table if both a path and a
 * plane of 0 or more were given. It then either writes overlay commands or reads the entire input
 * into memory and passes it to process_stream. Output bytes may still sit in the Sink until flush,
 * so run flushes before it returns 0. A usage error returns 2, while fatal errors leave run as
 * exceptions.
 */
#include "tessaly.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

// The program's frame: failures, output sinks, the run's state, reading the
// input and the command line. The work is in depth.cpp (the depth table),
// stream.cpp (stream mode), rewrite.cpp (the rewritten bitmap and its
// run-length codes) and segments.cpp (the segments written).

namespace tessaly {

namespace {

const char usage_text[] =
    "usage: tessaly <hsbs|fsbs|htab|ftab> [-depth table.txt -plane N [-start S]] < in.sup > out.sup\n";

}  // namespace

void die(const std::string& message) { throw Failure(message); }

void FreeDeleter::operator()(uint8_t* p) const { std::free(p); }

bool StringSink::write(const uint8_t* data, size_t size) {
  bytes.append(reinterpret_cast<const char*>(data), size);
  return true;
}

FdSink::FdSink(int fd) : fd_(fd) { buffer_.reserve(1 << 16); }

// Does not flush: bytes still in buffer_ are dropped unless flush was called first.
FdSink::~FdSink() = default;

bool FdSink::write_all(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool FdSink::write(const uint8_t* data, size_t size) {
  if (failed_) return false;
  // The capacity serves as the limit, so the insert below never reallocates. With room for 65536
  // bytes, 60000 held and 10000 arriving, the 60000 go out first and the 10000 are then buffered.
  if (buffer_.size() + size > buffer_.capacity()) {
    if (!flush()) return false;
    if (size >= buffer_.capacity()) return write_all(data, size);
  }
  buffer_.insert(buffer_.end(), data, data + size);
  return true;
}

bool FdSink::flush() {
  if (failed_) return false;
  const bool ok = write_all(buffer_.data(), buffer_.size());
  // Clears even after a failed write; failed_ then makes each later call return false.
  buffer_.clear();
  return ok;
}

std::unique_ptr<State> new_state(int layout) {
  auto s = std::make_unique<State>();
  reset_state(*s, layout);
  return s;
}

// Vectors are cleared but not freed, so a reused State keeps their storage. color_of, index_of,
// keys, best and the reading scratch keep old contents, so nothing may count on them being zero
// here.
void reset_state(State& s, int layout) {
  s.layout = layout;
  s.gops.clear();
  s.depth_bytes.clear();
  std::memset(s.palettes, 0, sizeof s.palettes);
  std::memset(s.palette_version, 0, sizeof s.palette_version);
  s.objects.clear();
  s.objects.reserve(256);
  s.sets = s.merged = s.reduced = s.moves = 0;
  s.cur.shown = false;
  s.cur.offset = 0;
  s.cur.x = s.cur.y = s.cur.width = s.cur.height = 0;
  s.cur.video_width = s.cur.video_height = s.cur.out_width = s.cur.out_height = 0;
  s.cur.rate_code = 0;
  s.cur.composition_number = 0;
  s.cur.palette_id = 0;
  s.cur.pts = 0;
  s.cur.object.clear();
  s.placement[0] = s.placement[1] = Rect{};
  s.placed = false;
  s.flags = 0;
  std::memset(s.pairs, 0, sizeof s.pairs);
  s.pair_count = 0;
  std::memset(s.counts, 0, sizeof s.counts);
  s.order.clear();
  s.set.clear();
}

Input read_all(int fd) {
  constexpr size_t block = 1 << 16;
  Input in;
  size_t capacity = 0;
  // A file's size gives the buffer at once; a pipe grows it as it fills.
  struct stat st;
  size_t wanted = block + 4096;
  // The extra block leaves room for the last read, the one that returns 0. A 100000-byte file gets
  // 165536 bytes, and after all 100000 are in, 65536 remain free, so the buffer never grows.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) wanted = static_cast<size_t>(st.st_size) + block;
  for (;;) {
    if (capacity - in.size < block) {
      const size_t grown = std::max(wanted, capacity * 2 + 4096);
      // Until realloc succeeds, in.data still owns the old block and frees it if die unwinds.
      // Afterwards the old pointer is no longer valid, so it is released, not freed, before the
      // new one is stored.
      auto* p = static_cast<uint8_t*>(std::realloc(in.data.get(), grown));
      if (!p) die("out of memory");
      in.data.release();
      in.data.reset(p);
      capacity = grown;
    }
    const ssize_t n = ::read(fd, in.data.get() + in.size, block);
    if (n < 0) {
      if (errno == EINTR) continue;
      die(std::strerror(errno));
    }
    if (n == 0) break;
    in.size += static_cast<size_t>(n);
  }
  return in;
}

int run(int argc, char** argv, int in_fd, Sink& out, std::FILE* err) {
  try {
    const char* depth = nullptr;
    int plane = -1;
    double start = 0;
    for (int i = 2; i < argc; i += 2) {
      const std::string_view option = argv[i];
      if (i + 1 >= argc || (option != "-depth" && option != "-plane" && option != "-start")) {
        std::fputs(usage_text, err);
        return 2;
      }
      const char* value = argv[i + 1];
      if (option == "-depth") {
        depth = value;
      } else if (option == "-plane") {
        // Text that is not a number reads as 0; out-of-range numbers stay out of range.
        const long v = std::strtol(value, nullptr, 10);
        // With a 64-bit long, a bare cast would turn 4294967296 into plane 0; clamping gives
        // 2147483647.
        plane = static_cast<int>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
      } else {
        start = std::strtod(value, nullptr);
      }
    }
    if (argc < 2) {
      std::fputs(usage_text, err);
      return 2;
    }

    const std::string_view word = argv[1];
    int layout;
    if (word == "hsbs")
      layout = layout_hsbs;
    else if (word == "fsbs")
      layout = layout_fsbs;
    else if (word == "htab")
      layout = layout_htab;
    else if (word == "ftab")
      layout = layout_ftab;
    else if (word == "commands")
      layout = -1;
    else
      die("layout is hsbs, fsbs, htab, ftab, or commands");

    std::unique_ptr<State> s = new_state(layout);
    // A plane of -1 stands for "not given", so -depth without -plane, or with a negative one, runs
    // without a table.
    if (depth && plane >= 0) load_depth(*s, depth, plane, start);

    if (layout < 0) {
      write_commands(*s, out);
      if (!out.flush()) die("write failed");
      return 0;
    }

    // process_stream gets only a view of this buffer, so input must outlive the call.
    const Input input = read_all(in_fd);
    process_stream(*s, {input.data.get(), input.size}, out);
    if (!out.flush()) die("write failed");
    std::fprintf(err, "tessaly: %s\n", summary_line(*s).c_str());
    return 0;
  } catch (const std::bad_alloc&) {
    // A throw from a handler is not caught by its sibling handlers, so this Failure leaves run.
    die("out of memory");
  } catch (const std::length_error&) {
    die("out of memory");
  }
}

}  // namespace tessaly
