// sei-inject IN.h264 OUT.h264 [PLANES]: the test fixture's 3D offset metadata SEIs put into a plain
// Annex B stream (closed 24-frame GOPs), written with the test-side SEI writer.
#include "SeiWriter.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: sei-inject IN.h264 OUT.h264 [PLANES]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> source{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
    const int planes = argc == 4 ? std::atoi(argv[3]) : 3;
    if (planes < 1 || planes > 32)
        return 2;
    const auto stream = seiwriter::injectFixtureSeis(source, nullptr, planes);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
    return out ? 0 : 1;
}
