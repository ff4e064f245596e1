/*
 * Starts programs and collects their exit status and output, builds small subtitle streams for
 * tests and decodes streams into values they can compare. A global environment makes the temporary
 * tree before the tests run, and the file helpers depend on it, so they belong inside a running
 * test. Depending on TESSALY_IN_PROCESS, tessaly() either calls the core directly or goes through
 * run(), filling the same Result both ways. The ffprobe and ffmpeg helpers go through run() in
 * both builds.
 */
#include "test_support.h"

#include "tessaly.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace tt {

namespace {

// Empty until SetUp has run; a temp_dir() call during static initialization would aim at /t1 in
// the filesystem root.
std::string g_root;

// Every test process works in its own temporary tree, which is also the HOME
// of every program it starts, so nothing touches the user's real files.
class TempTree : public ::testing::Environment {
public:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string, which
    // afterwards holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-tests-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    g_root = pattern;
    const std::string home = g_root + "/home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    // The XDG variables are set as well because values inherited from the user would take
    // precedence over defaults derived from HOME.
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
  }
};

// Registration happens during static initialization, before the tests are run. GoogleTest takes
// ownership of the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const g_tree = ::testing::AddGlobalTestEnvironment(new TempTree);

int g_counter = 0;

}  // namespace

// Throws if the pipes or the process cannot be created; a program that starts and then fails is
// reported through Result::status. argv must hold at least the program name, which is looked up in
// PATH.
Result run(const std::vector<std::string>& argv, const std::string& input, const RunOptions& options) {
  int in[2], out[2], err[2];
  // Close-on-exec leaves the child only the copies made on 0, 1 and 2, since dup2 clears the flag
  // on them. Otherwise the child would inherit the write end of its own input pipe and never see
  // end of input.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  // posix_spawn rather than fork: forking a test process under the address
  // sanitizer copies its huge shadow mappings and takes a long time.
  std::vector<std::string> args = argv;
  // prlimit sets the limit on itself and then executes the real command, so this test process
  // stays unlimited.
  if (options.address_limit) args.insert(args.begin(), {"prlimit", "--as=" + std::to_string(options.address_limit)});
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.stdin_path.empty())
    posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (!options.stdout_path.empty())
    posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  else
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> cargs;
  // These pointers refer into args, which must not change until the spawn is done.
  for (const std::string& a : args) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
  // The parent has to drop its copies of the child's ends, or the reads below would never reach
  // end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Result r;
  size_t written = 0;
  int to_child = in[1];
  // With nothing to send, closing the write end at once gives a child reading the pipe immediate
  // end of input. A stdin_path takes precedence over input.
  if (!options.stdin_path.empty() || input.empty()) {
    close(to_child);
    to_child = -1;
  }
  // A child may exit without reading all its input. With the signal ignored, write fails with an
  // error and the loop closes the pipe, instead of the whole test process being killed. The
  // setting outlasts this call.
  signal(SIGPIPE, SIG_IGN);
  bool out_open = true, err_open = true;
  // Both outputs are polled together so that a child filling one pipe is not stuck while the other
  // is awaited. With stdout redirected to a file, the out pipe has no writer left and ends at
  // once, leaving r.out empty.
  while (out_open || err_open || to_child >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (to_child >= 0) fds[n++] = {to_child, POLLOUT, 0};
    if (poll(fds, nfds_t(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // Hang-up and error events count too; the read or write that follows then reports the end.
      if (!fds[i].revents) continue;
      if (fds[i].fd == to_child) {
        // A write may be partial, so written marks where to resume: 100000 bytes need at least two
        // rounds, 65536 and then 34464.
        const ssize_t k = write(to_child, input.data() + written, std::min<size_t>(input.size() - written, 1 << 16));
        if (k < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          close(to_child);
          to_child = -1;
          continue;
        }
        written += size_t(k);
        if (written == input.size()) {
          close(to_child);
          to_child = -1;
        }
        continue;
      }
      char buf[1 << 16];
      const ssize_t k = read(fds[i].fd, buf, sizeof buf);
      if (k <= 0) {
        if (k < 0 && errno == EINTR) continue;
        if (fds[i].fd == out[0])
          out_open = false;
        else
          err_open = false;
        continue;
      }
      (fds[i].fd == out[0] ? r.out : r.err).append(buf, size_t(k));
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by signal 9 gives 137, as a shell would report it.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

#ifdef TESSALY_IN_PROCESS

// The sanitized tests run the program's core in this process, with main's own
// handling of a failure: the same paths under the sanitizers, without the cost
// of starting a sanitized process for every case.
bool sanitized() { return true; }

// Only tessaly::Failure becomes status 1; other exceptions reach the test. address_limit has no
// effect here, as there is no child to limit.
Result tessaly(const std::vector<std::string>& args, const pgsb::Bytes& input, const RunOptions& options) {
  std::vector<std::string> all = {"tessaly"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string in_path = options.stdin_path;
  // Input goes through a file because the core reads from a descriptor, and nobody could feed a
  // pipe while it runs in this same thread.
  if (in_path.empty()) in_path = write_file("stdin", input);
  const int in_fd = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  int out_fd = -1;
  std::unique_ptr<tessaly::Sink> out;
  tessaly::StringSink* collected = nullptr;
  if (!options.stdout_path.empty()) {
    out_fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    out = std::make_unique<tessaly::FdSink>(out_fd);
  } else {
    auto sink = std::make_unique<tessaly::StringSink>();
    // The raw pointer is taken before the move because out only knows the base type; it stays
    // valid as long as out owns the sink.
    collected = sink.get();
    out = std::move(sink);
  }
  // The core writes messages to a FILE, so they are gathered in an unnamed temporary file, then
  // rewound and read back.
  std::FILE* err = std::tmpfile();
  Result r;
  try {
    r.status = tessaly::run(int(all.size()), argv.data(), in_fd, *out, err);
  } catch (const tessaly::Failure& failure) {
    out->flush();
    std::fprintf(err, "tessaly: %s\n", failure.what());
    r.status = 1;
  }
  std::rewind(err);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, err)) > 0) r.err.append(buf, n);
  std::fclose(err);
  if (collected) r.out = std::move(collected->bytes);
  close(in_fd);
  if (out_fd >= 0) close(out_fd);
  return r;
}

#else

bool sanitized() { return false; }

Result tessaly(const std::vector<std::string>& args, const pgsb::Bytes& input, const RunOptions& options) {
  std::vector<std::string> argv = {TESSALY_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, std::string(input.begin(), input.end()), options);
}

#endif

// Each call makes a new folder, so equal file names do not collide: two write_file calls for "a"
// give t1/a and t2/a in a fresh process.
std::string temp_dir() {
  const std::string dir = g_root + "/t" + std::to_string(++g_counter);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string write_file(const std::string& name, const std::string& content) {
  const std::string path = temp_dir() + "/" + name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string write_file(const std::string& name, const pgsb::Bytes& content) {
  return write_file(name, std::string(content.begin(), content.end()));
}

// Counts are inserted without adjusting the grammar, so one set reads "1 display sets".
std::string summary(long sets, long merged, long reduced, long moves) {
  return "tessaly: " + std::to_string(sets) + " display sets, " + std::to_string(merged) +
         " merged from two objects, " + std::to_string(reduced) + " with rounded colors, " + std::to_string(moves) +
         " moved with the disc's depth\n";
}

std::vector<std::vector<pgsb::Segment>> sets_of(const pgsb::Bytes& stream) {
  std::vector<pgsb::Segment> segments;
  std::string why;
  EXPECT_TRUE(pgsb::parse(stream, segments, &why)) << why;
  // An empty stream that parses passes this check and yields whatever display_sets makes of no
  // segments.
  if (!segments.empty()) {
    EXPECT_EQ(segments.back().type, pgsb::END) << "output ends inside a display set";
  }
  return pgsb::display_sets(segments);
}

pgsb::Image filled(int w, int h, uint8_t index) { return pgsb::Image(w, h, index); }

std::vector<pgsb::Entry> white_palette() {
  return {{0, 16, 128, 128, 0}, {1, 235, 128, 128, 255}, {2, 81, 240, 90, 255}, {3, 41, 110, 240, 255}};
}

// Only the first object is looked at; a set without objects gives an empty vector.
std::vector<pgsb::Color> drawn(const pgsb::Shown& set) {
  std::vector<pgsb::Color> out;
  if (set.objects.empty()) return out;
  for (uint8_t i : set.objects.front().second.px) out.push_back(set.palette[i]);
  return out;
}

std::vector<pgsb::Color> colors_of(const pgsb::Image& image, const std::vector<pgsb::Entry>& palette) {
  pgsb::Color table[256];
  // Transparent entries are skipped, so they keep the same initial Color as ids missing from the
  // palette, whatever their luma and chroma.
  for (const pgsb::Entry& e : palette)
    if (e.a != 0) table[e.id] = {e.y, e.cr, e.cb, e.a};
  std::vector<pgsb::Color> out;
  for (uint8_t i : image.px) out.push_back(table[i]);
  return out;
}

std::vector<pgsb::Shown> read_sets(const pgsb::Bytes& stream) {
  std::vector<pgsb::Shown> out;
  for (const auto& set : sets_of(stream)) {
    out.push_back(pgsb::read_set(set));
    // The set is already appended, so size minus one is its zero-based index. A malformed set
    // stays in the result.
    EXPECT_TRUE(out.back().bitmaps_ok) << "set " << out.size() - 1 << " has a malformed bitmap";
  }
  return out;
}

// The object covers columns 101 to 401 and rows 900 to 950, both ends included.
pgsb::Bytes worked_example() {
  pgsb::Stream s;
  pgsb::add_shown(s, 90000, 1920, 1080, {{.id = 0, .x = 101, .y = 900}}, {filled(301, 51, 1)}, white_palette());
  pgsb::add_clear(s, 180000, 1920, 1080);
  return s.bytes;
}

// The third field is the number of offsets, and each byte becomes two hex digits, high half first:
// {5, 138} gives "0 2 2 1 058A" and a newline.
std::string depth_table(const std::vector<uint8_t>& offsets) {
  std::string t = "0 2 " + std::to_string(offsets.size()) + " 1 ";
  static const char hex[] = "0123456789ABCDEF";
  for (uint8_t b : offsets) {
    t += hex[b >> 4];
    t += hex[b & 15];
  }
  return t + "\n";
}

Probe probe(const std::string& sup_path) {
  const Result r = run({"ffprobe", "-v", "error", "-show_frames", "-of", "compact", sup_path});
  Probe p;
  p.err = r.err;
  p.status = r.status;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    // The compact format prints one line per frame, led by its kind. The number starts 10
    // characters on, past "num_rects=", and atoi stops at the next separator.
    const size_t at = line.find("num_rects=");
    if (line.rfind("subtitle|", 0) == 0 && at != std::string::npos) {
      p.rects.push_back(std::atoi(line.c_str() + at + 10));
    }
  }
  return p;
}

// The source has 12 frames, at 0 to 2.75 s. -copyts keeps the stream's own timestamps, so a
// subtitle appears at its PTS.
std::vector<std::vector<uint8_t>> render_frames(const std::string& sup_path, int width, int height,
                                                const std::vector<double>& seconds) {
  const std::string gray = temp_dir() + "/render.gray";
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const Result r =
      run({"ffmpeg", "-v", "error", "-copyts", "-f", "lavfi", "-i", "color=black:s=" + size + ":r=4:d=3", "-i",
           sup_path, "-filter_complex", "[0:v][1:s]overlay", "-pix_fmt", "gray", "-f", "rawvideo", "-y", gray});
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t frame = size_t(width) * size_t(height);
  std::ifstream f(gray, std::ios::binary);
  std::vector<std::vector<uint8_t>> frames;
  for (double t : seconds) {
    std::vector<uint8_t> pixels(frame);
    // Raw gray video is one byte per pixel without headers, so a frame's offset is its index times
    // its size: 1.5 s is frame 6. Times between frames round to the nearest.
    f.seekg(std::streamoff(size_t(std::lround(t * 4)) * frame));
    if (!f.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(frame))) {
      ADD_FAILURE() << "no frame at " << t << " s in the render";
      // An empty entry keeps the result in step with seconds, and lit_runs accepts it.
      pixels.clear();
    }
    frames.push_back(std::move(pixels));
  }
  return frames;
}

// Both ends of a run are inclusive and the threshold itself counts as dark: with threshold 60, the
// row 0, 90, 90, 60, 200 gives {1, 2} and {4, 4}.
std::vector<std::pair<int, int>> lit_runs(const std::vector<uint8_t>& frame, int width, int row, int threshold) {
  std::vector<std::pair<int, int>> runs;
  if (frame.empty()) return runs;
  for (int x = 0; x < width; ++x) {
    if (frame[size_t(row) * width + x] <= threshold) continue;
    if (!runs.empty() && runs.back().second == x - 1)
      runs.back().second = x;
    else
      runs.push_back({x, x});
  }
  return runs;
}

}  // namespace tt
