// Fuzz harness: Annex B bytes through the offset metadata reader, whole and in chunks.
//
// Input layout: byte 0 picks the chunk size (1 + byte), the rest is the stream.
// Checks: every entry has 1 <= N <= 255, 1 <= P <= 32 and P × N offset bytes; picture indices
// never decrease; each table line has the form "<pts> <1-8> <N> <P> <2 × P × N hex digits>";
// the whole buffer and the chunked feed give the same entries.
#include "OffsetMetadata.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "fuzz_offset_metadata: %s\n", what);
    std::abort();
}

std::vector<ostrivane::OffsetEntry> run(const uint8_t* data, size_t size, size_t chunk)
{
    ostrivane::OffsetMetadataReader reader;
    std::vector<ostrivane::OffsetEntry> all;
    for (size_t pos = 0; pos < size; pos += chunk) {
        reader.push(data + pos, std::min(chunk, size - pos));
        for (auto& e : reader.takeEntries())
            all.push_back(std::move(e));
    }
    reader.finish();
    for (auto& e : reader.takeEntries())
        all.push_back(std::move(e));
    return all;
}

void checkLine(const std::string& line, const ostrivane::OffsetEntry& e)
{
    size_t pos = 0;
    auto number = [&](bool last) {
        size_t start = pos;
        while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9')
            ++pos;
        if (pos == start || pos >= line.size() || line[pos] != (last ? ' ' : ' '))
            broken("malformed number in a table line");
        ++pos;
    };
    number(false);
    if (line[pos] < '1' || line[pos] > '8' || line[pos + 1] != ' ')
        broken("rate code out of range");
    pos += 2;
    number(false);
    number(true);
    size_t digits = 0;
    while (pos < line.size() && line[pos] != '\n') {
        char c = line[pos++];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            broken("offset digits not upper-case hex");
        ++digits;
    }
    if (digits != 2 * size_t(e.planes) * size_t(e.frames) || pos + 1 != line.size())
        broken("offset digits do not match P × N");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t chunk = size_t(data[0]) + 1;
    ++data;
    --size;
    auto whole = run(data, size, size ? size : 1);
    auto chunked = run(data, size, chunk);
    if (whole != chunked)
        broken("chunked reading differs from reading the whole buffer");
    uint64_t last = 0;
    for (const auto& e : whole) {
        if (e.frames < 1 || e.frames > 255 || e.planes < 1 || e.planes > 32)
            broken("entry sizes out of range");
        if (e.offsets.size() != size_t(e.planes) * size_t(e.frames))
            broken("entry holds the wrong number of offsets");
        if (e.picture < last)
            broken("picture indices decrease");
        last = e.picture;
        checkLine(ostrivane::depthTableLine(e, 1 + int(e.picture % 8), 24000, 1001), e);
    }
    return 0;
}
