#pragma once

// The conversion program's command line: 20 arguments, by position.
namespace veltrine::protocol::argument {

inline constexpr int inputPath = 0;
inline constexpr int outputPath = 1;
inline constexpr int encoder = 2;            // "libx265", "libx264", …
inline constexpr int crf = 3;                // integer
inline constexpr int preset = 4;             // "slow", "medium" or "fast"
inline constexpr int integratedLoudness = 5; // integer
inline constexpr int loudnessRange = 6;      // integer
inline constexpr int truePeak = 7;           // shortest decimal with a point ("-1.5", "0.0")
inline constexpr int audio = 8;           // "ALL", "MAIN", "NONE" or stream indices joined by ","
inline constexpr int stereoMode = 9;      // "block_lr", "block_rl", …
inline constexpr int layout = 10;         // the layout's raw value
inline constexpr int burnInSubtitle = 11; // position of the burn-in track, or "NONE"
inline constexpr int enhanceMids = 12;    // "LIGHT" or "NONE"
inline constexpr int audioCodec = 13;     // "copy" or "aac"
inline constexpr int unused = 14;         // always empty
inline constexpr int extractionProcessId
    = 15; // makemkvcon's process id while it writes the input; else empty
inline constexpr int titleSeconds = 16;      // the disc title's length then; else empty
inline constexpr int subtitlesInDepth = 17;  // "YES" or "NO"
inline constexpr int copyPath = 18;          // the 2D copy's path; empty for none
inline constexpr int embeddedSubtitles = 19; // "ALL", "NONE" or positions joined by ","
inline constexpr int count = 20;

// The variable that carries the positions of forced subtitle tracks.
inline constexpr char forcedSubtitlesVariable[] = "FORCED_SUBTITLES";

} // namespace veltrine::protocol::argument
