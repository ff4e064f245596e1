#pragma once

// The conversion's settings as the application passes them: 20 positional
// arguments and the FORCED_SUBTITLES variable, read strictly into typed values.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrivane {

enum class Layout {
    Spatial,
    SideBySide,
    HalfSideBySide,
    FullTopAndBottom,
    HalfTopAndBottom,
    TvHalfSideBySide,
    TvHalfTopAndBottom,
};

enum class Container { Mp4, Mkv, Mov };

// A choice of tracks: every one, none, or a list of numbers.
struct TrackChoice {
    enum class Kind { All, Main, None, List } kind = Kind::None;
    std::vector<int> numbers; // ascending, without repeats; only for List
};

struct Settings {
    std::string input;  // absolute
    std::string output; // absolute
    Container container = Container::Mp4;
    std::string encoder; // libx265 | libx265-10bit | libx264
    int crf = 23;
    std::string preset;
    int loudness = -999; // -999: no normalisation
    int loudnessRange = 0;
    double truePeak = 0.0;
    TrackChoice audio;            // numbers are absolute stream indices
    bool baseViewIsRight = false; // stereo mode "block_rl"
    Layout layout = Layout::SideBySide;
    std::optional<int> burnIn; // subtitle position
    bool boostDarkScenes = false;
    bool copyAudio = false;
    std::optional<std::int64_t> writerPid; // the growing input's writer
    std::optional<std::int64_t> titleSeconds;
    bool subtitlesInDepth = false;
    std::string copy2d;   // absolute path, or empty
    TrackChoice embed;    // numbers are subtitle positions
    std::set<int> forced; // subtitle positions

    bool normalizeAudio() const { return !copyAudio && loudness != -999; }
    bool growing() const { return writerPid.has_value(); }
};

struct SettingsResult {
    std::optional<Settings> settings;
    std::string error; // one sentence, without the "ERROR: " prefix
};

// Reads argv[1..] (exactly argument::count texts, at the positions of
// ScriptArguments.h) and the FORCED_SUBTITLES value.
// Relative paths are taken relative to `workingDirectory`.
SettingsResult parseSettings(const std::vector<std::string>& args,
                             const std::string& forcedSubtitles,
                             const std::string& workingDirectory);

bool isHalfLayout(Layout layout);
bool isTopAndBottom(Layout layout);
const char* layoutName(Layout layout);

// The number of steps the application announced for this conversion:
// spatial 3; an mp4 (or mov) file 1, a growing title 2, 3 with a 2D copy;
// mkv 2, 3 when a subtitle track other than the burnt-in one is embedded,
// one more when such a track is PGS, and one (nothing embedded) or two
// more with a 2D copy. `subtitleCodecs` lists the input's subtitle tracks
// in stream order.
int expectedStepCount(const Settings& settings, const std::vector<std::string>& subtitleCodecs);

// Subtitle positions embedded in an mkv output: the embed choice without the
// burn-in track, limited to positions that exist.
std::vector<int> embeddedPositions(const Settings& settings, int subtitleCount);

} // namespace ostrivane
