// Re-serialises a Matroska file into the form MakeMKV writes while it is
// still extracting: a Segment of unknown size and 4-byte cluster sizes, which
// may still hold 0. ffmpeg and mkvmerge never write that form, so tests that
// feed a growing file build it from their output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mkv_test {

enum class ClusterSize {
    zero,    // 10 00 00 00: size not written yet
    real,    // 10 xx xx xx: the cluster's size
    unknown, // 1F FF FF FF: Matroska's "unknown size"
};

struct Cluster {
    std::size_t header;      // offset of the Cluster ID in the output
    std::uint64_t body_size; // bytes after the 8-byte header
};

struct Remuxed {
    std::string bytes;
    std::vector<Cluster> clusters;
};

// Keeps the EBML header, writes the Segment with unknown size, drops SeekHead,
// Cues and Void (their offsets would be stale), copies the other top-level
// elements and re-emits every Cluster with an 8-byte header of the chosen
// size form. Throws std::runtime_error on input it does not understand.
Remuxed reserialise(const std::string& mkv, ClusterSize form);

// The 4-byte size field of the real form for a cluster body of `size` bytes.
std::string real_size_field(std::uint64_t size);

} // namespace mkv_test
