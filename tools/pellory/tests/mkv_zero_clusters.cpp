// mkv_zero_clusters <in.mkv> <out.mkv> [zero|real|unknown]
//
// Writes <in.mkv> in the form MakeMKV uses while extracting: unknown-size
// Segment, no SeekHead, Cues or Void, and every Cluster with a 4-byte size
// field that holds 0 (default), the real size, or "unknown size".
#include "mkv_clusters.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: mkv_zero_clusters <in.mkv> <out.mkv> [zero|real|unknown]\n");
        return 2;
    }
    mkv_test::ClusterSize form = mkv_test::ClusterSize::zero;
    if (argc == 4) {
        if (std::strcmp(argv[3], "real") == 0) {
            form = mkv_test::ClusterSize::real;
        } else if (std::strcmp(argv[3], "unknown") == 0) {
            form = mkv_test::ClusterSize::unknown;
        } else if (std::strcmp(argv[3], "zero") != 0) {
            std::fprintf(stderr, "mkv_zero_clusters: unknown form %s\n", argv[3]);
            return 2;
        }
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "mkv_zero_clusters: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        const mkv_test::Remuxed r = mkv_test::reserialise(src, form);
        std::ofstream out(argv[2], std::ios::binary);
        out.write(r.bytes.data(), static_cast<std::streamsize>(r.bytes.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "mkv_zero_clusters: cannot write %s\n", argv[2]);
            return 1;
        }
        std::fprintf(stderr, "mkv_zero_clusters: %zu clusters\n", r.clusters.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkv_zero_clusters: %s\n", e.what());
        return 1;
    }
    return 0;
}
