// Test streams made with Debian's ffmpeg and libx264, and a bit writer for the stream
// features libx264 never writes.
#pragma once

#include "child_process.h"

#include <cstdint>
#include <string>
#include <vector>

namespace front_test {

struct StreamSpec {
    const char* name;
    int width;
    int height;
    int frames;
    const char* x264;        // -x264-params
    const char* filter = ""; // appended to the lavfi source, e.g. ",fade=in:0:12"
    const char* pixFmt = "yuv420p";
};

// Makes the stream with ffmpeg into `dir`; returns its path, or empty when ffmpeg failed.
inline std::string makeStream(const StreamSpec& s, const tool_test::TempDir& dir)
{
    std::string out = dir.file(std::string(s.name) + ".264");
    std::string src = "testsrc2=size=" + std::to_string(s.width) + "x" + std::to_string(s.height)
                      + ":rate=25" + s.filter;
    tool_test::Outcome r = tool_test::run({"ffmpeg",    "-nostdin",     "-hide_banner",
                                           "-loglevel", "error",        "-y",
                                           "-f",        "lavfi",        "-i",
                                           src,         "-frames:v",    std::to_string(s.frames),
                                           "-pix_fmt",  s.pixFmt,       "-c:v",
                                           "libx264",   "-x264-params", s.x264,
                                           "-f",        "h264",         out},
                                          dir, 120);
    if (r.status != 0)
        return {};
    return out;
}

// Writes RBSP bits; nal() wraps them into an Annex B NAL unit with emulation prevention.
class BitWriter {
public:
    void u(int n, uint32_t v)
    {
        for (int i = n - 1; i >= 0; --i)
            bits_.push_back(uint8_t((v >> i) & 1));
    }
    void ue(uint32_t v)
    {
        uint64_t x = uint64_t(v) + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        u(len, 0);
        for (int i = len; i >= 0; --i)
            bits_.push_back(uint8_t((x >> i) & 1));
    }
    void se(int32_t v) { ue(v > 0 ? uint32_t(2 * v - 1) : uint32_t(-2 * v)); }
    size_t size() const { return bits_.size(); }
    std::vector<uint8_t> nal(uint8_t header)
    {
        u(1, 1); // rbsp_stop_one_bit
        while (bits_.size() % 8)
            bits_.push_back(0);
        std::vector<uint8_t> out = {0, 0, 0, 1, header};
        int zeros = 0;
        for (size_t i = 0; i < bits_.size(); i += 8) {
            uint8_t b = 0;
            for (size_t k = 0; k < 8; ++k)
                b = uint8_t((b << 1) | bits_[i + k]);
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<uint8_t> bits_;
};

// Byte ranges of the NAL units of an Annex B stream: [start code, end).
struct NalSpan {
    size_t start;   // first byte of the start code
    size_t payload; // first byte of the NAL unit
    size_t end;
    int type;
};

inline std::vector<NalSpan> nalSpans(const std::vector<uint8_t>& s)
{
    std::vector<NalSpan> spans;
    for (size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            size_t start = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
            if (!spans.empty())
                spans.back().end = start;
            spans.push_back({start, i + 3, s.size(), i + 3 < s.size() ? (s[i + 3] & 31) : 0});
            i += 2;
        }
    }
    return spans;
}

} // namespace front_test
