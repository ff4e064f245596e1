// depth-scan [FILE]: the offset metadata reader alone over an Annex B stream (standard input
// when no file is given), as the conversion's runner feeds it; prints the entries found.
#include "OffsetMetadata.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    std::FILE* in = argc > 1 ? std::fopen(argv[1], "rb") : stdin;
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    ostrivane::OffsetMetadataReader reader;
    std::vector<uint8_t> buf(65536);
    size_t entries = 0;
    for (size_t got; (got = std::fread(buf.data(), 1, buf.size(), in)) > 0;) {
        reader.push(buf.data(), got);
        entries += reader.takeEntries().size();
    }
    reader.finish();
    entries += reader.takeEntries().size();
    std::printf("%zu entries, %llu pictures\n", entries,
                static_cast<unsigned long long>(reader.pictures()));
    return 0;
}
