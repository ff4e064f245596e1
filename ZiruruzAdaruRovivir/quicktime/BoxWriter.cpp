/*
 * Serialises nested boxes into one growing byte buffer. Opening a box records its start offset on
 * a stack and writes a zero size, which closing the box later overwrites. Wider integers are split
 * into narrower ones down to single bytes, high part first, which makes the output big-endian on
 * every host.
 */
#include "BoxWriter.h"

#include <stdexcept>

namespace lumivex::quicktime {

void BoxWriter::begin(std::string_view type)
{
    m_open.push_back(m_bytes.size());
    u32(0);
    fourcc(type);
}

void BoxWriter::beginFull(std::string_view type, std::uint8_t version, std::uint32_t flags)
{
    begin(type);
    u8(version);
    u24(flags);
}

void BoxWriter::end()
{
    if (m_open.empty())
        throw std::logic_error("no open box");
    const std::size_t start = m_open.back();
    m_open.pop_back();
    // The size counts the eight header bytes too, so an empty box gets size 8.
    const std::uint64_t size = m_bytes.size() - start;
    if (size > 0xFFFFFFFFu)
        throw std::length_error("box too large");
    for (int i = 0; i < 4; ++i)
        m_bytes[start + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size
                                                                                 >> (24 - 8 * i));
}

void BoxWriter::u16(std::uint16_t v)
{
    u8(static_cast<std::uint8_t>(v >> 8));
    u8(static_cast<std::uint8_t>(v));
}

void BoxWriter::u24(std::uint32_t v)
{
    u8(static_cast<std::uint8_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
}

void BoxWriter::u32(std::uint32_t v)
{
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v));
}

void BoxWriter::u64(std::uint64_t v)
{
    u32(static_cast<std::uint32_t>(v >> 32));
    u32(static_cast<std::uint32_t>(v));
}

void BoxWriter::fourcc(std::string_view code)
{
    if (code.size() != 4)
        throw std::invalid_argument("four-character code of wrong length");
    for (char c : code)
        u8(static_cast<std::uint8_t>(c));
}

void BoxWriter::unityMatrix()
{
    // The first two diagonal entries are 1.0 in 16.16 fixed point, the last is 1.0 in 2.30.
    const std::uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (std::uint32_t v : m)
        u32(v);
}

} // namespace lumivex::quicktime
