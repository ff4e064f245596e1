// h264-decode <out.yuv>: decodes a progressive AVC stream from standard input into raw I420.
// (Filled in with the decoder's public API.)
#include <cstdio>

int main()
{
    std::fprintf(stderr, "h264-decode: not built yet\n");
    return 1;
}
