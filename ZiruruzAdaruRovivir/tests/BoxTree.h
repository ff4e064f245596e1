#pragma once

// A reader of QuickTime / ISO base media box trees, for checking what the
// writer made (and what a genuine spatial movie holds).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumivex::test {

struct Box {
    std::string type;
    std::uint64_t offset = 0; // of the box header in the file
    std::uint64_t size = 0;   // header included
    std::uint32_t headerSize = 8;
    std::vector<std::uint8_t> payload; // after the header; empty for 'mdat'
    std::vector<Box> children;

    // The first descendant along a path such as "moov/trak/mdia"; nullptr when missing.
    const Box* find(const std::string& path) const;
    std::vector<std::string> childTypes() const;
    std::uint32_t u32(std::size_t at) const;
    std::uint64_t u64(std::size_t at) const;
};

// Reads a file's top-level boxes and every box below them, except the
// contents of 'mdat', which may be larger than memory.
Box readMovieFile(const std::string& path);

// hvcC / lhvC record arrays.
struct NalArray {
    bool complete = false;
    int type = 0;
    std::vector<std::vector<std::uint8_t>> nals;
};
struct DecoderConfiguration {
    std::vector<std::uint8_t> head; // the bytes before numOfArrays
    std::vector<NalArray> arrays;
    const NalArray* array(int type) const;
};
DecoderConfiguration parseHvcC(std::span<const std::uint8_t> payload);
DecoderConfiguration parseLhvC(std::span<const std::uint8_t> payload);

// The samples of the first track, each as its NAL units, in decode order.
std::vector<std::vector<std::vector<std::uint8_t>>> readSamples(const std::string& path,
                                                                const Box& file);

} // namespace lumivex::test
