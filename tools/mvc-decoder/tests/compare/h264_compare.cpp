// h264-compare <stream.264>: decodes a stream with our decoder and with libavcodec and
// prints the first frame, plane and macroblock where they differ.
#include "Oracle.h"

#include <cstdio>
#include <cstring>

// Our decoder gets the bytes read here, libavcodec gets the path; the two results meet in
// firstDifference.
int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::puts(
            "Usage: h264-compare <stream.264>\n"
            "Decodes an Annex B H.264 stream with our decoder and with libavcodec (one thread) "
            "and\n"
            "prints the first frame, plane and macroblock that differ. Exit status 0 when every\n"
            "frame is identical, 1 when they differ, 2 on a usage error.");
        return 0;
    }
    if (argc != 2) {
        std::fputs("Usage: h264-compare <stream.264>\n", stderr);
        return 2;
    }
    std::vector<uint8_t> stream = mvcdec_test::readFile(argv[1]);
    // An empty file ends here too, as it looks the same as one that could not be read.
    if (stream.empty()) {
        std::fprintf(stderr, "h264-compare: ERROR: cannot read %s\n", argv[1]);
        return 2;
    }
    mvcdec_test::Decoded ref = mvcdec_test::decodeWithLibav(std::string(argv[1]));
    mvcdec_test::Decoded ours = mvcdec_test::decodeWithOurs(stream);
    // An early stop does not end the run: the frames decoded up to then are still compared.
    if (!ours.error.empty())
        std::printf("ours stopped: %s\n", ours.error.c_str());
    if (ours.errorCount)
        std::printf("ours reported %llu errors, %llu pictures concealed\n",
                    (unsigned long long)ours.errorCount, (unsigned long long)ours.concealed);
    std::string diff = mvcdec_test::firstDifference(ours, ref);
    // After an early stop the exit status is 1 even when diff is empty. Reported errors alone are
    // printed but do not change the status.
    if (diff.empty() && ours.error.empty()) {
        std::printf("identical: %zu frames\n", ref.frames.size());
        return 0;
    }
    std::printf("%s\n", diff.empty() ? "frames decoded so far are identical" : diff.c_str());
    return 1;
}
