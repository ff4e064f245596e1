// Test-side writer of Blu-ray 3D offset metadata SEI units, written independently of the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace seiwriter {

struct Ofmd {
    int rateCode = 1;
    uint64_t pts = 0; // 33 bits
    int planes = 1;
    int frames = 1;
    std::vector<uint8_t> offsets; // planes × frames, plane-major
};

inline void putSize(std::vector<uint8_t>& out, size_t v)
{
    while (v >= 255) {
        out.push_back(0xff);
        v -= 255;
    }
    out.push_back(uint8_t(v));
}

inline std::vector<uint8_t> userData(const Ofmd& m)
{
    std::vector<uint8_t> p = {0x17, 0xee, 0x8c, 0x60, 0xf8, 0x4d, 0x11, 0xd9, 0x8c, 0xd6,
                              0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66, 'O',  'F',  'M',  'D'};
    p.push_back(uint8_t(0x80 | 0x70 | (m.rateCode & 15)));
    p.push_back(uint8_t(0xf8 | ((m.pts >> 30) & 7)));
    p.push_back(uint8_t(0x80 | ((m.pts >> 23) & 0x7f))); // marker, PTS[29..15]
    p.push_back(uint8_t((m.pts >> 15) & 0xff));
    p.push_back(uint8_t(0x80 | ((m.pts >> 8) & 0x7f))); // marker, PTS[14..0]
    p.push_back(uint8_t(m.pts & 0xff));
    p.push_back(uint8_t(0x80 | 0x40 | (m.planes & 0x3f)));
    p.push_back(uint8_t(m.frames));
    p.push_back(0xff);
    p.push_back(0xff);
    p.insert(p.end(), m.offsets.begin(), m.offsets.end());
    return p;
}

// sei_message(): type, size, payload.
inline std::vector<uint8_t> message(int type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out;
    putSize(out, size_t(type));
    putSize(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// MVC scalable nesting for one view (sei_view_id) around one message.
inline std::vector<uint8_t> nesting(const std::vector<uint8_t>& inner, int viewId = 1)
{
    // operation_point_flag 0, all_view_components_in_au_flag 0, num_view_components_minus1 ue(0) = "1",
    // sei_view_id u(10), zero bits to the byte.
    uint32_t bits = (0u << 12) | (0u << 11) | (1u << 10) | uint32_t(viewId & 0x3ff);
    std::vector<uint8_t> p = {uint8_t(bits >> 5), uint8_t((bits & 31) << 3)};
    p.insert(p.end(), inner.begin(), inner.end());
    return p;
}

// Emulation prevention over an RBSP (7.4.1).
inline std::vector<uint8_t> escape(const std::vector<uint8_t>& rbsp)
{
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// A whole SEI NAL unit with its start code: nested (the disc's form) or a bare user data message.
inline std::vector<uint8_t> seiUnit(const Ofmd& m, bool nested = true)
{
    std::vector<uint8_t> rbsp = nested ? message(37, nesting(message(5, userData(m))))
                                       : message(5, userData(m));
    rbsp.push_back(0x80);
    std::vector<uint8_t> unit = {0, 0, 0, 1, 0x06};
    auto body = escape(rbsp);
    unit.insert(unit.end(), body.begin(), body.end());
    return unit;
}

} // namespace seiwriter

namespace seiwriter {

// The test fixture's offsets: three planes for 24-frame GOPs. Plane 0 changes every GOP,
// plane 1 is negative (behind the screen), plane 2 holds runs that need escapes
// (00 00 01, 00 00 02, 00 00 03).
inline uint8_t fixtureOffset(int plane, int gop, int frame)
{
    switch (plane) {
    case 0:
        return uint8_t(gop * 3 + frame % 5);
    case 1:
        return uint8_t(0x80 | (frame % 7 + 1));
    default:
        return uint8_t(frame % 3 == 2 ? frame / 3 % 4 : 0);
    }
}

// The signed offset tessaly reads from a byte: bit 7 is the direction (behind the screen).
inline int signedOffset(uint8_t byte) { return byte & 0x80 ? -(byte & 0x7f) : byte; }

// Inserts the fixture's SEI before the first slice (and its MVC prefix unit) of each IDR access unit of an Annex B stream
// (closed 24-frame GOPs): GOP 4 gets none, GOP 3's PTS sits just below 2^33 and GOP 5's is small.
// `gopBytes` receives each GOP's injected offsets.
// More planes than three (the benchmark's 32) repeat plane 2's pattern.
inline std::vector<uint8_t> injectFixtureSeis(const std::vector<uint8_t>& source,
                                              std::vector<std::vector<uint8_t>>* gopBytes = nullptr,
                                              int planes = 3)
{
    std::vector<uint8_t> stream;
    int idr = 0;
    size_t prefixAt = 0; // where an MVC prefix unit right before the current unit begins
    bool afterPrefix = false;
    for (size_t i = 0; i + 3 < source.size(); ++i) {
        const bool start = source[i] == 0 && source[i + 1] == 0 && source[i + 2] == 1;
        // Before the start code (3 bytes, or 4 with a leading zero).
        const size_t here = !stream.empty() && stream.back() == 0 ? stream.size() - 1
                                                                  : stream.size();
        if (start && (source[i + 3] & 31) == 5) {
            const int g = idr++;
            if (g != 4) {
                Ofmd m;
                m.planes = planes;
                m.frames = 24;
                m.pts = g == 3 ? (uint64_t(1) << 33) - 5 : g == 5 ? 7 : uint64_t(g) * 90090;
                for (int p = 0; p < planes; ++p)
                    for (int f = 0; f < 24; ++f)
                        m.offsets.push_back(fixtureOffset(p, g, f));
                if (gopBytes) {
                    gopBytes->resize(size_t(g) + 1);
                    (*gopBytes)[size_t(g)] = m.offsets;
                }
                auto unit = seiUnit(m);
                // An MVC stream's prefix unit stays right before its slice.
                const size_t at = afterPrefix ? prefixAt : here;
                stream.insert(stream.begin() + long(at), unit.begin(), unit.end());
            }
        }
        if (start) {
            afterPrefix = (source[i + 3] & 31) == 14;
            prefixAt = here;
        }
        stream.push_back(source[i]);
    }
    if (source.size() >= 3)
        stream.insert(stream.end(), source.end() - 3, source.end());
    return stream;
}

} // namespace seiwriter
