#pragma once

// Running the real Ostrivane on small fixtures and looking at what it made.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class QString;

namespace ostrivane::test {

std::string fixture(const std::string& name); // a file made by make_fixtures.sh
std::string makeFolder(const std::string& prefix);
std::vector<std::string> folderEntries(const std::string& folder);

// The folder holding a tool that is not built in this tree yet, for local runs
// (VELTRINE_TOOL_DIR), or the build's own folder.
std::optional<std::string> toolPath(const std::string& name);

struct RunOptions {
    std::string forced;                                    // FORCED_SUBTITLES
    std::map<std::string, std::optional<std::string>> env; // set (or unset with nullopt)
    std::string workFolder;                                // a fresh one when empty
    std::string program;                                   // the build's Ostrivane when empty
    // Called with each piece of output; may signal the program.
    std::function<void(pid_t pid, const std::string& output)> watch;
};

struct RunResult {
    int exitCode = -1; // -1 when ended by a signal
    int signal = 0;
    std::string output;
    std::vector<std::pair<double, std::string>> chunks; // each read of the pipe, with its time
    double seconds = 0;
    std::string workFolder;
};

// The 20 arguments, with sensible fast defaults; tests change positions.
struct Arguments {
    std::vector<std::string> a;
    Arguments(const std::string& input, const std::string& output);
    Arguments& set(int position, const std::string& value);
};

RunResult runOstrivane(const Arguments& args, const RunOptions& options = {});

// Runs a program to its end; returns its exit status and fills `output`
// with what it wrote on the chosen channels.
enum class Capture { Stdout, Stderr, Both };
int runProgram(const std::vector<std::string>& argv, std::string& output,
               Capture capture = Capture::Stdout);

// What ffprobe says on stderr while decoding every frame of every stream
// (empty for a file that is readable to its end).
std::string decodeErrors(const std::string& path);

// The shared fixtures folder (stereo_spatial.mp4 and its licence).
std::string sharedFixture(const std::string& name);

// ffprobe's JSON report of streams, format and chapters.
struct Probe {
    struct Stream {
        std::string type, codec, pixFmt, language;
        int width = 0, height = 0, channels = 0;
        bool forced = false;
    };
    std::vector<Stream> streams;
    double duration = 0;
    int chapters = 0;
    std::vector<const Stream*> of(const std::string& type) const;
};
Probe probe(const std::string& path);

// Frames ffprobe counts in the first video stream, by decoding them all.
int countFrames(const std::string& path);

// The luma plane (8 bits) of the frame shown at `seconds`.
struct Picture {
    int width = 0;
    int height = 0;
    std::string luma;
    double mean(int x, int y, int w, int h) const; // of a rectangle; -1 when outside
};
Picture pictureAt(const std::string& path, double seconds);

// Mean luma over every frame of the first video stream.
double meanLumaOfAllFrames(const std::string& path);

// Mean luma of a rectangle of the frame shown at `seconds`.
double meanLuma(const std::string& path, double seconds, int x, int y, int w, int h);

// Checks the progress lines of a successful run: STEPS equal to `steps`, the
// STEP lines in order, frame= only in the frame passes, FINISH lines only in
// finishing passes with figures that never go back, exact number formats,
// valid UTF-8, no ERROR. Returns the protocol lines.
std::vector<std::string> checkTranscript(const std::string& output, int steps);

// The number of the last "frame=N" line so far (0 when none).
long long lastFrame(const std::string& output);

// Feeds the output, chunk by chunk as it was read, through the
// application's output parser, set up as a run of a movie of `frames` frames
// starts; checks that the bar never goes back within a pass and returns the
// last percentage.
bool startsPass(const QString& chunk);
int replayThroughParser(const std::vector<std::pair<double, std::string>>& chunks, long long frames,
                        bool spatial);

// Every process below `pid`, found through /proc.
std::vector<pid_t> descendants(pid_t pid);

// Whether the process exists and is not a zombie.
bool processAlive(pid_t pid);

// Waits up to `seconds` until none of `pids` is alive; returns those left.
std::vector<pid_t> survivors(const std::vector<pid_t>& pids, double seconds);

// Bounds of the ends the tests wait for. On a loaded machine a process is
// held back for seconds at a time, so they are generous: they only have to
// tell an end that comes from one that would not (a hung stand-in sleeps for
// ten minutes; a stop that is not carried out lasts until the stall limit of
// a stop, which runOstrivane sets to 60 s).
constexpr double kChildEndSeconds = 10; // the children's, after the program's
constexpr double kStopEndSeconds = 45;  // the program's, after a stop or a signal

} // namespace ostrivane::test
