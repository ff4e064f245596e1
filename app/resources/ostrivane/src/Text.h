#pragma once

// Text on the pipe to the application: UTF-8 only, protocol lines in exact C
// locale formats, children's messages relayed so they can never be taken for
// protocol lines, and the readers of ffmpeg's -progress output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivane {

// Replaces every invalid UTF-8 sequence with U+FFFD. An incomplete sequence
// at the end of a chunk is held back for the next one.
class Utf8Sanitizer {
public:
    std::string feed(std::string_view bytes);
    std::string finish(); // what was held back, replaced

private:
    std::string held_;
};

std::string sanitizeUtf8(std::string_view bytes);

// Splits a byte stream into lines at LF and CR; a line longer than `maxLine`
// is cut. Lines come without their terminator; empty lines are dropped.
class LineSplitter {
public:
    explicit LineSplitter(size_t maxLine = 4000) : max_(maxLine) {}
    std::vector<std::string> feed(std::string_view bytes);
    std::optional<std::string> finish();

private:
    size_t max_;
    std::string partial_;
};

// A child's message line made safe to relay: valid UTF-8, no control or
// line-separating characters, prefixed with the child's role, and with the
// progress field names (frame=, fps=, speed=) and the spatial start keyword
// broken up, so that only this program's own lines drive the progress bar.
std::string relayLine(std::string_view role, std::string_view line);

// The same cleaning without the prefix, for this program's own messages
// (which may quote file names).
std::string safeLine(std::string_view line);

// Protocol lines, without the line feed.
std::string stepsLine(int count);
std::string stepLine(int number, std::string_view name);
std::string finishingLine(int passes, double durationSeconds);
std::string finishStepLine(int number, std::string_view name, long long expectedBytes);
std::string finishProgressLine(std::optional<long long> microseconds);
std::string finishBytesLine(long long bytes);
std::string spatialStartLine();
std::string frameLine(long long frame, std::optional<double> fps, std::optional<double> speed);

// Decimal text with a fixed number of decimals, C locale.
std::string fixed(double value, int decimals);

// One block of ffmpeg's -progress output (it ends with a "progress=" line).
struct ProgressBlock {
    std::optional<long long> frame;
    std::optional<double> fps;
    std::optional<long long> outTimeUs;
    std::optional<long long> totalSize;
    std::optional<double> speed;
    bool end = false; // "progress=end"
};

class ProgressParser {
public:
    std::vector<ProgressBlock> feed(std::string_view bytes);

private:
    LineSplitter lines_;
    ProgressBlock current_;
};

// "frame=12" (lumivex's progress line) to 12.
std::optional<long long> readFrameLine(std::string_view line);

// One line of the boost table: a value from 0 to 1, or "end".
struct BoostLine {
    bool end = false;
    std::optional<float> value;
};
BoostLine readBoostLine(std::string_view line);

} // namespace ostrivane
