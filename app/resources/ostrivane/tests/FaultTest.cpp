// The program against children that misbehave (tests/fault-injector stands in
// for the MVC decoder, the encoder's ffmpeg or lumivex) and against damaged
// inputs, and stopped at random moments or killed: it never reports a short
// or damaged conversion as done, every run ends in bounded time, and no child
// outlives it.

#include "E2eSupport.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ostrivane::test;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

const char* const kInjector = OSTRIVANE_TEST_SOURCE "/fault-injector";

// Starts the injector as `name` (links would be resolved to its own name).
void writeStandIn(const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fprintf(f, "#!/bin/sh\nOSTRIVANE_ROLE=%s exec '%s' \"$@\"\n", name.c_str(), kInjector);
    std::fclose(f);
    ::chmod(path.c_str(), 0755);
}

// A folder of injectors under the names they stand in for.
std::string injectorFolder()
{
    static const std::string folder = [] {
        const std::string f = makeFolder("faults");
        for (const char* name : {"mvc-decoder", "ffmpeg"})
            writeStandIn(f, name);
        return f;
    }();
    return folder;
}

// Ostrivane copied beside an injector named lumivex, which it finds first.
std::string programWithFaultyLumivex()
{
    const std::string folder = makeFolder("prog");
    std::string ignored;
    EXPECT_EQ(runProgram({"cp", veltrine::test::binaryDir().toStdString() + "/Ostrivane",
                          folder + "/Ostrivane"},
                         ignored),
              0);
    writeStandIn(folder, "lumivex");
    return folder + "/Ostrivane";
}

const char* const kNoAudioMessage
    = "The stop came before any audio was encoded, so the kept file has no audio.";

std::string errorLine(const std::string& output)
{
    const size_t at = output.find("ERROR: ");
    return at == std::string::npos ? std::string() : output.substr(at, output.find('\n', at) - at);
}

// The program's own ERROR line: a child's relayed line begins with its role.
std::string ownErrorLine(const std::string& output)
{
    const std::string text = "\n" + output;
    const size_t at = text.rfind("\nERROR: ");
    return at == std::string::npos ? std::string()
                                   : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

// Runs the program and notes every process below it while it runs.
struct TrackedRun {
    RunResult run;
    std::vector<pid_t> children;
};

TrackedRun runTracked(const Arguments& args, RunOptions options)
{
    TrackedRun t;
    std::set<pid_t> seen;
    auto inner = options.watch;
    options.watch = [&](pid_t pid, const std::string& out) {
        for (pid_t c : descendants(pid))
            seen.insert(c);
        if (inner)
            inner(pid, out);
    };
    t.run = runOstrivane(args, options);
    t.children.assign(seen.begin(), seen.end());
    return t;
}

struct FaultCase {
    const char* name;
    const char* input; // a fixture
    const char* fault; // OSTRIVANE_FAULT
    const char* layout;
    const char* ext;
    const char* error;   // a part of the ERROR line; null: the run succeeds
    bool stalls = false; // the stall limit ends the run
};

// The stall limit of the cases that end by it: the decoder truly hangs (or
// its views stop pairing). Long enough that on a loaded machine the programs
// in front of the decoder have surely started and fed it, so the program
// named is the one that hangs, and that no program held back by the load
// looks hung before the fault.
constexpr int kHangSeconds = 20;
// The limit of every other case: no loaded machine holds a working pass up
// this long, so only a real hang would reach it, and the bound below tells
// such a run apart.
constexpr int kWorkingStallSeconds = 120;
// Every run ends well within this; a run that waited for the stall limit
// instead of seeing its fault does not.
constexpr double kRunBoundSeconds = 60;

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

} // namespace

class OstrivaneFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(OstrivaneFaults, EndsInBoundedTimeWithTheRightErrorAndNothingLeft)
{
    const FaultCase c = GetParam();
    const bool spatial = std::string(c.layout) == "spatial";
    if (spatial) {
        ASSERT_TRUE(toolPath("lumivex")) << "lumivex is not built beside Ostrivane";
    }
    const std::string folder = makeFolder("out");
    const std::string output = folder + "/Movie" + c.ext;
    RunOptions options;
    options.env["OSTRIVANE_FAULT"] = c.fault;
    options.env["OSTRIVANE_STALL_SECONDS"] = std::to_string(c.stalls ? kHangSeconds
                                                                     : kWorkingStallSeconds);
    options.env["VELTRINE_MVC_DECODER"] = injectorFolder() + "/mvc-decoder";
    if (std::string(c.fault) == "encoder-exits")
        options.env["PATH"] = injectorFolder() + ":/usr/bin:/bin";
    if (std::string(c.fault) == "lumivex-exits")
        options.program = programWithFaultyLumivex();
    const TrackedRun t = runTracked(
        Arguments(fixture(c.input), output).set(2, "libx264").set(10, c.layout), options);
    const RunResult& run = t.run;

    EXPECT_LT(run.seconds, kRunBoundSeconds) << run.output;
    EXPECT_TRUE(survivors(t.children, kChildEndSeconds).empty()) << "a child outlived the program";
    EXPECT_TRUE(folderEntries(run.workFolder).empty());
    if (!c.error) {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(errorLine(run.output), "");
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"Movie" + std::string(c.ext)});
        EXPECT_EQ(countFrames(output), 480);
        return;
    }
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(errorLine(run.output).find(c.error), std::string::npos) << run.output;
    if (std::string(c.fault) == "uneven") {
        EXPECT_NE(errorLine(run.output).find(" frames of the first view and "), std::string::npos)
            << run.output;
    }
    EXPECT_TRUE(folderEntries(folder).empty()) << run.output;
    // The application's parser never shows such a run as complete.
    EXPECT_LT(replayThroughParser(run.chunks, 480, spatial), 100);
}

INSTANTIATE_TEST_SUITE_P(
    Ostrivane, OstrivaneFaults,
    testing::Values(
        FaultCase{"DecoderEndsEarly", "long.mkv", "short", "sideBySide", ".mkv",
                  "ERROR: The MVC decoder delivered 100 of about 480 frames."},
        FaultCase{"DecoderEndsEarlySpatial", "long.mkv", "short", "spatial", ".mov",
                  "ERROR: The MVC decoder delivered 100 of about 480 frames."},
        // The writer of a view ends inside a frame: the part never counts as a frame.
        FaultCase{"DecoderEndsInsideAFrame", "long.mkv", "cut-frame", "sideBySide", ".mp4",
                  "ERROR: The MVC decoder's output ended inside a frame."},
        FaultCase{"DecoderEndsInsideAFrameSpatial", "long.mkv", "cut-frame", "spatial", ".mov",
                  "ERROR: The MVC decoder's output ended inside a frame."},
        // How many frames of each view arrive depends on timing; the line names both counts.
        FaultCase{"ViewsOfDifferentLengths", "long.mkv", "uneven", "halfSideBySide", ".mp4",
                  "ERROR: The MVC decoder delivered ", true},
        FaultCase{"DecoderOpensItsOutputsLate", "long.mkv", "late", "sideBySide", ".mkv", nullptr},
        FaultCase{"DecoderHangsBeforeOpening", "long.mkv", "hang-before", "sideBySide", ".mkv",
                  "ERROR: mvc-decoder (decoder) made no progress for 20 s", true},
        FaultCase{"DecoderHangsAfterOpening", "long.mkv", "hang-after", "sideBySide", ".mp4",
                  "ERROR: mvc-decoder (decoder) made no progress for 20 s", true},
        FaultCase{"DecoderHangsMidStream", "long.mkv", "hang-mid", "spatial", ".mov",
                  "ERROR: mvc-decoder (decoder) made no progress for 20 s", true},
        FaultCase{"EncoderEndsWithoutReading", "long.mkv", "encoder-exits", "sideBySide", ".mp4",
                  "ERROR: ffmpeg (encoder) stopped reading its video input"},
        FaultCase{"LumivexEndsWithoutReading", "long.mkv", "lumivex-exits", "spatial", ".mov",
                  "ERROR: lumivex (lumivex) stopped reading its video input"},
        FaultCase{"InputCutAt30Percent", "cut30.mkv", "", "sideBySide", ".mkv",
                  "ERROR: The input ended early: 5."},
        FaultCase{"InputCutAt99Percent", "cut99.mkv", "", "sideBySide", ".mp4",
                  "ERROR: The input ended early: 19."},
        FaultCase{"InputCutAt30PercentSpatial", "cut30.mkv", "", "spatial", ".mov",
                  "ERROR: The input ended early: 5."},
        FaultCase{"InputWithZeroedBytes", "zeroed.mkv", "", "sideBySide", ".mkv",
                  "ERROR: The input is damaged: "}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Keep-partial stops at random moments, from before the decoder has opened
// its outputs to the end of the encode.
TEST(OstrivaneStops, KeepPartialStopsAtRandomMomentsEndPromptly)
{
    std::mt19937 random(24);
    std::uniform_real_distribution<double> delay(0.0, 3.0);
    for (int round = 0; round < 20; ++round) {
        const bool mp4 = round % 3 != 1;
        const bool late = round % 4 == 3; // the decoder opens its outputs after 2 s
        const double wait = delay(random);
        SCOPED_TRACE("round " + std::to_string(round) + (mp4 ? " mp4" : " mkv")
                     + (late ? " late" : "") + " stop after " + std::to_string(wait) + " s");
        const std::string folder = makeFolder("out");
        const std::string output = folder + "/Partial" + (mp4 ? ".mp4" : ".mkv");
        RunOptions options;
        options.env["OSTRIVANE_FAULT"] = late ? "late" : "";
        options.env["VELTRINE_MVC_DECODER"] = injectorFolder() + "/mvc-decoder";
        std::mutex lock;
        pid_t target = 0;
        bool finished = false;
        Clock::time_point sentAt;
        bool sent = false;
        options.watch = [&](pid_t pid, const std::string&) {
            std::lock_guard<std::mutex> hold(lock);
            target = pid;
        };
        bool capped = false;
        std::thread stopper([&] {
            const auto start = Clock::now();
            for (;;) {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    if (finished)
                        return;
                    if (target > 0 && !sent && since(start) >= wait) {
                        ::kill(target, SIGUSR1);
                        sentAt = Clock::now();
                        sent = true;
                    }
                    if (target > 0 && since(start) > 2 * kStopEndSeconds) { // each run is capped
                        ::kill(target, SIGKILL);
                        capped = true;
                        return;
                    }
                }
                ::usleep(5000);
            }
        });
        // The stopper ends and is joined however the run ends, so that an
        // exception is reported as a failure instead of aborting the program.
        struct StopperEnd {
            std::mutex& lock;
            bool& finished;
            std::thread& stopper;
            ~StopperEnd()
            {
                {
                    std::lock_guard<std::mutex> hold(lock);
                    finished = true;
                }
                stopper.join();
            }
        };
        std::optional<TrackedRun> tracked;
        {
            const StopperEnd end{lock, finished, stopper};
            tracked = runTracked(Arguments(fixture("long.mkv"), output), options);
        }
        const TrackedRun& t = *tracked;
        const RunResult& run = t.run;
        ASSERT_FALSE(capped) << run.output;
        EXPECT_TRUE(survivors(t.children, kChildEndSeconds).empty())
            << "a child outlived the program";
        EXPECT_TRUE(folderEntries(run.workFolder).empty());
        if (sent) {
            EXPECT_LT(since(sentAt), kStopEndSeconds) << run.output;
        }
        if (run.exitCode == 0) {
            ASSERT_EQ(folderEntries(folder),
                      std::vector<std::string>{"Partial" + std::string(mp4 ? ".mp4" : ".mkv")});
            const Probe p = probe(output);
            EXPECT_EQ(p.of("video").size(), 1u);
            EXPECT_GT(countFrames(output), 0);
            // A one-pass MP4 stopped before its first audio packet keeps no
            // audio track, and says so; the Matroska steps add the audio after
            // the video, so it always has its track.
            const bool saysNoAudio = run.output.find(kNoAudioMessage) != std::string::npos;
            if (mp4 && saysNoAudio)
                EXPECT_TRUE(p.of("audio").empty()) << run.output;
            else
                EXPECT_EQ(p.of("audio").size(), 1u) << run.output;
            EXPECT_EQ(decodeErrors(output), "");
        } else {
            EXPECT_EQ(run.exitCode, 1) << run.output;
            EXPECT_NE(errorLine(run.output), "") << run.output;
            EXPECT_TRUE(folderEntries(folder).empty());
        }
    }
}

// The decoder writes the first view two frames ahead and then hangs: a
// keep-partial stop keeps the frame pairs both views have.
TEST(OstrivaneStops, SpatialKeepPartialStopTrimsTheViewsToTheSamePair)
{
    ASSERT_TRUE(toolPath("lumivex")) << "lumivex is not built beside Ostrivane";
    const std::string folder = makeFolder("out");
    const std::string output = folder + "/Spatial.mov";
    RunOptions options;
    options.env["OSTRIVANE_FAULT"] = "left-ahead";
    options.env["OSTRIVANE_STALL_SECONDS"] = "20";
    options.env["VELTRINE_MVC_DECODER"] = injectorFolder() + "/mvc-decoder";
    bool sent = false;
    Clock::time_point sentAt;
    options.watch = [&](pid_t pid, const std::string& out) {
        const size_t spatialPass = out.find("SPATIAL_CONVERSION_START");
        if (!sent && spatialPass != std::string::npos
            && out.find("\nframe=", spatialPass) != std::string::npos && lastFrame(out) >= 24) {
            sent = true;
            sentAt = Clock::now();
            ::kill(pid, SIGUSR1);
        }
    };
    const TrackedRun t = runTracked(Arguments(fixture("long.mkv"), output).set(10, "spatial"),
                                    options);
    ASSERT_TRUE(sent) << t.run.output;
    EXPECT_LT(since(sentAt), kStopEndSeconds);
    ASSERT_EQ(t.run.exitCode, 0) << t.run.output;
    EXPECT_TRUE(survivors(t.children, kChildEndSeconds).empty());
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"Spatial.mov"});
    EXPECT_EQ(countFrames(output), 48);
    EXPECT_EQ(decodeErrors(output), "");
    // The audio, started beside the frames, ends with the kept part too.
    const Probe kept = probe(output);
    ASSERT_EQ(kept.of("audio").size(), 1u);
    EXPECT_LT(kept.duration, 3.0);
}

bool runsProgram(pid_t pid, const std::string& name)
{
    for (pid_t child : descendants(pid)) {
        FILE* f = std::fopen(("/proc/" + std::to_string(child) + "/comm").c_str(), "r");
        if (!f)
            continue;
        char comm[64] = {};
        const bool read = std::fgets(comm, sizeof comm, f) != nullptr;
        std::fclose(f);
        if (read && std::string(comm) == name + "\n")
            return true;
    }
    return false;
}

// lumivex and the decoder start while the spatial scan (slowed down) still
// reads the input, and the eyes flow meanwhile: the encode comes out whole,
// and a stop or an end during the scan leaves nothing behind.
TEST(OstrivaneStops, SpatialEncodeStartedBesideTheScan)
{
    ASSERT_TRUE(toolPath("lumivex")) << "lumivex is not built beside Ostrivane";
    struct Case {
        const char* name;
        int signal; // sent during the scan, once lumivex runs; 0: none
    };
    for (const Case& c : {Case{"none", 0}, Case{"stop", SIGUSR1}, Case{"terminate", SIGTERM}}) {
        SCOPED_TRACE(c.name);
        const std::string folder = makeFolder("out");
        const std::string output = folder + "/Spatial.mov";
        RunOptions options;
        options.env["OSTRIVANE_FAULT"] = "scan-slow";
        // A run stopped or ended during the scan must not wait for it: the
        // scan of the 20-s input then takes 100 s, twice the bound of the
        // stop and more.
        if (c.signal)
            options.env["OSTRIVANE_SCAN_RATE"] = "0.2";
        options.env["PATH"] = injectorFolder() + ":/usr/bin:/bin";
        bool sent = false;
        bool encoderSeen = false;
        Clock::time_point sentAt;
        options.watch = [&](pid_t pid, const std::string& out) {
            if (sent || out.find("STEP 2 ") != std::string::npos
                || out.find("STEP 1 scan") == std::string::npos || !runsProgram(pid, "lumivex"))
                return;
            encoderSeen = true;
            if (c.signal) {
                sent = true;
                sentAt = Clock::now();
                ::kill(pid, c.signal);
            }
        };
        const TrackedRun t = runTracked(Arguments(fixture("long.mkv"), output).set(10, "spatial"),
                                        options);
        const RunResult& run = t.run;
        ASSERT_TRUE(encoderSeen) << run.output;
        EXPECT_TRUE(survivors(t.children, kChildEndSeconds).empty())
            << "a child outlived the program";
        EXPECT_TRUE(folderEntries(run.workFolder).empty());
        if (!c.signal) {
            ASSERT_EQ(run.exitCode, 0) << run.output;
            EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"Spatial.mov"});
            EXPECT_EQ(countFrames(output), 480);
            EXPECT_EQ(decodeErrors(output), "");
            EXPECT_EQ(replayThroughParser(run.chunks, 480, true), 100);
            continue;
        }
        EXPECT_LT(since(sentAt), kStopEndSeconds) << run.output;
        EXPECT_TRUE(folderEntries(folder).empty()) << run.output;
        if (c.signal == SIGTERM) {
            EXPECT_EQ(run.signal, SIGTERM) << run.output;
        } else {
            EXPECT_EQ(run.exitCode, 1) << run.output;
            EXPECT_EQ(errorLine(run.output), "ERROR: The conversion was stopped before its video "
                                             "was converted, so nothing can be kept.");
        }
    }
}

TEST(OstrivaneStops, NoChildOutlivesAKilledProgram)
{
    const std::string folder = makeFolder("out");
    RunOptions options;
    std::vector<pid_t> tree;
    Clock::time_point killedAt;
    options.watch = [&](pid_t pid, const std::string& out) {
        if (tree.empty() && lastFrame(out) >= 1) {
            tree = descendants(pid);
            killedAt = Clock::now();
            ::kill(pid, SIGKILL);
        }
    };
    const auto run = runOstrivane(
        Arguments(fixture("long.mkv"), folder + "/Killed.mp4").set(4, "veryslow"), options);
    ASSERT_FALSE(tree.empty()) << run.output;
    EXPECT_EQ(run.signal, SIGKILL);
    const std::vector<pid_t> left = survivors(tree,
                                              std::max(0.0, kChildEndSeconds - since(killedAt)));
    EXPECT_TRUE(left.empty()) << left.size() << " children still ran " << kChildEndSeconds
                              << " s after the program was killed";
}

// A frame-count tag that the track's duration contradicts (left by a cut, or
// absurd) gives way to the duration, with a note; frames short of both still
// fail the run.
TEST(OstrivaneFrameCount, AContradictedTagGivesWayToTheDuration)
{
    struct Case {
        const char* input;
        const char* fault;
        int frames;        // of the output; 0: the run fails
        const char* words; // the note, or a part of the ERROR line
    };
    const std::vector<Case> cases = {
        {"stale.mkv", "", 120,
         "The video track's frame-count tag says 480 frames, but its "
         "duration of 5.0 s holds about 120; the duration is trusted."},
        {"tag1.mkv", "", 480, "frame-count tag says 1 frames"},
        {"tagbig.mkv", "", 480, "frame-count tag says 4294967297 frames"},
        {"stale.mkv", "short", 0, "ERROR: The MVC decoder delivered 100 of about 120 frames."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.fault);
        const std::string folder = makeFolder("out");
        const std::string output = folder + "/Movie.mkv";
        RunOptions options;
        options.env["OSTRIVANE_FAULT"] = c.fault;
        options.env["VELTRINE_MVC_DECODER"] = injectorFolder() + "/mvc-decoder";
        const RunResult run = runOstrivane(Arguments(fixture(c.input), output).set(2, "libx264"),
                                           options);
        EXPECT_NE(run.output.find(c.words), std::string::npos) << run.output;
        if (c.frames == 0) {
            EXPECT_EQ(run.exitCode, 1) << run.output;
            EXPECT_TRUE(folderEntries(folder).empty()) << run.output;
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(countFrames(output), c.frames);
    }
}

namespace {

struct CauseCase {
    const char* name;
    const char* input; // a fixture, or an absolute path
    std::string output;
    const char* fault;
    bool realDecoder;
    std::vector<std::string> error; // parts of the ERROR line
};

std::ostream& operator<<(std::ostream& os, const CauseCase& c) { return os << c.name; }

} // namespace

// The ERROR line gives the first failing program's own reason and names the
// right program.
class OstrivaneErrorCauses : public testing::TestWithParam<CauseCase> {};

TEST_P(OstrivaneErrorCauses, NameTheProgramAndItsReason)
{
    const CauseCase c = GetParam();
    const std::string folder = makeFolder("out");
    RunOptions options;
    options.env["OSTRIVANE_FAULT"] = c.fault;
    options.env["PATH"] = injectorFolder() + ":/usr/bin:/bin";
    if (c.realDecoder) {
        ASSERT_TRUE(toolPath("mvc-decoder")) << "mvc-decoder is not built beside Ostrivane";
        options.env["VELTRINE_MVC_DECODER"] = *toolPath("mvc-decoder");
    }
    const std::string input = c.input[0] == '/' ? c.input : fixture(c.input);
    const TrackedRun t = runTracked(Arguments(input, folder + "/" + c.output).set(2, "libx264"),
                                    options);
    EXPECT_EQ(t.run.exitCode, 1) << t.run.output;
    for (const std::string& part : c.error)
        EXPECT_NE(ownErrorLine(t.run.output).find(part), std::string::npos) << part << "\n"
                                                                            << t.run.output;
    EXPECT_TRUE(folderEntries(folder).empty()) << t.run.output;
    EXPECT_TRUE(survivors(t.children, kChildEndSeconds).empty()) << "a child outlived the program";
}

INSTANTIATE_TEST_SUITE_P(
    Ostrivane, OstrivaneErrorCauses,
    testing::Values(
        CauseCase{"TitleWithoutASecondView",
                  "long.mkv",
                  "Movie.mkv",
                  "",
                  true,
                  {"ERROR: mvc-decoder (decoder) failed with exit status 1: The video has no MVC "
                   "second view."}},
        CauseCase{
            "FullDisk",
            "long.mkv",
            "Movie.mp4",
            "disk-full",
            false,
            {"ERROR: ffmpeg (encoder) failed with exit status 1: ", ": No space left on device."}},
        CauseCase{"NameTooLong",
                  "long.mkv",
                  std::string(246, 'n') + ".mkv",
                  "",
                  false,
                  {"ERROR: ffmpeg (encoder) failed with exit status 1: ", ": File name too long."}},
        CauseCase{"DemuxerWithoutOutput",
                  "long.mkv",
                  "Movie.mkv",
                  "demuxer-empty",
                  false,
                  {"ERROR: ffmpeg (demuxer) ended without passing on any video."}},
        CauseCase{"InputIsNoFile",
                  "/dev/null",
                  "Movie.mkv",
                  "",
                  false,
                  {"ERROR: The input is not a regular file: /dev/null"}}),
    [](const testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

namespace {

// Signals the program once its output shows `marker` and, after it, `then`
// (a progress line of the pass that the marker opens).
void signalAt(RunOptions& options, const char* marker, const char* then, int sig, bool& sent)
{
    options.watch = [=, &sent](pid_t pid, const std::string& out) {
        const size_t at = out.find(marker);
        if (!sent && at != std::string::npos && out.find(then, at) != std::string::npos) {
            sent = true;
            ::kill(pid, sig);
        }
    };
}

struct StopCase {
    const char* name;
    const char* layout;
    const char* ext;
    bool copy2d;
    const char* slowInput; // ffmpeg's first input that is read at 4x real time
    const char* marker;
    const char* then;
    int signal;
};

std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.name; }

} // namespace

// A discarding stop at any moment of any route leaves nothing: no file under
// the final name (a playable part would pass for the movie), no partial one.
class OstrivaneDiscardingStops : public testing::TestWithParam<StopCase> {};

TEST_P(OstrivaneDiscardingStops, LeaveNothingUnderTheFinalName)
{
    const StopCase c = GetParam();
    if (std::string(c.layout) == "spatial") {
        ASSERT_TRUE(toolPath("lumivex")) << "lumivex is not built beside Ostrivane";
    }
    const std::string folder = makeFolder("out");
    RunOptions options;
    options.env["OSTRIVANE_FAULT"] = "slow";
    options.env["OSTRIVANE_SLOW_INPUT"] = c.slowInput;
    options.env["PATH"] = injectorFolder() + ":/usr/bin:/bin";
    bool sent = false;
    signalAt(options, c.marker, c.then, c.signal, sent);
    Arguments args(fixture("long.mkv"), folder + "/Movie" + c.ext);
    args.set(10, c.layout);
    if (c.copy2d)
        args.set(18, folder + "/Movie 2D" + c.ext);
    const TrackedRun t = runTracked(args, options);
    ASSERT_TRUE(sent) << t.run.output;
    EXPECT_EQ(t.run.signal, c.signal) << t.run.output;
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{}) << t.run.output;
    EXPECT_TRUE(folderEntries(t.run.workFolder).empty());
    EXPECT_TRUE(survivors(t.children, kChildEndSeconds).empty()) << "a child outlived the program";
}

INSTANTIATE_TEST_SUITE_P(
    Ostrivane, OstrivaneDiscardingStops,
    testing::Values(StopCase{"Mp4InItsOnePass", "sideBySide", ".mp4", true, "file:*/long.mkv",
                             "STEP 1 ", "\nframe=", SIGTERM},
                    StopCase{"MatroskaVideo", "halfTopAndBottom", ".mkv", false, "file:*/long.mkv",
                             "STEP 1 ", "\nframe=", SIGINT},
                    StopCase{"MatroskaAudio", "sideBySide", ".mkv", false, "file:*.video_only.*",
                             "STEP 2 audio", "\nFINISH_PROGRESS", SIGTERM},
                    StopCase{"MatroskaTwoDCopy", "halfSideBySide", ".mkv", true,
                             "file:*2D*.video_only.*", "STEP 3 copy2d", "\nFINISH_PROGRESS", SIGINT},
                    StopCase{"SpatialEncode", "spatial", ".mov", false, "file:*/long.mkv",
                             "SPATIAL_CONVERSION_START", "\nframe=", SIGTERM},
                    StopCase{"SpatialTwoDCopy", "spatial", ".mov", true, "file:*2D*.video_only.*",
                             " copy2d ", "\nFINISH_PROGRESS", SIGTERM}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// The output folder turns read-only while the video is encoded: what cannot
// be removed any more is named on the console with its path.
TEST(OstrivaneReadOnlyFolder, LeftoversAreNamed)
{
    std::string ignored;
    if (runProgram({"unshare", "--map-root-user", "--mount", "true"}, ignored, Capture::Both) != 0)
        GTEST_SKIP() << "no mount namespaces here to make a folder read-only under a run";
    struct Case {
        const char* layout;
        const char* ext;
        bool copy2d;
        const char* trigger; // the folder turns read-only once such a file is there
    };
    const std::vector<Case> cases = {
        {"fullTopAndBottom", ".mkv", false, "*.video_only.mkv"},
        {"halfSideBySide", ".mkv", true, "*2D*.video_only.mkv"},
        {"spatial", ".mov", false, "*.temp.mov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const std::string folder = makeFolder("out");
        RunOptions options;
        options.env["OSTRIVANE_FAULT"] = "slow";
        options.env["OSTRIVANE_SLOW_INPUT"] = "file:*/long.mkv";
        options.env["PATH"] = injectorFolder() + ":/usr/bin:/bin";
        options.program = OSTRIVANE_TEST_SOURCE "/read-only-midway";
        Arguments args(fixture("long.mkv"), folder + "/Movie" + c.ext);
        args.set(10, c.layout);
        if (c.copy2d)
            args.set(18, folder + "/Movie 2D" + c.ext);
        // The wrapper runs the program with the original arguments after its own.
        args.a.insert(args.a.begin(), {folder, c.trigger,
                                       veltrine::test::binaryDir().toStdString() + "/Ostrivane"});
        const RunResult run = runOstrivane(args, options);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_NE(ownErrorLine(run.output).find("Read-only file system"), std::string::npos)
            << run.output;
        const std::vector<std::string> left = folderEntries(folder);
        EXPECT_FALSE(left.empty()) << "the folder never became read-only";
        for (const std::string& name : left)
            EXPECT_NE(run.output.find("Could not remove " + folder + "/" + name
                                      + ": Read-only file system."),
                      std::string::npos)
                << name << "\n"
                << run.output;
    }
}

// The one-pass encoder read the audio on to its end before it acted on the
// stop: the kept files' audio is cut at their video's end.
TEST(OstrivaneStops, KeptAudioEndsWithTheKeptVideo)
{
    const std::string folder = makeFolder("out");
    RunOptions options;
    options.env["OSTRIVANE_FAULT"] = "audio-runs-on";
    options.env["OSTRIVANE_SLOW_INPUT"] = "file:*/long.mkv";
    options.env["PATH"] = injectorFolder() + ":/usr/bin:/bin";
    bool sent = false;
    options.watch = [&](pid_t pid, const std::string& out) {
        if (!sent && lastFrame(out) >= 48) {
            sent = true;
            ::kill(pid, SIGUSR1);
        }
    };
    const RunResult run = runOstrivane(
        Arguments(fixture("long.mkv"), folder + "/Movie.mp4").set(18, folder + "/Movie 2D.mp4"),
        options);
    ASSERT_TRUE(sent) << run.output;
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"Movie 2D.mp4", "Movie.mp4"}));
    for (const char* name : {"Movie.mp4", "Movie 2D.mp4"}) {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name;
        std::string ends;
        ASSERT_EQ(runProgram({"ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_type,duration", "-of", "csv=p=0", "file:" + path},
                             ends),
                  0);
        double video = 0;
        double audio = 0;
        for (size_t at = 0; at < ends.size();) {
            const size_t end = ends.find('\n', at);
            const std::string line = ends.substr(at, end - at);
            const size_t comma = line.find(',');
            const double d = std::atof(line.c_str() + comma + 1);
            (line.rfind("video", 0) == 0 ? video : audio) = d;
            at = end == std::string::npos ? ends.size() : end + 1;
        }
        EXPECT_GT(video, 1.5) << ends;
        EXPECT_LT(video, 19.0) << ends;
        EXPECT_GT(audio, 0.0) << ends;
        EXPECT_LE(audio, video + 0.05) << ends;
        EXPECT_EQ(decodeErrors(path), "");
    }
}
