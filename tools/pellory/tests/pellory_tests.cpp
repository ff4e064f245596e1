// pellory, run as the conversion program runs it: a file that a writer
// process grows, copied to a pipe with unsized cluster headers marked.
#include "child_process.h"
#include "mkv_clusters.h"
#include "pellory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

using namespace tool_test;

namespace {

const std::string tool = PELLORY_BIN;
const std::string usage = "usage: pellory <file> <offset> <pid>\n";
const std::string zero_header("\x1F\x43\xB6\x75\x10\x00\x00\x00", 8);
const std::string unknown_header("\x1F\x43\xB6\x75\x1F\xFF\xFF\xFF", 8);

// The reference: every zero-size cluster header replaced, left to right.
std::string replaced(std::string s, int* count = nullptr) {
    int n = 0;
    for (std::size_t at = s.find(zero_header); at != std::string::npos; at = s.find(zero_header, at + 8)) {
        s.replace(at, 8, unknown_header);
        ++n;
    }
    if (count) *count = n;
    return s;
}

std::string summary(int rewritten) {
    return rewritten ? "pellory: " + std::to_string(rewritten) + " unsized cluster headers marked unknown size\n" : "";
}

// ffprobe's packet counts per stream, reading the bytes from a pipe.
std::string packet_counts(const std::string& file, const TempDir& dir) {
    const Outcome r = run({"bash", "-c",
                           "cat '" + file
                               + "' | ffprobe -v error -count_packets -show_entries stream=nb_read_packets "
                                 "-of csv=p=0 -i -"},
                          dir, tool_test::hang_seconds);
    return r.out;
}

// A source Matroska file from ffmpeg and its three re-serialised forms.
struct Fixture {
    TempDir dir;
    std::string zero_path, real_path, unknown_path;
    mkv_test::Remuxed zero, real, unknown;
};

// One step of a writer process: bytes written at an offset, then a pause.
struct Step {
    std::size_t offset;
    std::string bytes;
    int pause_us;
};

// Forks a writer that opens `path`, waits until a byte arrives on the
// returned descriptor, carries out the steps and exits. It is not reaped
// here, so while the copy runs after its end it is a zombie.
pid_t fork_writer(const std::string& path, const std::vector<Step>& steps, int& go) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        const int fd = open(path.c_str(), O_WRONLY);
        char c;
        if (fd < 0 || read(fds[0], &c, 1) != 1) _exit(1);
        for (const Step& s : steps) {
            if (pwrite(fd, s.bytes.data(), s.bytes.size(), static_cast<off_t>(s.offset))
                != static_cast<ssize_t>(s.bytes.size())) {
                _exit(1);
            }
            if (s.pause_us > 0) usleep(static_cast<useconds_t>(s.pause_us));
        }
        _exit(0);
    }
    close(fds[0]);
    go = fds[1];
    return pid;
}

struct Follow {
    Exit pellory;
    int writer_status = -1;
    std::string out, err;
};

// Starts pellory on `path` while the writer carries out `steps`.
Follow follow_writer(const TempDir& dir, const std::string& path, const std::string& offset,
                     const std::vector<Step>& steps) {
    Follow f;
    int go = -1;
    const pid_t writer = fork_writer(path, steps, go);
    if (writer < 0) return f;
    const std::string out_path = dir.file("follow-out"), err_path = dir.file("follow-err");
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawn({tool, path, offset, std::to_string(writer)}, -1, out, err);
    close(out);
    close(err);
    if (write(go, "g", 1) != 1) ADD_FAILURE() << "writer did not start";
    close(go);
    f.pellory = wait_for(pid, hang_seconds);
    int ws = 0;
    waitpid(writer, &ws, 0);
    f.writer_status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    f.out = read_file(out_path);
    f.err = read_file(err_path);
    return f;
}

// Built on first use: only the tests that copy Matroska need ffmpeg.
const Fixture& mkv() {
    static std::unique_ptr<Fixture> made;
    if (made) return *made;
    made = std::make_unique<Fixture>();
    Fixture& f = *made;
    const std::string src = f.dir.file("src.mkv");
    const Outcome r = run({"ffmpeg",
                           "-v",
                           "error",
                           "-nostdin",
                           "-y",
                           "-f",
                           "lavfi",
                           "-i",
                           "testsrc=s=320x240:r=24:d=6",
                           "-f",
                           "lavfi",
                           "-i",
                           "sine=d=6",
                           "-c:v",
                           "mpeg4",
                           "-q:v",
                           "5",
                           "-c:a",
                           "pcm_s16le",
                           "-cluster_time_limit",
                           "500",
                           src},
                          f.dir, tool_test::hang_seconds);
    if (r.status != 0) throw std::runtime_error("ffmpeg could not write the fixture: " + r.err);
    const std::string bytes = read_file(src);
    f.zero = mkv_test::reserialise(bytes, mkv_test::ClusterSize::zero);
    f.real = mkv_test::reserialise(bytes, mkv_test::ClusterSize::real);
    f.unknown = mkv_test::reserialise(bytes, mkv_test::ClusterSize::unknown);
    f.zero_path = f.dir.file("zero.mkv");
    f.real_path = f.dir.file("real.mkv");
    f.unknown_path = f.dir.file("unknown.mkv");
    write_file(f.zero_path, f.zero.bytes);
    write_file(f.real_path, f.real.bytes);
    write_file(f.unknown_path, f.unknown.bytes);
    return f;
}

class Pellory : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(Pellory, UsageForArgumentCountsAndBadPids) {
    const std::string f = dir.file("f");
    write_file(f, "abc");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {f},
        {f, "0"},
        {f, "0", "1", "x"},
        {f, "0", "0"},
        {f, "0", "-1"},
        {f, "0", ""},
        {f, "0", "abc"},
        {f, "0", "12x"},
        {f, "0", "99999999999"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), args.begin(), args.end());
        const Outcome r = run(argv, dir);
        std::string shown;
        for (const auto& a : args) shown += "'" + a + "' ";
        EXPECT_FALSE(r.timed_out) << shown;
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.err, usage) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
}

TEST_F(Pellory, FileErrors) {
    const std::string dead = std::to_string(dead_pid());
    const std::string f = dir.file("f");
    write_file(f, "abcdefghij");
    struct Case {
        std::string file, offset, err;
    };
    const Case cases[] = {
        {dir.file("missing.mkv"), "0", "pellory: No such file or directory\n"},
        {f, "-5", "pellory: Invalid argument\n"},
        {dir.file(""), "0", "pellory: Is a directory\n"},
    };
    for (const auto& c : cases) {
        const Outcome r = run({tool, c.file, c.offset, dead}, dir);
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.err, c.err) << c.file;
    }
}

// Small files whose writer has gone: copied once, with the exact pattern
// marked and every near miss left alone.
TEST_F(Pellory, SmallFilesWithWriterGone) {
    const std::string dead = std::to_string(dead_pid());
    struct Case {
        const char* what;
        std::string in;
        int rewritten;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"fewer than 8 bytes", std::string("\x1F\x43\xB6\x75\x10\x00\x00", 7), 0},
        {"the pattern alone", zero_header, 1},
        {"back to back", zero_header + zero_header, 2},
        {"inside other bytes", "ab" + zero_header + "c" + zero_header + "de", 2},
        {"overlapping cluster IDs", std::string("\x1F\x43\xB6\x75", 4) + zero_header, 1},
        {"3-byte zero size", std::string("\x1F\x43\xB6\x75\x20\x00\x00xyz", 10), 0},
        {"4-byte size of 1", std::string("\x1F\x43\xB6\x75\x10\x00\x00\x01", 8), 0},
        {"8-byte zero size", std::string("\x1F\x43\xB6\x75\x01\x00\x00\x00\x00\x00\x00\x00", 12), 0},
        {"offset past the end", "", 0},
    };
    for (const auto& c : cases) {
        const std::string f = dir.file("small");
        write_file(f, c.in);
        const bool past_end = std::string(c.what) == "offset past the end";
        if (past_end) write_file(f, zero_header);
        const Outcome r = run({tool, f, past_end ? "100" : "0", dead}, dir);
        int count = 0;
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, replaced(c.in, &count)) << c.what;
        EXPECT_EQ(count, c.rewritten) << c.what;
        EXPECT_EQ(r.err, summary(c.rewritten)) << c.what;
    }
}

// Headers packed every 9 bytes: the reads of 1 MiB + 7 and then 1 MiB end at
// all nine positions of that period in turn, so one header is split at every
// possible byte between two reads.
TEST_F(Pellory, HeadersAcrossReadBoundaries) {
    const std::size_t reads = 10;
    const std::size_t size = pellory::buffer_size + reads * (pellory::buffer_size - pellory::held_bytes);
    std::string in;
    in.reserve(size + 9);
    int headers = 0;
    while (in.size() < size) {
        in += zero_header + "\x1F";
        ++headers;
    }
    const std::string f = dir.file("boundaries");
    write_file(f, in);
    const Outcome r = run({tool, f, "0", std::to_string(dead_pid())}, dir);
    int count = 0;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == replaced(in, &count)) << "copy differs from the reference";
    EXPECT_EQ(count, headers);
    EXPECT_EQ(r.err, summary(headers));
}

// The fixture's premise: ffprobe reads the real and unknown forms from a
// pipe, but finds no packet at all in the zero form.
TEST_F(Pellory, FixtureFormsAsFfprobeSeesThem) {
    EXPECT_EQ(mkv().zero.clusters.size(), 13u);
    EXPECT_EQ(packet_counts(mkv().real_path, dir), "144\n259\n");
    EXPECT_EQ(packet_counts(mkv().unknown_path, dir), "144\n259\n");
    EXPECT_NE(packet_counts(mkv().zero_path, dir), "144\n259\n");
}

TEST_F(Pellory, ZeroFormWithDeadWriter) {
    const Outcome r = run({tool, mkv().zero_path, "0", std::to_string(dead_pid())}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "pellory: 13 unsized cluster headers marked unknown size\n");
    EXPECT_TRUE(r.out == replaced(mkv().zero.bytes)) << "copy differs from the reference";
    EXPECT_TRUE(r.out == mkv().unknown.bytes);
    const std::string copy = dir.file("copy.mkv");
    write_file(copy, r.out);
    EXPECT_EQ(packet_counts(copy, dir), "144\n259\n");
}

// A writer appends the zero form in uneven pieces with 2 ms pauses; in "patch" mode it also
// fills in each cluster's size once the cluster is complete, as MakeMKV does.
TEST_F(Pellory, FollowsAGrowingFile) {
    const std::size_t pieces[] = {1, 3, 7, 8, 9, 4096, 65536, 100000};
    for (const bool patch : {false, true}) {
        const mkv_test::Remuxed& zero = mkv().zero;
        std::vector<Step> steps;
        std::size_t written = 0, turn = 0, patched = 0;
        while (written < zero.bytes.size()) {
            std::size_t end = std::min(zero.bytes.size(), written + pieces[turn++ % 8]);
            if (patch) {
                // A read may stop at the file's end inside a size field; if the
                // writer then patched the field, the copy would hold half of
                // each value. Keep piece ends out of the size fields' zeros.
                for (const auto& c : zero.clusters) {
                    if (end > c.header + 5 && end < c.header + 8) end = c.header + 8;
                }
            }
            // Now and then a pause longer than pellory's poll, so it catches up
            // with the file's end in the middle of the writing.
            steps.push_back({written, zero.bytes.substr(written, end - written), turn % 8 == 0 ? 210000 : 2000});
            written = end;
            while (patch && patched < zero.clusters.size()
                   && zero.clusters[patched].header + 8 + zero.clusters[patched].body_size <= written) {
                const auto& c = zero.clusters[patched++];
                steps.push_back({c.header + 4, mkv_test::real_size_field(c.body_size), 0});
            }
        }
        const std::string f = dir.file("growing.mkv");
        write_file(f, "");
        const Follow r = follow_writer(dir, f, "0", steps);
        const char* mode = patch ? "patch" : "plain";
        ASSERT_FALSE(r.pellory.timed_out) << mode;
        EXPECT_EQ(r.pellory.status, 0) << mode;
        EXPECT_EQ(r.writer_status, 0) << mode;
        ASSERT_EQ(r.out.size(), zero.bytes.size()) << mode;

        // Every cluster size is either real or marked unknown; nothing else changed.
        std::string expected = patch ? mkv().real.bytes : mkv().unknown.bytes;
        int unknown = 0;
        for (const auto& c : zero.clusters) {
            const std::string field = r.out.substr(c.header + 4, 4);
            if (field == "\x1F\xFF\xFF\xFF") {
                expected.replace(c.header + 4, 4, field);
                ++unknown;
            } else {
                EXPECT_EQ(field, mkv_test::real_size_field(c.body_size)) << mode << " cluster at " << c.header;
            }
        }
        EXPECT_TRUE(r.out == expected) << mode;
        if (!patch) {
            EXPECT_EQ(unknown, 13);
        }
        EXPECT_EQ(r.err, summary(unknown)) << mode;
        const std::string copy = dir.file("copy.mkv");
        write_file(copy, r.out);
        EXPECT_EQ(packet_counts(copy, dir), "144\n259\n") << mode;
    }
}

// Bytes that arrive after a pause longer than a poll: a header split across
// two writes, and a start offset that the file reaches only later.
TEST_F(Pellory, LaterWrites) {
    const std::string& zero = mkv().zero.bytes;
    const std::size_t split = mkv().zero.clusters[1].header + 3;
    std::string tail(900, 'b');
    tail += "xy" + zero_header + "z";
    struct Case {
        const char* what;
        std::string initial, rest, offset, expected;
        int rewritten;
    };
    const Case cases[] = {
        {"header split across writes", zero.substr(0, split), zero.substr(split), "0", replaced(zero), 13},
        {"offset past the end", std::string(100, 'a'), tail, "1000", replaced(tail.substr(900)), 1},
    };
    for (const auto& c : cases) {
        const std::string f = dir.file("later");
        write_file(f, c.initial);
        const Follow r = follow_writer(dir, f, c.offset,
                                       {{c.initial.size(), "", 350000}, {c.initial.size(), c.rest, 0}});
        ASSERT_FALSE(r.pellory.timed_out) << c.what;
        EXPECT_EQ(r.pellory.status, 0) << c.what;
        EXPECT_TRUE(r.out == c.expected) << c.what;
        EXPECT_EQ(r.err, summary(c.rewritten)) << c.what;
    }
}

TEST_F(Pellory, ZombieWriterCountsAsGone) {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // Wait until it really is a zombie.
    bool zombie = false;
    for (int i = 0; i < 500 && !zombie; ++i) {
        zombie = pellory::stat_says_ended(read_file("/proc/" + std::to_string(child) + "/stat"));
        if (!zombie) usleep(10000);
    }
    EXPECT_TRUE(zombie);
    EXPECT_EQ(kill(child, 0), 0) << "a zombie still answers the signal test";
    const Outcome r = run({tool, mkv().zero_path, "0", std::to_string(child)}, dir);
    int ws = 0;
    waitpid(child, &ws, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == mkv().unknown.bytes);
}

TEST_F(Pellory, ProcessStateAfterTheLastParenthesis) {
    struct Case {
        const char* line;
        bool ended;
    };
    const Case cases[] = {
        {"42 (writer) S 1 42 42 0", false},
        {"42 (writer) Z 1 42 42 0", true},
        {"42 (writer) X 1 42", true},
        {"42 (a) Z) S 1 42", false},
        {"42 (make mkv (x)) Z 1", true},
        {"42 (writer)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pellory::stat_says_ended(c.line), c.ended) << c.line;
}

// An offset beyond 2 GiB (MakeMKV files run to tens of gigabytes).
TEST_F(Pellory, SparseOffsetBeyondTwoGiB) {
    const std::string f = dir.file("sparse");
    const off_t start = 3LL * 1024 * 1024 * 1024;
    const int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, zero_header.data(), 8, start + 10), 8);
    close(fd);
    const Outcome r = run({tool, f, std::to_string(start), std::to_string(dead_pid())}, dir);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == std::string(10, '\0') + unknown_header);
    EXPECT_EQ(r.err, summary(1));
}

// When its reader goes away pellory ends by SIGPIPE, also when the parent
// ignored the signal (an ignored signal survives exec).
TEST_F(Pellory, EndsBySigpipe) {
    const std::string big = dir.file("big");
    write_file(big, std::string(8 << 20, 'm'));
    const std::string dead = std::to_string(dead_pid());
    for (const std::string trap : {"", "trap '' PIPE; "}) {
        const Outcome r = run(
            {"bash", "-c",
             trap + "'" + tool + "' '" + big + "' 0 " + dead + " | head -c 10 >/dev/null; echo ${PIPESTATUS[0]}"},
            dir);
        EXPECT_EQ(r.out, "141\n") << trap;
        EXPECT_EQ(r.err, "") << trap;
    }
}

} // namespace
