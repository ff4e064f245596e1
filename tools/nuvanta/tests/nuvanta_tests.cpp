// nuvanta, run as the conversion program runs it: frames on standard input,
// the boost table in a file, messages and exit status checked.
#include "frames.h"
#include "nuvanta.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace nuvanta_test;

namespace {

const std::string tool = NUVANTA_BIN;
const std::string usage = "usage: nuvanta -o table.txt [-fps 24000/1001] < gray240x136.raw\n";
const std::string fps_error = "nuvanta: -fps takes a rate such as 24000/1001\n";
// Seconds a run may take before it counts as hung; the sanitized build is slow.
constexpr double run_limit = hang_seconds;

// Runs the tool on `input` and returns the table's lines.
struct TableRun {
    Outcome run;
    std::string table;
};

TableRun table_for(const Bytes& input, const TempDir& dir, const std::vector<std::string>& extra = {}) {
    write_file(dir.file("in.raw"), input);
    std::vector<std::string> args{tool, "-o", dir.file("table.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    TableRun t{run(args, dir, run_limit, dir.file("in.raw")), ""};
    t.table = read_file(dir.file("table.txt"));
    return t;
}

std::string repeated_lines(const std::string& line, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += line + "\n";
    return out + "end\n";
}

std::vector<double> values_of(const std::string& table) {
    std::vector<double> out;
    for (const auto& l : lines_of(table)) {
        if (l != "end") out.push_back(std::strtod(l.c_str(), nullptr));
    }
    return out;
}

// 20 shots of 72 frames, alternating luma 60 and 180.
Bytes alternating_shots() {
    std::vector<std::pair<int, int>> list;
    for (int s = 0; s < 20; ++s) list.push_back({s % 2 ? 180 : 60, 72});
    return scenes(list);
}

// Writes `data` into fd in `piece`-byte writes, pausing now and then so the
// reader sees short reads; false when the reader went away.
bool feed(int fd, const Bytes& data, std::size_t piece, int pause_every) {
    std::size_t pos = 0;
    int count = 0;
    while (pos < data.size()) {
        const ssize_t w = write(fd, data.data() + pos, std::min(piece, data.size() - pos));
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        pos += static_cast<std::size_t>(w);
        if (pause_every > 0 && ++count % pause_every == 0) usleep(100);
    }
    return true;
}

std::size_t line_count(const std::string& path) { return lines_of(read_file(path)).size(); }

class Nuvanta : public ::testing::Test {
protected:
    static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
    TempDir dir;
};

TEST_F(Nuvanta, CommandLineErrors) {
    const std::string t = dir.file("t.txt");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{}, 1, "nuvanta: -o is required\n"},
        {{"-fps", "24"}, 1, "nuvanta: -o is required\n"},
        {{"-x", "1"}, 2, usage},
        {{"-o"}, 2, usage},
        {{"-o", t, "-fps"}, 2, usage},
        {{"-o", t, "stray"}, 2, usage},
        {{"-o", t, "-fps", "0/1"}, 1, fps_error},
        {{"-o", t, "-fps", "inf"}, 1, fps_error},
        {{"-o", t, "-fps", "nan"}, 1, fps_error},
        {{"-o", t, "-fps", "1e308"}, 1, fps_error},
        {{"-o", t, "-fps", "1e9"}, 1, fps_error},
        {{"-o", t, "-fps", "-1"}, 1, fps_error},
        {{"-o", t, "-fps", "24000/0"}, 1, fps_error},
        {{"-o", t, "-fps", "abc"}, 1, fps_error},
        {{"-o", dir.file("missing/t.txt")}, 1, "nuvanta: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Outcome r = run(argv, dir, run_limit);
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
    }
}

TEST_F(Nuvanta, RateText) {
    struct Case {
        const char* text;
        bool ok;
        double fps;
    };
    const Case cases[] = {
        {"24000/1001", true, 24000.0 / 1001.0},
        {"25", true, 25.0},
        {"48/2", true, 24.0},
        {"24000/abc", true, 24000.0},
        {"536870911", true, 536870911.0},
        {"536870912", false, 0}, // its widest frame window would not fit an int
        {"1e308/1e-308", false, 0},
        {"24000/inf", false, 0},
        {"", false, 0},
        {"/1001", false, 0},
    };
    for (const auto& c : cases) {
        double fps = -1;
        EXPECT_EQ(nuvanta::parse_rate(c.text, fps), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(fps, c.fps) << c.text;
        }
    }
}

TEST_F(Nuvanta, EmptyInputWritesOnlyEnd) {
    const TableRun t = table_for("", dir);
    EXPECT_EQ(t.run.status, 0);
    EXPECT_EQ(t.run.err, "nuvanta: 0 frames, 1 shots\n");
    EXPECT_EQ(t.table, "end\n");
}

// Uniform frames are one shot whose boost follows from the luma's bin alone.
TEST_F(Nuvanta, UniformFramesGiveTheirBinsBoost) {
    struct Case {
        int luma, frames;
        std::string line;
        std::size_t tail; // bytes of an incomplete frame after them
    };
    const Case cases[] = {
        {128, 100, "0.000000", 0}, {16, 100, "1.000000", 0},    {40, 100, "0.635744", 1000},
        {50, 1, "0.307024", 0},    {30, 49, "0.984522", 32639},
    };
    for (const auto& c : cases) {
        const TableRun t = table_for(constant_frames(c.luma, c.frames) + Bytes(c.tail, '\x80'), dir);
        EXPECT_EQ(t.run.status, 0) << c.luma;
        EXPECT_EQ(t.run.err, "nuvanta: " + std::to_string(c.frames) + " frames, 1 shots\n") << c.luma;
        EXPECT_EQ(t.table, repeated_lines(c.line, c.frames)) << c.luma;
    }
}

TEST_F(Nuvanta, ShotCuts) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> list;
        std::vector<std::string> extra;
        long shots;
    };
    const Case cases[] = {
        {"four 3-second scenes", {{60, 72}, {180, 72}, {60, 72}, {180, 72}}, {}, 4},
        {"flash of 11 frames is under half a second", {{60, 48}, {180, 11}, {60, 48}}, {}, 2},
        {"flash of 12 frames is half a second", {{60, 48}, {180, 12}, {60, 48}}, {}, 3},
        {"at 25 fps 12 frames are too short", {{60, 48}, {180, 12}, {60, 48}}, {"-fps", "25"}, 2},
        {"at 25 fps 13 frames are enough", {{60, 48}, {180, 13}, {60, 48}}, {"-fps", "25"}, 3},
        {"histogram change alone", {{60, 72}, {64, 72}}, {}, 2},
        {"black into bright", {{16, 72}, {180, 72}}, {}, 2},
    };
    for (const auto& c : cases) {
        const Bytes input = scenes(c.list);
        const TableRun t = table_for(input, dir, c.extra);
        const long frames = static_cast<long>(input.size() / frame_bytes);
        EXPECT_EQ(t.run.status, 0) << c.what;
        EXPECT_EQ(t.run.err, "nuvanta: " + std::to_string(frames) + " frames, " + std::to_string(c.shots) + " shots\n")
            << c.what;
        EXPECT_EQ(values_of(t.table).size(), static_cast<std::size_t>(frames)) << c.what;
    }
}

// A dark stretch between two bright scenes takes its key from its lit
// neighbours, so it is not brightened; a whole dark movie is.
TEST_F(Nuvanta, DarkStretchBetweenBrightScenesIsNotBrightened) {
    const TableRun t = table_for(scenes({{180, 72}, {16, 72}, {180, 72}}), dir);
    ASSERT_EQ(t.run.status, 0);
    EXPECT_EQ(t.table, repeated_lines("0.000000", 216));
}

// One 10-second shot whose brightness drifts: the boost follows it, stays
// in [0, 1] and moves by at most 0.15 per second.
TEST_F(Nuvanta, DriftingLongShotIsSlopeLimited) {
    Bytes input;
    const int frames = 240;
    for (int f = 0; f < frames; ++f) {
        const int base = 4 + (f * 48) / frames;
        input += drawn_frame([&](int x, int) { return base + (x % 80) / 2; });
    }
    const TableRun t = table_for(input, dir, {"-fps", "24"});
    ASSERT_EQ(t.run.status, 0);
    EXPECT_EQ(t.run.err, "nuvanta: 240 frames, 1 shots\n");
    const std::vector<double> v = values_of(t.table);
    ASSERT_EQ(v.size(), 240u);
    const double step = 0.15 / 24 + 1e-6; // the table rounds to six decimals
    for (std::size_t k = 1; k < v.size(); ++k) {
        EXPECT_LE(std::fabs(v[k] - v[k - 1]), step) << k;
    }
    for (double x : v) {
        EXPECT_GE(x, 0.0);
        EXPECT_LE(x, 1.0);
    }
    EXPECT_GT(v.front() - v.back(), 0.3) << "the dark start is brightened more than the bright end";
}

// ffmpeg writes its frames in pieces smaller than a frame; reads that come
// back short must not end the stream.
TEST_F(Nuvanta, ShortPipeReadsGiveTheFileTable) {
    const Bytes input = scenes({{60, 100}, {16, 50}, {180, 50}, {40, 100}}) + Bytes(500, '\x20');
    const TableRun from_file = table_for(input, dir);
    ASSERT_EQ(from_file.run.status, 0);
    ASSERT_EQ(values_of(from_file.table).size(), 300u);

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const std::string err_path = dir.file("pipe-err.txt");
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawn({tool, "-o", dir.file("piped.txt")}, fds[0], -1, err);
    close(fds[0]);
    close(err);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(feed(fds[1], input, 1000, 8));
    close(fds[1]);
    const Exit e = wait_for(pid, hang_seconds);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(read_file(err_path), "nuvanta: 300 frames, 4 shots\n");
    EXPECT_EQ(read_file(dir.file("piped.txt")), from_file.table);
}

// The real producer: ffmpeg's grey rendition through a pipe, one line per frame.
TEST_F(Nuvanta, FfmpegPipeline) {
    const std::string raw = dir.file("g.raw");
    const std::string table = dir.file("pipeline.txt");
    const std::string cmd
        = "set -o pipefail; ffmpeg -v error -nostdin -f lavfi -i testsrc2=s=1920x1080:r=24000/1001:d=20 "
          "-vf scale=240:136:in_range=tv:out_range=tv,format=gray -f rawvideo - | tee '"
          + raw + "' | '" + tool + "' -o '" + table + "' 2>'" + dir.file("err.txt") + "'";
    const Outcome r = run({"bash", "-c", cmd}, dir, hang_seconds);
    ASSERT_EQ(r.status, 0) << read_file(dir.file("err.txt"));
    const std::size_t bytes = std::filesystem::file_size(raw);
    ASSERT_GT(bytes, 0u);
    const std::size_t frames = bytes / frame_bytes;
    EXPECT_EQ(frames, 480u);
    const std::vector<std::string> lines = lines_of(read_file(table));
    ASSERT_EQ(lines.size(), frames + 1);
    EXPECT_EQ(lines.back(), "end");
    for (double v : values_of(read_file(table))) {
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
    }
    const TableRun from_file = table_for(read_file(raw), dir);
    EXPECT_EQ(from_file.table, read_file(table));
}

// The table is written while the input is still open.
TEST_F(Nuvanta, LinesAppearBeforeEndOfInput) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const std::string table = dir.file("stream.txt");
    const pid_t pid = spawn({tool, "-o", table}, fds[0], -1, -1);
    close(fds[0]);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(feed(fds[1], alternating_shots(), 65536, 0));
    std::size_t before = 0;
    const auto deadline = std::chrono::steady_clock::now() + veltrine::test::patience;
    while ((before = line_count(table)) < 900 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(before, 900u);
    EXPECT_LT(before, 1440u);
    close(fds[1]);
    EXPECT_EQ(wait_for(pid, hang_seconds).status, 0);
    const std::vector<std::string> lines = lines_of(read_file(table));
    ASSERT_EQ(lines.size(), 1441u);
    EXPECT_EQ(lines.back(), "end");
}

TEST_F(Nuvanta, ReadErrorFails) {
    write_file(dir.file("t.txt"), "");
    const Outcome r = run({tool, "-o", dir.file("t.txt")}, dir, run_limit, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nuvanta: Is a directory\n");
    EXPECT_EQ(read_file(dir.file("t.txt")).find("end"), std::string::npos);
}

// A full disk fails the run at the first flush that cannot store the table,
// while the input is still open.
TEST_F(Nuvanta, FullDiskFailsWhileReading) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const std::string err_path = dir.file("full-err.txt");
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawn({tool, "-o", "/dev/full"}, fds[0], -1, err);
    close(fds[0]);
    close(err);
    ASSERT_GT(pid, 0);
    feed(fds[1], alternating_shots(), 65536, 0); // may stop early: the reader fails
    const Exit e = wait_for(pid, hang_seconds);
    close(fds[1]);
    EXPECT_FALSE(e.timed_out) << "still running with its input open";
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(read_file(err_path), "nuvanta: No space left on device\n");
}

} // namespace
