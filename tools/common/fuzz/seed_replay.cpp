/*
 * Gathers the files a path names, sorts them and hands the bytes of each to the harness in turn.
 */
#include "seed_replay.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace seed_replay {

bool replay(const char* where, Harness harness, const char* label)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    if (fs::is_directory(where, ec)) {
        for (const auto& entry : fs::directory_iterator(where, ec)) {
            // Subfolders are skipped, not searched.
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
    } else if (fs::is_regular_file(where, ec)) {
        files.push_back(where);
    }
    // A folder without regular files leaves ec clear but the list empty, so both are checked.
    if (ec || files.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", where);
        return false;
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        // An empty seed file is still replayed, with size 0 and a data pointer that may be null.
        harness(data.data(), data.size());
    }
    std::printf("%s: %zu seeds replayed\n", label, files.size());
    return true;
}

} // namespace seed_replay
