/*
 * Turns raw bytes into text that fits the pipe to the application, and reads the small line
 * formats that child programs write. One UTF-8 checker serves both the chunked sanitizer and the
 * one-shot cleaning on which relayed messages build. The protocol lines come from plain string
 * builders that share std::to_chars formatters, so the locale has no influence. The progress
 * parser sends its bytes through a line splitter and gathers fields until a progress line closes
 * the block. Sanitizer and splitter keep an unfinished tail between calls, so chunks must arrive
 * in order and finish() comes last.
 */
#include "Text.h"

#include "NumberText.h"
#include "ProgressLines.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ostrivane {

namespace {

namespace keyword = veltrine::protocol::keyword;

const char* const kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence starting at `p`, 0 when invalid, -1 when
// it is cut short by the end of the data but could still become valid.
int sequenceLength(const unsigned char* p, size_t available)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    int len = 0;
    // Range of the second byte only; later bytes run from 80 to BF. Narrowing it for some lead
    // bytes shuts out overlong forms, surrogates and values above U+10FFFF.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0 and C1 could only start overlong forms of ASCII, so they end up as invalid, like a stray
    // continuation byte.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        // F4 90 and above would pass U+10FFFF, the last code point.
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    for (int i = 1; i < len; ++i) {
        // The bytes present are checked before the end is reported: E2 82 at the end gives -1, but
        // E2 41 gives 0 at once, since more data could not mend it.
        if (static_cast<size_t>(i) >= available)
            return -1;
        const unsigned char b = p[i];
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        if (b < min || b > max)
            return 0;
    }
    return len;
}

// Appends `bytes` to `out` as valid UTF-8; returns how many bytes at the end
// were left unread because they may be the start of a sequence.
size_t appendValid(std::string& out, std::string_view bytes, bool final)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        // The loop condition guarantees at least one byte here, which sequenceLength reads without
        // a check.
        const int len = sequenceLength(p + i, bytes.size() - i);
        if (len == -1) {
            // Nothing of the cut sequence has been written yet, so the caller can put these bytes,
            // three at most, before the next chunk.
            if (!final)
                return bytes.size() - i;
            // One mark stands for the whole cut tail, however many bytes it has.
            out += kReplacement;
            break;
        }
        if (len == 0) {
            out += kReplacement;
            // Only one byte is skipped, because the next may start a valid character: E2 41
            // becomes U+FFFD followed by "A".
            ++i;
            continue;
        }
        out.append(bytes.data() + i, static_cast<size_t>(len));
        i += static_cast<size_t>(len);
    }
    return 0;
}

template <typename T>
std::string integer(T value)
{
    // A 64-bit integer needs at most 20 characters with its sign, so the conversion cannot run out
    // of room.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of the text, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string Utf8Sanitizer::feed(std::string_view bytes)
{
    // The held bytes go first, so a character split between chunks is whole again: E2 82 yields
    // nothing, and AC in the next call completes the euro sign.
    std::string data = held_;
    data.append(bytes);
    std::string out;
    const size_t left = appendValid(out, data, false);
    held_ = data.substr(data.size() - left);
    return out;
}

std::string Utf8Sanitizer::finish()
{
    std::string out;
    appendValid(out, held_, true);
    held_.clear();
    return out;
}

std::string sanitizeUtf8(std::string_view bytes)
{
    std::string out;
    appendValid(out, bytes, true);
    return out;
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes)
{
    std::vector<std::string> lines;
    for (char c : bytes) {
        if (c == '\n' || c == '\r') {
            if (!partial_.empty())
                lines.push_back(std::move(partial_));
            // A moved-from string has no specified content, so it is emptied explicitly. For CR
            // LF, the LF then finds nothing to push.
            partial_.clear();
            continue;
        }
        partial_.push_back(c);
        // The limit counts bytes: with a limit of 5, "abcdefg" gives "abcde" now and "fg" at its
        // line end.
        if (partial_.size() >= max_) {
            lines.push_back(std::move(partial_));
            partial_.clear();
        }
    }
    return lines;
}

std::optional<std::string> LineSplitter::finish()
{
    if (partial_.empty())
        return std::nullopt;
    std::string line = std::move(partial_);
    partial_.clear();
    return line;
}

std::string relayLine(std::string_view role, std::string_view line)
{
    std::string safe = safeLine(line);
    // Tools that name themselves ("nuvanta: ...") need no second prefix; any
    // prefix keeps a line from starting with a protocol keyword.
    const size_t dash = role.find('-');
    // The part before the first dash is the program's name; without a dash, npos takes the whole
    // role.
    const std::string_view program = role.substr(0, dash);
    // The strict size test makes sure that there is a character after the name to compare with the
    // colon.
    if (safe.size() > program.size() && safe.compare(0, program.size(), program) == 0
        && safe[program.size()] == ':')
        return safe;
    std::string out(role);
    out += ": ";
    out += safe;
    return out;
}

std::string safeLine(std::string_view line)
{
    // Must come first: in valid UTF-8, C2 and E2 occur only as lead bytes, so the patterns below
    // match whole characters.
    std::string text = sanitizeUtf8(line);
    // Control characters (the application splits lines at VT and FF too) and
    // the Unicode line separators become blanks.
    std::string clean;
    clean.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            clean.push_back(c == '\t' ? '\t' : ' ');
        } else if (c == 0xC2 && i + 1 < text.size()
                   && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            // C2 85 is U+0085, the next-line control; its two bytes become one blank.
            clean.push_back(' ');
            ++i;
        } else if (c == 0xE2 && i + 2 < text.size()
                   && static_cast<unsigned char>(text[i + 1]) == 0x80
                   && (static_cast<unsigned char>(text[i + 2]) == 0xA8
                       || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // E2 80 A8 and E2 80 A9 are U+2028 and U+2029, the line and paragraph separators.
            clean.push_back(' ');
            i += 2;
        } else {
            clean.push_back(static_cast<char>(c));
        }
    }
    std::string out;
    for (size_t i = 0; i < clean.size();) {
        bool matched = false;
        for (std::string_view key :
             {std::string_view(keyword::frame), std::string_view(keyword::fps),
              std::string_view(keyword::speed)}) {
            // Tested at each position, not only at word starts. "frame=12" becomes "frame =12",
            // and "keyframe=3" becomes "keyframe =3".
            if (clean.compare(i, key.size(), key) == 0) {
                out.append(key.substr(0, key.size() - 1));
                out += " =";
                i += key.size();
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        // The keyword with its last underscore made a blank.
        static const std::string_view spatial = keyword::spatialStart;
        if (clean.compare(i, spatial.size(), spatial) == 0) {
            const size_t cut = spatial.rfind('_');
            out.append(spatial.substr(0, cut));
            out += ' ';
            out.append(spatial.substr(cut + 1));
            i += spatial.size();
            continue;
        }
        out.push_back(clean[i++]);
    }
    return out;
}

std::string fixed(double value, int decimals)
{
    // to_chars would write "nan" or "inf", which is no decimal number for a reader.
    if (!std::isfinite(value))
        value = 0;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    // A value such as 1e100 has more digits than the buffer holds; the buffer then has no usable
    // text.
    if (r.ec != std::errc())
        return "0";
    return std::string(buf, r.ptr);
}

std::string stepsLine(int count) { return std::string(keyword::steps) + " " + integer(count); }

std::string stepLine(int number, std::string_view name)
{
    return std::string(keyword::step) + " " + integer(number) + " " + std::string(name);
}

std::string finishingLine(int passes, double durationSeconds)
{
    // Three decimals, so 61.5 seconds is written as 61.500; a negative duration becomes 0.000.
    return std::string(keyword::finishing) + " " + integer(passes) + " "
           + fixed(std::max(0.0, durationSeconds), 3);
}

std::string finishStepLine(int number, std::string_view name, long long expectedBytes)
{
    return std::string(keyword::finishStep) + " " + integer(number) + " " + std::string(name)
           + " - " + integer(std::max(0LL, expectedBytes));
}

std::string finishProgressLine(std::optional<long long> microseconds)
{
    // Without a time the keyword stands alone, which keeps "unknown" apart from a time of 0.
    if (!microseconds)
        return keyword::finishProgress;
    return std::string(keyword::finishProgress) + " " + integer(*microseconds);
}

std::string finishBytesLine(long long bytes)
{
    return std::string(keyword::finishBytes) + " " + integer(bytes);
}

std::string spatialStartLine() { return keyword::spatialStart; }

std::string frameLine(long long frame, std::optional<double> fps, std::optional<double> speed)
{
    // The field names carry their own "=", so no blank follows them: 12, 23.976 and 1.5 give
    // "frame=12 fps=23.98 speed=1.500x".
    std::string line = keyword::frame + integer(frame);
    // A rate that is zero, negative or not finite is left out, not sent as 0.
    if (fps && std::isfinite(*fps) && *fps > 0)
        line += " " + std::string(keyword::fps) + fixed(*fps, 2);
    if (speed && std::isfinite(*speed) && *speed > 0)
        line += " " + std::string(keyword::speed) + fixed(*speed, 3) + "x";
    return line;
}

std::vector<ProgressBlock> ProgressParser::feed(std::string_view bytes)
{
    std::vector<ProgressBlock> blocks;
    for (const std::string& line : lines_.feed(bytes)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Both views point into `line` and end with this pass of the loop, so only converted
        // numbers may be kept.
        const std::string_view key(line.data(), eq);
        const std::string_view value(line.data() + eq + 1, line.size() - eq - 1);
        auto whole = [&]() -> std::optional<long long> {
            const auto v = veltrine::readInteger(value);
            if (!v)
                return std::nullopt;
            return static_cast<long long>(*v);
        };
        if (key == "frame") {
            current_.frame = whole();
        } else if (key == "fps") {
            current_.fps = veltrine::readDecimal(value);
        } else if (key == "out_time_us") {
            current_.outTimeUs = whole();
        } else if (key == "total_size") {
            current_.totalSize = whole();
        } else if (key == "speed") {
            // "1.23x", "4.17e+04x" or "N/A"
            std::string_view v = value;
            while (!v.empty() && v.front() == ' ')
                v.remove_prefix(1);
            // Without the closing "x" the speed counts as unknown, and a value from an earlier
            // line of the block is dropped.
            if (!v.empty() && v.back() == 'x')
                current_.speed = veltrine::readDecimal(v.substr(0, v.size() - 1));
            else
                current_.speed.reset();
        } else if (key == "progress") {
            current_.end = value == "end";
            // Any progress line closes a block, not only the end one. Starting afresh keeps a
            // field missing from the next block from showing this block's value.
            blocks.push_back(current_);
            current_ = ProgressBlock();
        }
    }
    return blocks;
}

std::optional<long long> readFrameLine(std::string_view line)
{
    const std::string_view key = keyword::frame;
    if (!startsWith(line, key))
        return std::nullopt;
    const auto v = veltrine::readInteger(line.substr(key.size()));
    if (!v || *v < 0)
        return std::nullopt;
    return static_cast<long long>(*v);
}

BoostLine readBoostLine(std::string_view line)
{
    BoostLine result;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    if (line == "end") {
        result.end = true;
        return result;
    }
    // A line that is neither a number nor "end" leaves both fields unset, so the caller can tell
    // it from 0. A readable 1.2 is clamped to 1.
    if (const auto v = veltrine::readDecimal(line))
        result.value = static_cast<float>(std::clamp(*v, 0.0, 1.0));
    return result;
}

} // namespace ostrivane
