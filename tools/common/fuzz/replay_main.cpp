// The seed-replay program of a tool with one fuzz target: replays the files
// (or every file of the folders) given on the command line through the
// target's LLVMFuzzerTestOneInput.
#include "seed_replay.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void harness(const uint8_t* data, size_t size) { LLVMFuzzerTestOneInput(data, size); }

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <seed folder or file> ...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (!seed_replay::replay(argv[i], harness, argv[i]))
            return 1;
    }
    return 0;
}
