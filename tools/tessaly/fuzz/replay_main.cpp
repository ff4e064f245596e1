// Replays committed fuzz seeds through the fuzz targets' checks:
//   tessaly_fuzz_replay stream <folder> depth <folder> ...
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  // Kinds and folders come in pairs after the program name, so a valid argc is odd: 3 for one
  // pair, 5 for two.
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: tessaly_fuzz_replay <stream|depth> <folder> ...\n");
    return 2;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string kind = argv[i];
    auto* target = kind == "stream" ? tessaly_fuzz::stream_one : kind == "depth" ? tessaly_fuzz::depth_one : nullptr;
    if (!target) {
      std::fprintf(stderr, "unknown target %s\n", argv[i]);
      return 2;
    }
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i + 1], ec))
      if (entry.is_regular_file()) files.push_back(entry.path());
    // An error leaves the loop above with nothing to visit, so ec is tested only here. An empty
    // folder also fails, or a run that replayed nothing would pass.
    if (ec || files.empty()) {
      std::fprintf(stderr, "no seeds in %s\n", argv[i + 1]);
      return 1;
    }
    // Directory order is unspecified; sorting makes seeds run in the same order each time.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      std::ifstream in(f, std::ios::binary);
      const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A failed check aborts the process, so the count below is printed only when the whole
      // folder passed.
      target(data.data(), data.size());
    }
    std::printf("%s: %zu seeds replayed\n", kind.c_str(), files.size());
  }
  return 0;
}
