#pragma once

// The conversion as data: steps, their passes, the processes of each pass with
// their command lines, and how their file descriptors are joined. Built by a
// pure function from the settings and the probed input, run by the Runner.

#include "Media.h"
#include "Settings.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrivane {

// Programs the plan may start; an empty path means "not found".
struct Tools {
    std::string ffmpeg;
    std::string ffprobe;
    std::string decoder;
    std::string lumivex;
    std::string tessaly;
    std::string nuvanta;
    std::string pellory;
};

// What the runner does with a child's output that it reads itself.
enum class Port {
    Text,           // relayed to the console as messages
    FfmpegProgress, // ffmpeg's -progress blocks
    FrameLines,     // "frame=N" lines (lumivex); any other line is relayed
    BoostTable,     // the dark-scene boost table, one value a line
    OffsetMetadata, // the video's Annex B stream, for the depth table
};

// One pipe of a pass. The writer is a process's fd, or the runner's eye
// stream `eye` when `fromRole` is empty; the reader is a process's fd, or the
// runner's `port` when `toRole` is empty.
struct Pipe {
    std::string fromRole;
    int fromFd = 1;
    int eye = -1;
    std::string toRole;
    int toFd = 0;
    Port port = Port::Text;
};

struct Process {
    enum class Kind {
        Main,   // makes the pass's product; must succeed
        Feeder, // feeds a main process (pellory, demuxer, decoder); after a
                // stop it may end by a broken pipe
        Helper, // work only a complete run needs (the boost analysis); ended
                // on a stop
    };
    std::string role; // unique within a pass; prefixes its messages
    std::vector<std::string> argv;
    Kind kind = Kind::Main;
    bool interruptOnStop = false; // gets one SIGINT on a keep-partial stop
    int limitAt = -1;             // argv position for "-t <seconds>" after a stop
    std::string stdoutFile;       // cwd-relative file taking the child's stdout
    // Where "-depth <table> -plane N -start S" sits in argv; the runner
    // takes these six out when the depth table got no entry.
    int depthArgsAt = -1;
};

// Joins the tracks of `extra` to the movie in `video` without touching the
// video track (ffmpeg would drop the MV-HEVC boxes).
struct Merge {
    std::string video;
    std::string extra;
    std::string output;
};

struct Rename {
    std::string from;
    std::string to;
};

struct Pass {
    std::string name; // the finishing pass's name (FINISH_STEP)
    std::vector<Process> processes;
    std::vector<Pipe> pipes;
    std::vector<std::string> eyeFifos; // runner reads eye streams 0, 1 from these
    int eyeWidth = 0;
    int eyeHeight = 0;
    double eyeFps = 0;        // frames per second of the eye streams
    bool boost = false;       // brighten eye frames by the boost table
    std::string progressRole; // whose progress the pass reports
    std::string decoderRole;  // writes the eye streams
    std::string demuxerRole;  // reads the movie's video track for the decoder
    std::optional<Merge> merge;
    std::optional<Rename> rename;
    std::vector<std::string> expectedBytesOf; // sizes that add up to the pass's product
    std::vector<std::string> removeAfter;     // intermediates done with once the pass succeeded
    bool depthTable = false;                  // writes the depth table from its OffsetMetadata port
    // Reads nothing but the complete movie: may start while the step before
    // its own still makes the frames (its progress is told once its step comes).
    bool early = false;
};

// After a keep-partial stop of a pass that also encoded the audio, the kept
// file's audio may run on past its video (the encoder read it ahead): `pass`
// copies `file` into `cut` up to the video's end (its "-t" goes in at the
// process's limitAt), and `cut` then replaces `file`.
struct AudioCut {
    std::string file;
    std::string cut;
    Pass pass;
};

struct Step {
    enum class Kind {
        Frames,    // the first pass of a flat layout: encodes, prints frame=
        Scan,      // the first pass of spatial video: reads every frame
        Spatial,   // the MV-HEVC pass
        Finishing, // muxing passes, reported with FINISH lines
    };
    int number = 0;
    std::string name;
    Kind kind = Kind::Finishing;
    std::vector<Pass> passes;
    std::string partialVideo; // after a keep-partial stop here, later passes end at its duration
    std::vector<AudioCut> audioCuts;
};

// A subtitle track placed in depth: its number (position + 1) and the plane
// of the disc's offset metadata it follows.
struct DepthTrack {
    int number = 0;
    int plane = 0;
};

// The depth table the runner writes for tessaly, clocked in video frames.
struct DepthPlan {
    std::string file; // cwd-relative; empty: no table is made
    int rateCode = 0; // of the video's frame rate; 0: take the metadata's
    long long rateNum = 0;
    long long rateDen = 1;
    std::vector<DepthTrack> tracks; // checked against the planes the metadata has
};

struct Plan {
    std::vector<Step> steps;
    std::vector<std::string> outputs; // the products, in order
    // Where each product is written, until the run succeeds or a keep-partial
    // stop keeps it: no incomplete file ever carries the product's name.
    std::vector<std::string> partials;
    std::vector<std::string> intermediates; // removed at the end, whatever happened
    std::vector<std::string> scratch;       // cwd-relative scratch files and FIFOs
    std::vector<std::string> notes;         // said before the first step
    DepthPlan depth;
    double duration = 0.0; // the movie's length in seconds
    double frameRate = 0.0;
    // The frames the title holds; unknown at the start for a title MakeMKV
    // is still writing.
    std::optional<FrameExpectation> expected;
    int audioTracks = 0;     // audio tracks of the output
    std::string input;       // the movie
    long long writerPid = 0; // MakeMKV while it still writes the movie, else 0
};

struct PlanResult {
    std::optional<Plan> plan;
    std::string error; // without "ERROR: "
};

PlanResult makePlan(const Settings& settings, const MediaInfo& media, const Tools& tools);

// The name a product is written under until it is complete: its own name,
// then `kind`, then ".partial" (its own name cut short when the file system
// would refuse the whole), beside it, so that the application's stop
// watchdog sees it grow.
std::string partialName(const std::string& output, const std::string& kind = {});

// Eye frame size in bytes (I420).
inline long long eyeFrameBytes(int width, int height)
{
    return static_cast<long long>(width) * height + 2LL * (width / 2) * (height / 2);
}

} // namespace ostrivane
