// nuvanta: per-frame dark-scene boost table from a small grey rendition of a movie.
//
// The program is one procedural module: frames are measured as they arrive,
// cut into shots half a second late, keyed and written about ten seconds
// behind the input. All mutable state lives in one struct so the core can be
// run many times in one process (tests, fuzzing); main only wires standard
// input, the table file and the exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nuvanta {

inline constexpr int frame_width = 240;
inline constexpr int frame_height = 136;
inline constexpr std::size_t frame_bytes = 32640; // 240 x 136 luma bytes, no header
inline constexpr double default_fps = 24000.0 / 1001.0;

inline constexpr const char* usage_line = "usage: nuvanta -o table.txt [-fps 24000/1001] < gray240x136.raw";
inline constexpr const char* fps_message = "-fps takes a rate such as 24000/1001";

// A fatal error; main writes "nuvanta: <message>" and exits with status 1.
struct Failure {
    std::string message;
};

// A usage error; main writes the usage line and exits with status 2.
struct UsageError {};

[[noreturn]] void fail(const std::string& message);

// Where frames come from. read_some returns 0 only at the end of the stream and
// calls fail() on a read error; it may return fewer bytes than asked for.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual std::size_t read_some(unsigned char* buf, std::size_t n) = 0;
};

// Where the table goes. Both calls fail() when the bytes cannot be stored.
class TableSink {
public:
    virtual ~TableSink() = default;
    virtual void write(const char* p, std::size_t n) = 0;
    virtual void flush() = 0;
};

struct Options {
    std::string table_path;
    double fps = default_fps;
};

// Reads "A/B" or "A" into a rate. False for text the table cannot be built
// with: A unparsable, A or B not above 0, a rate that is not a finite positive
// number, or one whose frame windows would not fit an int.
bool parse_rate(const char* text, double& fps);

// Throws UsageError or Failure.
Options parse_command_line(int argc, char** argv);

struct State {
    double fps = default_fps;
    std::int64_t h = 0; // half a second of frames, truncated
    TableSink* out = nullptr;

    // per frame
    std::vector<double> key, score, hd;
    std::vector<unsigned char> dark;
    std::int64_t n = 0;

    // shots
    std::vector<std::int64_t> starts;
    std::vector<double> shot_key;
    std::int64_t keyed = 0;
    std::int64_t emitted_shots = 0;
    std::int64_t last_lit = -1;

    // the previous frame's measures
    std::uint32_t prev_bins[64] = {};
    std::int64_t prev_v = 1;
    double prev_raw = 0.0;

    // Nearest lit frames are found by sweeping; these cursors carry the sweep
    // from one shot to the next so a long dark stretch is walked once.
    struct PrevCursor {
        std::int64_t pos = 0;
        std::int64_t lit = -1; // nearest lit frame before pos
    };
    struct NextCursor {
        std::int64_t from = 0;
        std::int64_t to = 0; // no lit frame in [from, to)
        bool found = false;  // frame `to` is lit
    };
    PrevCursor key_prev, write_prev;
    NextCursor key_next, write_next;

    // scratch
    std::vector<double> eff, avg, values, sorted;
    std::vector<std::int64_t> next_of;
    std::vector<std::pair<double, double>> pairs;

    // When set, every boost value written is also appended here.
    std::vector<double>* written = nullptr;
};

void begin(State& st, double fps, TableSink& out);
// frame: frame_bytes of luma; prev: the previous frame, or null for frame 0.
void add_frame(State& st, const unsigned char* frame, const unsigned char* prev);
void finish(State& st);

// Reads one whole frame, asking again after short reads. False at the end of
// the stream; a partial last frame is dropped.
bool read_frame(FrameSource& src, unsigned char* frame);

struct Summary {
    long frames = 0;
    long shots = 0;
};

// The whole per-frame loop: frames from src, the table to out, ending with "end".
Summary run(FrameSource& src, TableSink& out, double fps, State& st);

// Exposed for tests: the bin of a luma value in the 64-bin histogram.
int bin_of(int v);

} // namespace nuvanta
