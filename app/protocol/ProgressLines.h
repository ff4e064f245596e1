#pragma once

// What the conversion program prints for the application to follow, line
// by line on its merged output. Numbers are written in the C locale and read
// strictly (NumberText.h: readInteger for whole numbers, readDecimal for
// fractions); a field that does not read is ignored.
namespace veltrine::protocol::keyword {

// "STEPS <count>": how many steps the run announces.
inline constexpr char steps[] = "STEPS";
// "STEP <number> <name…>": a step begins.
inline constexpr char step[] = "STEP";
// "FINISH_STEP <number> <name…> - <expected bytes>": the finishing pass.
inline constexpr char finishStep[] = "FINISH_STEP";
// "FINISH_PROGRESS [<microseconds>]": how far the finishing pass is.
inline constexpr char finishProgress[] = "FINISH_PROGRESS";
// "FINISHING …": the finishing pass begins.
inline constexpr char finishing[] = "FINISHING";
// "FINISH_BYTES <bytes>": bytes written by the finishing pass so far.
inline constexpr char finishBytes[] = "FINISH_BYTES";
// What every finishing line begins with.
inline constexpr char finish[] = "FINISH";
// The MV-HEVC encoder starts its second pass over the frames.
inline constexpr char spatialStart[] = "SPATIAL_CONVERSION_START";
// ffmpeg-style statistics: "frame=<integer>", "fps=<decimal>", "speed=<decimal>x".
inline constexpr char frame[] = "frame=";
inline constexpr char fps[] = "fps=";
inline constexpr char speed[] = "speed=";
// Anywhere in the output: the disk is full.
inline constexpr char noSpace[] = "No space left on device";

} // namespace veltrine::protocol::keyword
