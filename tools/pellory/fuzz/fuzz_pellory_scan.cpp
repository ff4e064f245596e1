// Fuzz harness: pellory's streaming scan against a one-shot replace.
//
// Input layout:
//   byte 0        the copy buffer's capacity (from 8 bytes up to the real size);
//   byte 1        c: the schedule has 1 + c % 16 entries;
//   next entries  read sizes, cycled while the file is fed in;
//   the rest      the file.
// Check: the copy equals the file with every zero-size cluster header
// replaced left to right in one go, with the same count.
#include "pellory.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const std::size_t capacities[] = {8, 9, 15, 16, 17, 64, 4096, pellory::buffer_size};

class StringSink : public pellory::ByteSink {
public:
    void write(const unsigned char* p, std::size_t n) override { text.append(reinterpret_cast<const char*>(p), n); }
    std::string text;
};

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "fuzz_pellory_scan: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::size_t cap = capacities[data[0] % (sizeof capacities / sizeof capacities[0])];
    const std::size_t entries = 1 + data[1] % 16;
    if (size < 2 + entries) return 0;
    std::vector<std::size_t> schedule;
    for (std::size_t i = 0; i < entries; ++i) {
        const uint8_t b = data[2 + i];
        schedule.push_back(b >= 0xF0 ? static_cast<std::size_t>(b - 0xEF) * 4096 : 1 + b);
    }
    const std::string file(reinterpret_cast<const char*>(data + 2 + entries), size - 2 - entries);

    // The reference: one left-to-right replace over the whole file.
    const std::string zero(reinterpret_cast<const char*>(pellory::ZERO_CLUSTER), 8);
    const std::string unknown = zero.substr(0, 4)
                                + std::string(reinterpret_cast<const char*>(pellory::UNKNOWN_SIZE), 4);
    std::string expected = file;
    std::int64_t expected_count = 0;
    for (std::size_t at = expected.find(zero); at != std::string::npos; at = expected.find(zero, at + 8)) {
        expected.replace(at, 8, unknown);
        ++expected_count;
    }

    std::vector<unsigned char> buf(cap);
    pellory::Feed f;
    f.buf = buf.data();
    f.cap = cap;
    StringSink out;
    std::size_t pos = 0;
    for (std::size_t turn = 0; pos < file.size(); ++turn) {
        const std::size_t n = std::min({schedule[turn % entries], f.cap - f.len, file.size() - pos});
        std::memcpy(f.buf + f.len, file.data() + pos, n);
        pos += n;
        pellory::take(f, n, out);
        if (f.len > pellory::held_bytes && f.len >= 8) broken("more than 7 bytes held after a scan");
        if (out.text.size() + f.len != pos) broken("bytes lost or doubled");
    }
    pellory::drain(f, out);
    if (out.text != expected) broken("copy differs from the one-shot replace");
    if (f.rewritten != expected_count) broken("rewrite count differs");
    return 0;
}
