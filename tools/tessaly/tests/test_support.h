// Running tessaly and the outside programs (ffprobe, ffmpeg, mkvmerge) in the tests.
#pragma once

#include "pgs_builder.h"

#include <string>
#include <vector>

namespace tt {

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  pgsb::Bytes out_bytes() const { return pgsb::Bytes(out.begin(), out.end()); }
};

struct RunOptions {
  std::string stdin_path;    // open this file as standard input instead of a pipe
  std::string stdout_path;   // open this file as standard output instead of a pipe
  size_t address_limit = 0;  // RLIMIT_AS for the child, in bytes; 0 = none
};

Result run(const std::vector<std::string>& argv, const std::string& input = {}, const RunOptions& options = {});

// Runs tessaly: the built program, or in the sanitized suite its core in this process.
bool sanitized();
Result tessaly(const std::vector<std::string>& args, const pgsb::Bytes& input = {}, const RunOptions& options = {});

// A fresh folder of this process's temporary tree.
std::string temp_dir();
std::string write_file(const std::string& name, const std::string& content);
std::string write_file(const std::string& name, const pgsb::Bytes& content);

std::string summary(long sets, long merged, long reduced, long moves);

// Segments and display sets of an output stream; fails the test on a fault.
std::vector<std::vector<pgsb::Segment>> sets_of(const pgsb::Bytes& stream);

// One-object subtitle helpers.
pgsb::Image filled(int w, int h, uint8_t index);
std::vector<pgsb::Entry> white_palette();  // 0 transparent, 1 white, 2 red-ish, 3 blue-ish

// Colours of a set's first bitmap through its palette, and of an image of
// input indexes through an input palette (entries of alpha 0 drawn as the
// transparent colour), for comparing what is drawn.
std::vector<pgsb::Color> drawn(const pgsb::Shown& set);
std::vector<pgsb::Color> colors_of(const pgsb::Image& image, const std::vector<pgsb::Entry>& palette);

// The stream's display sets read as drawn.
std::vector<pgsb::Shown> read_sets(const pgsb::Bytes& stream);

// The worked example: one white 301 x 51 object at (101, 900) of a 1920 x 1080
// video, shown at 1 s (PTS 90000) and cleared at 2 s.
pgsb::Bytes worked_example();
// A one-line, one-plane depth table at 24 fps from pts 0 with these offset bytes.
std::string depth_table(const std::vector<uint8_t>& offsets);

// ffprobe's decode of a stream: num_rects of each subtitle frame, and stderr.
struct Probe {
  std::vector<int> rects;
  std::string err;
  int status = -1;
};
Probe probe(const std::string& sup_path);

// Renders the stream over black with ffmpeg at 4 frames per second for 3 s and
// returns the grey frames (width x height) at the given times.
std::vector<std::vector<uint8_t>> render_frames(const std::string& sup_path, int width, int height,
                                                const std::vector<double>& seconds);

// Runs of lit columns (grey value above threshold) in one row.
std::vector<std::pair<int, int>> lit_runs(const std::vector<uint8_t>& frame, int width, int row, int threshold = 60);

}  // namespace tt
