/*
 * Parses a Matroska file held in a string and builds a new one from its elements. read_element
 * decodes the ID and size at one position into absolute offsets, and reserialise uses them to step
 * from element to element, first at the top level and then inside the Segment. Clusters get a new
 * header in front of their old body, while other kept children are copied byte for byte. Bad input
 * ends in std::runtime_error, so no partial result is returned.
 */
#include "mkv_clusters.h"

#include <stdexcept>

namespace mkv_test {

namespace {

// IDs include their length marker bits, as read_element leaves them in.
constexpr std::uint32_t ebml_header_id = 0x1A45DFA3;
constexpr std::uint32_t segment_id = 0x18538067;
constexpr std::uint32_t cluster_id = 0x1F43B675;
constexpr std::uint32_t seek_head_id = 0x114D9B74;
constexpr std::uint32_t cues_id = 0x1C53BB6B;
constexpr std::uint32_t void_id = 0xEC;

struct Element {
    std::uint32_t id;
    std::size_t start; // first byte of the ID
    std::size_t body;  // first byte after the size field
    std::uint64_t size;
    bool unknown;
};

// Counts the leading zero bits plus one: 0x1A (0001 1010) gives 4, 0xEC gives 1. A zero byte gives
// 0, which read_element rejects.
int vint_length(unsigned char b) {
    for (int len = 1; len <= 8; ++len) {
        if (b & (0x80 >> (len - 1))) return len;
    }
    return 0;
}

Element read_element(const std::string& s, std::size_t pos) {
    auto byte = [&](std::size_t i) {
        if (i >= s.size()) throw std::runtime_error("element runs past the end");
        return static_cast<unsigned char>(s[i]);
    };
    Element e{0, pos, 0, 0, false};
    const int id_len = vint_length(byte(pos));
    if (id_len < 1 || id_len > 4) throw std::runtime_error("bad element ID");
    for (int i = 0; i < id_len; ++i) e.id = (e.id << 8) | byte(pos + i);
    pos += static_cast<std::size_t>(id_len);
    const int size_len = vint_length(byte(pos));
    if (size_len < 1) throw std::runtime_error("bad element size");
    // A size loses its marker bit, unlike an ID: 0x10 has length 4 and leaves 0. With length 8 the
    // mask is 0, so the seven bytes that follow decide all_ones alone.
    std::uint64_t v = byte(pos) & (0xFFu >> size_len);
    bool all_ones = v == (0xFFu >> size_len);
    for (int i = 1; i < size_len; ++i) {
        v = (v << 8) | byte(pos + i);
        all_ones = all_ones && byte(pos + i) == 0xFF;
    }
    e.body = pos + static_cast<std::size_t>(size_len);
    e.size = v;
    e.unknown = all_ones;
    if (!e.unknown && e.body + e.size > s.size()) throw std::runtime_error("element runs past the end");
    return e;
}

} // namespace

std::string real_size_field(std::uint64_t size) {
    // The largest 28-bit value is all ones and would read back as unknown size, so it is refused
    // too. A size of 0x1234 gives 10 00 12 34.
    if (size >= 0x0FFFFFFF) throw std::runtime_error("cluster too large for a 4-byte size");
    return std::string{static_cast<char>(0x10 | (size >> 24)), static_cast<char>((size >> 16) & 0xFF),
                       static_cast<char>((size >> 8) & 0xFF), static_cast<char>(size & 0xFF)};
}

Remuxed reserialise(const std::string& mkv, ClusterSize form) {
    Remuxed out;
    std::size_t pos = 0;
    bool seen_segment = false;
    while (pos < mkv.size()) {
        const Element top = read_element(mkv, pos);
        if (top.unknown) throw std::runtime_error("unknown-size top-level element in the source");
        if (top.id == ebml_header_id) {
            out.bytes.append(mkv, top.start, top.body + top.size - top.start);
        } else if (top.id == segment_id && !seen_segment) {
            seen_segment = true;
            out.bytes += std::string("\x18\x53\x80\x67\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12);
            std::size_t child = top.body;
            const std::size_t end = top.body + top.size;
            while (child < end) {
                const Element e = read_element(mkv, child);
                if (e.unknown) throw std::runtime_error("unknown-size element in the source");
                const std::size_t next = e.body + e.size;
                if (e.id == cluster_id) {
                    // Recorded before the header is appended, while the output's length is still
                    // the offset of the Cluster ID.
                    out.clusters.push_back(Cluster{out.bytes.size(), e.size});
                    out.bytes += std::string("\x1F\x43\xB6\x75", 4);
                    switch (form) {
                    case ClusterSize::zero:
                        // The explicit length keeps the zero bytes; without it the string would
                        // end at the first of them.
                        out.bytes += std::string("\x10\x00\x00\x00", 4);
                        break;
                    case ClusterSize::real:
                        out.bytes += real_size_field(e.size);
                        break;
                    case ClusterSize::unknown:
                        out.bytes += std::string("\x1F\xFF\xFF\xFF", 4);
                        break;
                    }
                    out.bytes.append(mkv, e.body, e.size);
                } else if (e.id != seek_head_id && e.id != cues_id && e.id != void_id) {
                    out.bytes.append(mkv, e.start, next - e.start);
                }
                child = next;
            }
        } else {
            throw std::runtime_error("unexpected top-level element");
        }
        pos = top.body + top.size;
    }
    // Empty input skips the loop and ends here too.
    if (!seen_segment) throw std::runtime_error("no Segment");
    return out;
}

} // namespace mkv_test
