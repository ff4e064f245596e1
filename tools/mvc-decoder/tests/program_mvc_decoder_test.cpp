// mvc-decoder, the program: both views of every MVC fixture through its two outputs, as
// files and as FIFOs, and how it ends on damaged streams, readers that go away and SIGTERM.
#include "child_process.h"
#include "support/Oracle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct ViewsLine {
    std::string name;
    int width = 0, height = 0, frames = 0;
    std::string baseMd5, secondMd5;
    size_t frameBytes() const
    {
        return size_t(width) * height + 2 * size_t((width + 1) / 2) * ((height + 1) / 2);
    }
};

std::vector<ViewsLine> fixtures()
{
    std::vector<ViewsLine> lines;
    std::ifstream list(std::string(MVCDEC_FIXTURES) + "/views.md5");
    for (std::string text; std::getline(list, text);) {
        if (text.empty() || text[0] == '#')
            continue;
        std::istringstream in(text);
        ViewsLine l;
        in >> l.name >> l.width >> l.height >> l.frames >> l.baseMd5 >> l.secondMd5;
        lines.push_back(l);
    }
    return lines;
}

// The line of one fixture; empty when the list has none of that name.
ViewsLine fixtureNamed(const std::string& name)
{
    for (const ViewsLine& l : fixtures())
        if (l.name == name)
            return l;
    return {};
}

std::string fixturePath(const std::string& name)
{
    return std::string(MVCDEC_FIXTURES) + "/" + name;
}

std::string md5(const std::string& bytes)
{
    mvcdec_test::Frame f;
    f.data.assign(bytes.begin(), bytes.end());
    return mvcdec_test::md5Hex({f});
}

// Reads exactly `size` bytes unless the writer ends first.
size_t readFull(int fd, char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    return done;
}

// What a reader of the two FIFOs got.
struct Views {
    std::string first, second;
    bool inStep = true; // never a frame of one view more than one ahead of the other
};

// A reader like the conversion program's, but opening the second output first and blocking
// in open(): a frame of the first view, then the same frame of the second. After `frames`
// frames (-1: all) it calls `then` with both descriptors still open.
Views readInStep(const std::string& first, const std::string& second, size_t frameBytes, int frames,
                 const std::function<void(int, int)>& then)
{
    Views v;
    const int fd1 = ::open(second.c_str(), O_RDONLY | O_CLOEXEC);
    const int fd0 = ::open(first.c_str(), O_RDONLY | O_CLOEXEC);
    std::string frame(frameBytes, '\0');
    for (int i = 0; frames < 0 || i < frames; ++i) {
        const size_t a = readFull(fd0, frame.data(), frameBytes);
        v.first.append(frame.data(), a);
        const size_t b = readFull(fd1, frame.data(), frameBytes);
        v.second.append(frame.data(), b);
        if (a != frameBytes || b != frameBytes) {
            char rest[4096];
            ssize_t n;
            while ((n = ::read(fd0, rest, sizeof rest)) > 0)
                v.first.append(rest, size_t(n)), v.inStep = false;
            while ((n = ::read(fd1, rest, sizeof rest)) > 0)
                v.second.append(rest, size_t(n)), v.inStep = false;
            break;
        }
    }
    if (then)
        then(fd0, fd1);
    ::close(fd0);
    ::close(fd1);
    return v;
}

struct ProgramRun {
    tool_test::Exit exit;
    std::string err;
    Views views;
    double secondsAfterAction = 0; // from the reader's action (close, signal) to the exit
};

enum class Action { None, CloseSecond, Terminate };

// mvc-decoder with FIFOs; standard input from `input` (a file) or, when `heldInput` is not
// empty, from a pipe fed those bytes and then held open. The reader reads `frames` frames of
// each view, then acts.
ProgramRun runWithFifos(const tool_test::TempDir& dir, const std::string& input, size_t frameBytes,
                        std::vector<std::string> extra = {}, int frames = -1,
                        Action action = Action::None, const std::string& heldInput = {})
{
    const std::string first = dir.file("first.yuv"), second = dir.file("second.yuv");
    std::filesystem::remove(first);
    std::filesystem::remove(second);
    EXPECT_EQ(::mkfifo(first.c_str(), 0600), 0);
    EXPECT_EQ(::mkfifo(second.c_str(), 0600), 0);
    int in = -1, feed = -1;
    if (heldInput.empty()) {
        in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    } else {
        int p[2];
        EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
        in = p[0];
        feed = p[1];
        EXPECT_EQ(::write(feed, heldInput.data(), heldInput.size()), ssize_t(heldInput.size()));
    }
    const std::string errPath = dir.file("err");
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> argv = {MVCDEC_MVC_DECODER};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(first);
    argv.push_back(second);
    const pid_t pid = tool_test::spawn(argv, in, -1, err);
    ::close(in);
    ::close(err);
    ProgramRun r;
    std::chrono::steady_clock::time_point acted{};
    std::atomic<bool> readerDone{false};
    std::thread reader([&] {
        r.views = readInStep(first, second, frameBytes, frames, [&](int, int fd1) {
            if (action == Action::None)
                return;
            std::this_thread::sleep_for(200ms); // the decoder is now waiting on a full pipe
            acted = std::chrono::steady_clock::now();
            if (action == Action::CloseSecond) {
                const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                ::dup2(null, fd1); // closes the FIFO; the caller closes the number
                ::close(null);
            } else {
                ::kill(pid, SIGTERM);
            }
            r.exit = tool_test::wait_for(pid, tool_test::hang_seconds);
        });
        readerDone = true;
    });
    if (action == Action::None) {
        r.exit = tool_test::wait_for(pid, tool_test::hang_seconds);
        // A decoder that never opened a FIFO leaves the reader blocked in open(): a writer
        // that comes and goes releases it, and it then reads the end.
        while (!readerDone) {
            for (const std::string& f : {second, first}) {
                const int w = ::open(f.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (w >= 0)
                    ::close(w);
            }
            std::this_thread::sleep_for(10ms);
        }
        reader.join();
    } else {
        reader.join();
        r.secondsAfterAction
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - acted).count();
    }
    if (feed >= 0)
        ::close(feed);
    r.err = tool_test::read_file(errPath);
    return r;
}

// `environment`: assignments ("NAME=value") the program runs with besides the test's own.
ProgramRun runWithFiles(const tool_test::TempDir& dir, const std::string& input,
                        std::vector<std::string> extra = {},
                        const std::vector<std::string>& environment = {})
{
    const std::string first = dir.file("first.yuv"), second = dir.file("second.yuv");
    std::filesystem::remove(first);
    std::filesystem::remove(second);
    std::vector<std::string> argv;
    if (!environment.empty()) {
        argv.push_back("env");
        argv.insert(argv.end(), environment.begin(), environment.end());
    }
    argv.push_back(MVCDEC_MVC_DECODER);
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(first);
    argv.push_back(second);
    const tool_test::Outcome o = tool_test::run(argv, dir, tool_test::hang_seconds, input);
    ProgramRun r;
    r.exit = {o.status, o.timed_out};
    r.err = o.err;
    r.views.first = tool_test::read_file(first);
    r.views.second = tool_test::read_file(second);
    return r;
}

// The NAL units of an Annex B stream as [start code, end) byte ranges, with their types.
struct Unit {
    size_t begin, end;
    int type;
};

std::vector<Unit> units(const std::string& s)
{
    std::vector<Unit> list;
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            const size_t begin = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
            if (!list.empty())
                list.back().end = begin;
            list.push_back({begin, s.size(), s[i + 3] & 0x1f});
            i += 2;
        }
    }
    return list;
}

// The stream without the `index`-th (from the end when negative) NAL unit of `type`.
std::string withoutUnit(const std::string& s, int type, int index)
{
    std::vector<Unit> ofType;
    for (const Unit& u : units(s))
        if (u.type == type)
            ofType.push_back(u);
    const Unit& u = ofType.at(size_t(index >= 0 ? index : int(ofType.size()) + index));
    return s.substr(0, u.begin) + s.substr(u.end);
}

// A plain AVC stream (libx264), which has no second view; interlaced: one we refuse.
std::string avcStream(const tool_test::TempDir& dir, bool interlaced = false)
{
    const std::string path = dir.file("avc.264");
    tool_test::run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=320x240:rate=25", "-frames:v", "10", "-c:v", "libx264",
                    "-x264-params", interlaced ? "interlaced=1" : "interlaced=0", "-f", "h264",
                    "-y", path},
                   dir, tool_test::hang_seconds);
    return tool_test::read_file(path);
}

} // namespace

// Both views of every fixture, bit-exact against views.md5, to files and to FIFOs (opened by
// the reader in the opposite order and read in step), on one thread and on several.
TEST(MvcDecoderProgram, EveryFixtureGivesBothViewsExactly)
{
    const auto lines = fixtures();
    ASSERT_EQ(lines.size(), 8u);
    tool_test::TempDir dir;
    for (const ViewsLine& l : lines) {
        for (const char* threads : {"1", "4"}) {
            for (bool fifo : {false, true}) {
                SCOPED_TRACE(l.name + " threads " + threads + (fifo ? " FIFOs" : " files"));
                const std::vector<std::string> extra = {"--threads", threads};
                const ProgramRun r = fifo ? runWithFifos(dir, fixturePath(l.name), l.frameBytes(),
                                                         extra)
                                          : runWithFiles(dir, fixturePath(l.name), extra);
                EXPECT_EQ(r.exit.status, 0) << r.err;
                EXPECT_TRUE(r.views.inStep);
                EXPECT_EQ(r.views.first.size(), l.frameBytes() * size_t(l.frames));
                EXPECT_EQ(r.views.second.size(), l.frameBytes() * size_t(l.frames));
                EXPECT_EQ(md5(r.views.first), l.baseMd5);
                EXPECT_EQ(md5(r.views.second), l.secondMd5);
                EXPECT_NE(r.err.find("decoded " + std::to_string(l.frames)
                                     + " frame pairs, 0 concealed\n"),
                          std::string::npos)
                    << r.err;
            }
        }
    }
}

// The portable kernels alone, and SSE2 without the later sets, as machines without those
// features decode: every fixture still bit-exact (the tests of the stages compare each kernel
// set with the portable one; this runs the whole decoder on them).
TEST(MvcDecoderProgram, EveryFixtureGivesTheSameViewsWithTheFasterKernelsHeldBack)
{
    tool_test::TempDir dir;
    for (const char* features : {"none", "sse2"}) {
        for (const ViewsLine& l : fixtures()) {
            SCOPED_TRACE(l.name + " with MVCDEC_CPU_FEATURES=" + features);
            const ProgramRun r = runWithFiles(dir, fixturePath(l.name), {"--threads", "2"},
                                              {std::string("MVCDEC_CPU_FEATURES=") + features});
            EXPECT_EQ(r.exit.status, 0) << r.err;
            EXPECT_EQ(md5(r.views.first), l.baseMd5);
            EXPECT_EQ(md5(r.views.second), l.secondMd5);
        }
    }
}

// Damaged streams, readers that go away and stop signals: exit status, the ERROR line, the
// counts and the time to finish.
TEST(MvcDecoderProgram, FaultsEndAsDocumented)
{
    tool_test::TempDir dir;
    const ViewsLine ipp = fixtures().at(0);
    ASSERT_EQ(ipp.name, "mvc_cavlc_ipp.264");
    const std::string stream = tool_test::read_file(fixturePath(ipp.name));
    const size_t frame = ipp.frameBytes();
    enum class Mode { Files, Fifos, HeldPipe };
    struct Case {
        const char* name;
        std::string input;
        Mode mode;
        int readFrames;
        Action action;
        int status;       // exit status, 128 + signal
        const char* line; // expected on standard error
        int pairs;        // frames in each output; -1: not known in advance
        int concealedAt;  // the second-view frame filled from the one before; -1: none
        bool baseIntact;  // the base view equals the reference
    };
    const std::string cut = stream.substr(0, stream.size() * 6 / 10);
    const std::vector<Case> cases = {
        {"stream without MVC units (files)", avcStream(dir), Mode::Files, -1, Action::None, 1,
         "ERROR: The video has no MVC second view.\n", 0, -1, false},
        {"stream without MVC units (FIFOs)", avcStream(dir), Mode::Fifos, -1, Action::None, 1,
         "ERROR: The video has no MVC second view.\n", 0, -1, false},
        {"second-view slice removed from access unit 4", withoutUnit(stream, 20, 4), Mode::Fifos,
         -1, Action::None, 0, "decoded 10 frame pairs, 1 concealed\n", 10, 4, true},
        {"second-view slice removed from the last access unit", withoutUnit(stream, 20, -1),
         Mode::Files, -1, Action::None, 0, "decoded 10 frame pairs, 1 concealed\n", 10, 9, true},
        {"truncated stream", cut, Mode::Fifos, -1, Action::None, 0, "frame pairs, ", -1, -1, false},
        {"reader closes the second FIFO", stream, Mode::Fifos, 1, Action::CloseSecond, 1,
         "ERROR: The reader of ", -1, -1, false},
        {"SIGTERM while writing", stream, Mode::Fifos, 1, Action::Terminate, 128 + SIGTERM, "", -1,
         -1, false},
        {"SIGTERM while waiting for input", stream.substr(0, 64), Mode::HeldPipe, 0,
         Action::Terminate, 128 + SIGTERM, "", -1, -1, false},
    };
    const std::string input = dir.file("input.264");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tool_test::write_file(input, c.input);
        ProgramRun r;
        if (c.mode == Mode::Files)
            r = runWithFiles(dir, input);
        else
            r = runWithFifos(dir, input, frame, {}, c.readFrames, c.action,
                             c.mode == Mode::HeldPipe ? c.input : std::string());
        EXPECT_FALSE(r.exit.timed_out);
        EXPECT_EQ(r.exit.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        if (c.action != Action::None) {
            // Promptly; generous for a loaded machine.
            EXPECT_LT(r.secondsAfterAction, 10.0);
        }
        // The views stay in step and the summary counts exactly what was written.
        EXPECT_EQ(r.views.first.size(), r.views.second.size());
        EXPECT_EQ(r.views.first.size() % frame, 0u);
        const size_t written = r.views.first.size() / frame;
        if (c.pairs >= 0) {
            EXPECT_EQ(written, size_t(c.pairs));
        }
        if (c.status == 0) {
            EXPECT_NE(r.err.find("decoded " + std::to_string(written) + " frame pairs"),
                      std::string::npos)
                << r.err;
        }
        if (c.pairs == 0 && c.mode == Mode::Files) {
            EXPECT_FALSE(std::filesystem::exists(dir.file("first.yuv")));
            EXPECT_FALSE(std::filesystem::exists(dir.file("second.yuv")));
        }
        if (c.baseIntact) {
            EXPECT_EQ(md5(r.views.first), ipp.baseMd5);
        }
        if (c.concealedAt > 0 && written > size_t(c.concealedAt)) {
            const size_t at = size_t(c.concealedAt) * frame;
            EXPECT_EQ(r.views.second.compare(at, frame, r.views.second, at - frame, frame), 0);
        }
    }
}

// A stream refused part way (an interlaced sequence after an MVC one) fails, and keeps the
// pairs decoded before it, complete and the same on every thread count; they were dropped
// when the refusal came in the same read as their pictures.
TEST(MvcDecoderProgram, ARefusedSequenceKeepsThePairsDecodedBefore)
{
    tool_test::TempDir dir;
    const ViewsLine idr6 = fixtureNamed("mvc_cabac_idr6.264");
    ASSERT_EQ(idr6.frames, 18);
    const std::string clean = tool_test::read_file(fixturePath(idr6.name));
    const ProgramRun reference = runWithFiles(dir, fixturePath(idr6.name));
    ASSERT_EQ(md5(reference.views.first), idr6.baseMd5);
    ASSERT_EQ(md5(reference.views.second), idr6.secondMd5);
    const std::string input = dir.file("refused.264");
    tool_test::write_file(input, clean + avcStream(dir, true));
    // Its last IDR's six pictures are still held for output when the refusal comes.
    const size_t kept = 12 * idr6.frameBytes();
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string("threads ") + threads);
        const ProgramRun r = runWithFiles(dir, input, {"--threads", threads});
        EXPECT_EQ(r.exit.status, 1) << r.err;
        EXPECT_NE(r.err.find("ERROR: The video cannot be decoded: Interlaced video is not "
                             "supported.\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.views.first.size(), kept);
        EXPECT_EQ(r.views.second.size(), kept);
        EXPECT_TRUE(r.views.first == reference.views.first.substr(0, kept));
        EXPECT_TRUE(r.views.second == reference.views.second.substr(0, kept));
    }
}

// A unit no slice uses (an unused PPS announcing slice groups, a stray data partition) gets
// one error line and is skipped: mvc-decoder writes all pairs and ends well; h264-decode
// decodes every picture and, as for any damaged data, says so with status 1.
TEST(MvcDecoderProgram, UnitsNoSliceUsesAreReportedAndSkipped)
{
    tool_test::TempDir dir;
    const ViewsLine hd = fixtureNamed("mvc_1080p_jm.264");
    ASSERT_EQ(hd.frames, 24);
    const std::string clean = tool_test::read_file(fixturePath(hd.name));
    const size_t at = 476543; // before the prefix unit of access unit 12
    ASSERT_EQ(clean.substr(at, 5), std::string("\0\0\0\1\x6e", 5));
    const std::string input = dir.file("damaged.264");
    for (const std::string& unit :
         {std::string("\0\0\0\1\x68\x26\x50", 7), std::string("\0\0\0\1\x22\x88\x80", 7)}) {
        SCOPED_TRACE(unit[4] == 0x68 ? "unused PPS" : "stray data partition");
        tool_test::write_file(input, clean.substr(0, at) + unit + clean.substr(at));
        for (const char* threads : {"1", "3"}) {
            const ProgramRun r = runWithFiles(dir, input, {"--threads", threads});
            EXPECT_EQ(r.exit.status, 0) << r.err;
            EXPECT_EQ(md5(r.views.first), hd.baseMd5);
            EXPECT_EQ(md5(r.views.second), hd.secondMd5);
            size_t lines = 0;
            for (size_t p = r.err.find("mvc-decoder: "); p != std::string::npos;
                 p = r.err.find("mvc-decoder: ", p + 1))
                ++lines;
            EXPECT_EQ(lines, 1u) << r.err;
            EXPECT_NE(r.err.find("decoded 24 frame pairs, 0 concealed\n"), std::string::npos)
                << r.err;
        }
        const tool_test::Outcome h = tool_test::run({MVCDEC_H264_DECODE, dir.file("base.yuv")}, dir,
                                                    120, input);
        EXPECT_EQ(h.status, 1) << h.err;
        EXPECT_NE(h.err.find("h264-decode: ERROR: 1 errors in the stream; 0 of 24 pictures "
                             "concealed\n"),
                  std::string::npos)
            << h.err;
    }
}

TEST(MvcDecoderProgram, CommandLine)
{
    tool_test::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;
        const char* err;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "Usage: mvc-decoder [--threads N] <first-view.yuv> <second-view.yuv>", ""},
        {{"--version"}, 0, "mvc-decoder ", ""},
        {{}, 2, "", "Usage: mvc-decoder"},
        {{"only-one.yuv"}, 2, "", "Usage: mvc-decoder"},
        {{"a.yuv", "b.yuv", "c.yuv"}, 2, "", "Usage: mvc-decoder"},
        {{"--threads", "many", "a.yuv", "b.yuv"}, 2, "", "Usage: mvc-decoder"},
        {{"--frobnicate", "a.yuv", "b.yuv"}, 2, "", "Usage: mvc-decoder"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {MVCDEC_MVC_DECODER};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const tool_test::Outcome o = tool_test::run(argv, dir);
        EXPECT_EQ(o.status, c.status) << c.args.size();
        EXPECT_NE(o.out.find(c.out), std::string::npos) << o.out;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    }
    // Writing to /dev/null leaves the device a device.
    const tool_test::Outcome o = tool_test::run({MVCDEC_MVC_DECODER, "/dev/null", "/dev/null"}, dir,
                                                60, fixturePath("mvc_cavlc_ipp.264"));
    EXPECT_EQ(o.status, 0) << o.err;
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}
