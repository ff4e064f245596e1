// Replays committed fuzz seeds through the fuzz targets' checks:
//   disc_fuzz_replay robot_output <folder> bdmt <folder> ...
#include "harness.h"
#include "seed_replay.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    // Arguments come in pairs after the program name, so a valid argc is odd and at least 3.
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: disc_fuzz_replay <robot_output|bdmt> <folder> ...\n");
        return 2;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string kind = argv[i];
        auto* target = kind == "robot_output" ? disc_fuzz::robot_one
                       : kind == "bdmt"       ? disc_fuzz::bdmt_one
                                              : nullptr;
        if (!target) {
            std::fprintf(stderr, "unknown target %s\n", argv[i]);
            return 2;
        }
        // Exit code 1 is for a failed replay, 2 for wrong arguments; the first failing folder ends
        // the run and later pairs are not replayed.
        if (!seed_replay::replay(argv[i + 1], target, argv[i]))
            return 1;
    }
    return 0;
}
