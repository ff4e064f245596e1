// Test and benchmark support: the reference decode of a stream by libavcodec, our decode of
// it, and the comparison of the two picture by picture, down to the first macroblock that differs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mvcdec_test {

// One decoded picture as cropped I420.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> data; // Y, then Cb and Cr of ((width+1)/2) x ((height+1)/2)
};

struct Decoded {
    std::vector<Frame> frames;
    std::string error;       // a refusal or a failure of the decoder; empty when it finished
    uint64_t errorCount = 0; // damaged data reported (ours)
    uint64_t concealed = 0;  // pictures concealed (ours)
};

std::vector<uint8_t> readFile(const std::string& path);

// libavcodec's h264 decoder on the file (raw h264 demuxer), one thread, every frame in output order.
Decoded decodeWithLibav(const std::string& path);
// The same for stream bytes (through a temporary file).
Decoded decodeWithLibav(const std::vector<uint8_t>& stream);
// Our decoder, the stream pushed in chunks of `chunk` bytes, decoding on `threads` threads.
Decoded decodeWithOurs(const std::vector<uint8_t>& stream, size_t chunk = 4096, int threads = 1);

// The first difference of two decodes as one line ("frame 12, plane Cb, macroblock 37
// (x 5, y 2): sample (43, 17) is 120, libavcodec has 118"), or empty when they are identical.
std::string firstDifference(const Decoded& ours, const Decoded& reference);

// md5 of every frame's bytes in order, as 32 lowercase hex digits.
std::string md5Hex(const std::vector<Frame>& frames);

} // namespace mvcdec_test
