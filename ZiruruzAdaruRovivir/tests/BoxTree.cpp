/*
 * Turns a movie file into a tree of Box values and decodes the decoder configuration records and
 * samples found in it. readMovieFile walks the top level on disk and hands each box except 'mdat'
 * to parseBox, which recurses through parseChildren into the known container types. Box offsets
 * are positions in the file, whatever the depth. readSamples then takes that tree together with
 * the same path, because the media bytes are not in the tree and have to be read again through the
 * sample tables.
 */
#include "BoxTree.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace lumivex::test {

namespace {

// Only types whose payload starts directly with a child box belong here. A box with fields before
// its children needs its own case in childOffset, or those fields would be read as a box header.
const std::set<std::string> containers = {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts",
                                          "udta", "vexu", "eyes", "cams", "cmfy", "proj"};

// Reads a big-endian number of up to 8 bytes. The field readers here go through this function, so
// a truncated table ends in an exception instead of a read past the data.
std::uint64_t be(std::span<const std::uint8_t> d, std::size_t at, int bytes)
{
    if (at + static_cast<std::size_t>(bytes) > d.size())
        throw std::runtime_error("box field beyond its data");
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | d[at + static_cast<std::size_t>(i)];
    return v;
}

void parseChildren(Box& parent, std::span<const std::uint8_t> data, std::uint64_t baseOffset);

// How many payload bytes come before the children of a box, or -1 for a leaf.
long childOffset(const std::string& type)
{
    if (containers.count(type))
        return 0;
    if (type == "stsd" || type == "dref")
        return 8; // version, flags and entry count
    if (type == "hvc1" || type == "hev1")
        return 78; // the visual sample entry fields
    return -1;
}

// Parses the box at pos and moves pos to the byte after it. baseOffset is the file position of
// data[0]. A size of 1 means that the real size follows as 64 bits, making the header 16 bytes
// long; 0 means that the box runs to the end of data.
Box parseBox(std::span<const std::uint8_t> data, std::size_t& pos, std::uint64_t baseOffset)
{
    Box box;
    box.offset = baseOffset + pos;
    std::uint64_t size = be(data, pos, 4);
    box.type.assign(reinterpret_cast<const char*>(data.data() + pos + 4), 4);
    std::size_t header = 8;
    if (size == 1) {
        size = be(data, pos + 8, 8);
        header = 16;
    } else if (size == 0) {
        size = data.size() - pos;
    }
    // A size below the header length is refused, so each parsed box moves pos by at least 8 and
    // the loop in parseChildren comes to an end.
    if (size < header || pos + size > data.size())
        throw std::runtime_error("box '" + box.type + "' overruns its parent");
    box.size = size;
    box.headerSize = static_cast<std::uint32_t>(header);
    box.payload.assign(data.begin() + static_cast<std::ptrdiff_t>(pos + header),
                       data.begin() + static_cast<std::ptrdiff_t>(pos + size));
    const long skip = childOffset(box.type);
    // A payload too short for its fixed fields is kept as a leaf, without an error.
    if (skip >= 0 && box.payload.size() >= static_cast<std::size_t>(skip))
        parseChildren(box, std::span(box.payload).subspan(static_cast<std::size_t>(skip)),
                      box.offset + header + static_cast<std::uint64_t>(skip));
    pos += size;
    return box;
}

void parseChildren(Box& parent, std::span<const std::uint8_t> data, std::uint64_t baseOffset)
{
    std::size_t pos = 0;
    // Up to seven leftover bytes cannot hold a header and are passed over here, whereas
    // readMovieFile rejects them at the top level.
    while (pos + 8 <= data.size())
        parent.children.push_back(parseBox(data, pos, baseOffset));
}

} // namespace

const Box* Box::find(const std::string& path) const
{
    const std::size_t slash = path.find('/');
    const std::string first = path.substr(0, slash);
    for (const Box& child : children) {
        if (child.type != first)
            continue;
        if (slash == std::string::npos)
            return &child;
        // When this child lacks the rest of the path, the search goes on with the next sibling of
        // the same type, so a second 'trak' can still match.
        if (const Box* found = child.find(path.substr(slash + 1)))
            return found;
    }
    return nullptr;
}

std::vector<std::string> Box::childTypes() const
{
    std::vector<std::string> types;
    for (const Box& child : children)
        types.push_back(child.type);
    return types;
}

// Positions count from the start of the payload, so in a box with version and flags the first
// field after them is at 4.
std::uint32_t Box::u32(std::size_t at) const
{
    return static_cast<std::uint32_t>(be(payload, at, 4));
}
std::uint64_t Box::u64(std::size_t at) const { return be(payload, at, 8); }

Box readMovieFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    in.seekg(0, std::ios::end);
    const std::uint64_t fileSize = static_cast<std::uint64_t>(in.tellg());
    Box file;
    file.type = "file";
    std::uint64_t pos = 0;
    while (pos + 8 <= fileSize) {
        std::uint8_t header[16] = {};
        in.seekg(static_cast<std::streamoff>(pos));
        // The read stops at the end of the file because a short read would set the stream's fail
        // state and spoil the later seeks. A final 8-byte box thus reads 8 bytes and leaves the
        // rest of header zero.
        in.read(reinterpret_cast<char*>(header),
                static_cast<std::streamsize>(std::min<std::uint64_t>(16, fileSize - pos)));
        std::uint64_t size = be(header, 0, 4);
        const std::string type(reinterpret_cast<const char*>(header + 4), 4);
        std::uint32_t headerSize = 8;
        if (size == 1) {
            size = be(header, 8, 8);
            headerSize = 16;
        } else if (size == 0) {
            size = fileSize - pos;
        }
        if (size < headerSize || pos + size > fileSize)
            throw std::runtime_error("top-level box '" + type + "' overruns the file");
        if (type == "mdat") {
            Box mdat;
            mdat.type = type;
            mdat.offset = pos;
            mdat.size = size;
            mdat.headerSize = headerSize;
            file.children.push_back(mdat);
        } else {
            // The box is read again with its header, since parseBox expects to start there;
            // passing pos as the base keeps the offsets relative to the file.
            std::vector<std::uint8_t> bytes(size);
            in.seekg(static_cast<std::streamoff>(pos));
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
            std::size_t at = 0;
            file.children.push_back(parseBox(bytes, at, pos));
        }
        pos += size;
    }
    if (pos != fileSize)
        throw std::runtime_error("trailing bytes after the last box");
    return file;
}

// The result points into arrays, so it is valid only while this configuration lives and its arrays
// stay unchanged.
const NalArray* DecoderConfiguration::array(int type) const
{
    for (const NalArray& a : arrays)
        if (a.type == type)
            return &a;
    return nullptr;
}

namespace {
// Both records share this layout after their fixed head: a count of arrays, then for each one a
// flag and type byte, a 16-bit count and NAL units with 16-bit lengths. The last unit must end
// exactly at the end of the payload.
DecoderConfiguration parseArrays(std::span<const std::uint8_t> payload, std::size_t headSize)
{
    DecoderConfiguration config;
    config.head.assign(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(headSize));
    std::size_t pos = headSize;
    const auto count = be(payload, pos++, 1);
    for (std::uint64_t i = 0; i < count; ++i) {
        NalArray a;
        const auto b = be(payload, pos++, 1);
        // The top bit is the flag and the low six bits are the type: 0xA1 gives complete and type
        // 33.
        a.complete = (b & 0x80) != 0;
        a.type = static_cast<int>(b & 0x3F);
        const auto n = be(payload, pos, 2);
        pos += 2;
        for (std::uint64_t k = 0; k < n; ++k) {
            const auto length = be(payload, pos, 2);
            pos += 2;
            if (pos + length > payload.size())
                throw std::runtime_error("NAL unit beyond its record");
            a.nals.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(pos),
                                payload.begin() + static_cast<std::ptrdiff_t>(pos + length));
            pos += length;
        }
        config.arrays.push_back(std::move(a));
    }
    if (pos != payload.size())
        throw std::runtime_error("bytes after the last array");
    return config;
}
} // namespace

DecoderConfiguration parseHvcC(std::span<const std::uint8_t> payload)
{
    return parseArrays(payload, 22);
}
DecoderConfiguration parseLhvC(std::span<const std::uint8_t> payload)
{
    return parseArrays(payload, 5);
}

std::vector<std::vector<std::vector<std::uint8_t>>> readSamples(const std::string& path,
                                                                const Box& file)
{
    const Box* stsz = file.find("moov/trak/mdia/minf/stbl/stsz");
    const Box* stsc = file.find("moov/trak/mdia/minf/stbl/stsc");
    const Box* stco = file.find("moov/trak/mdia/minf/stbl/stco");
    const Box* co64 = file.find("moov/trak/mdia/minf/stbl/co64");
    if (!stsz || !stsc || (!stco && !co64))
        throw std::runtime_error("no sample tables");
    // In 'stsz' the count is at byte 8 and the sizes start at 12; the chunk tables have their
    // count at 4 and entries from 8.
    const std::uint32_t count = stsz->u32(8);
    const std::uint32_t chunks = (co64 ? co64 : stco)->u32(4);
    const std::uint32_t runs = stsc->u32(4);
    // Sample offsets: chunks hold runs of samples back to back.
    std::vector<std::uint64_t> offsets;
    // Chunks are numbered from 1, as in 'stsc', while runs count from 0. With runs starting at
    // chunk 1 (3 samples each) and chunk 3 (1 sample), three chunks hold 3 + 3 + 1 = 7 samples.
    for (std::uint32_t chunk = 1, run = 0; chunk <= chunks && offsets.size() < count; ++chunk) {
        while (run + 1 < runs && stsc->u32(8 + 12 * (run + 1)) <= chunk)
            ++run;
        std::uint64_t offset = co64 ? co64->u64(8 + 8 * (chunk - 1))
                                    : stco->u32(8 + 4 * (chunk - 1));
        const std::uint32_t perChunk = stsc->u32(8 + 12 * run + 4);
        for (std::uint32_t i = 0; i < perChunk && offsets.size() < count; ++i) {
            offsets.push_back(offset);
            // The offset is already stored, so size() - 1 is the index of the sample whose length
            // must be skipped.
            offset += stsz->u32(12 + 4 * static_cast<std::uint32_t>(offsets.size() - 1));
        }
    }
    if (offsets.size() != count)
        throw std::runtime_error("chunks do not hold every sample");
    std::ifstream in(path, std::ios::binary);
    std::vector<std::vector<std::vector<std::uint8_t>>> samples;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t size = stsz->u32(12 + 4 * i);
        const std::uint64_t offset = offsets[i];
        std::vector<std::uint8_t> bytes(size);
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(reinterpret_cast<char*>(bytes.data()), size);
        std::vector<std::vector<std::uint8_t>> nals;
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            const auto length = be(bytes, pos, 4);
            pos += 4;
            if (pos + length > bytes.size())
                throw std::runtime_error("NAL unit beyond its sample");
            nals.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                              bytes.begin() + static_cast<std::ptrdiff_t>(pos + length));
            pos += length;
        }
        samples.push_back(std::move(nals));
    }
    return samples;
}

} // namespace lumivex::test
