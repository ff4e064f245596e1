/*
 * Moves integers and Exp-Golomb codes in and out of byte arrays one bit at a time, most
 * significant bit first. The reader walks a single bit position over bytes it does not own, so
 * they must outlive it; the writer grows its own buffer. Neither knows about emulation prevention:
 * a NAL payload goes through unescape before it is read, and written bytes go through escape
 * afterwards.
 */
#include "Bitstream.h"

namespace lumivex::hevc {

BitReader::BitReader(std::span<const std::uint8_t> data) : m_data(data) {}

std::uint32_t BitReader::u(int bits)
{
    if (bits < 0 || bits > 32)
        throw BitstreamError("bit count out of range");
    return static_cast<std::uint32_t>(u64(bits));
}

std::uint64_t BitReader::u64(int bits)
{
    if (bits < 0 || bits > 64)
        throw BitstreamError("bit count out of range");
    // Checked before the loop, so a failed read leaves the position where it was.
    if (static_cast<std::size_t>(bits) > bitsLeft())
        throw BitstreamError("read past the end of the data");
    std::uint64_t value = 0;
    for (int i = 0; i < bits; ++i) {
        const std::uint8_t byte = m_data[m_pos / 8];
        // At position 10 this takes byte 1 and shifts it right by 5, which picks its third-highest
        // bit.
        value = (value << 1) | ((byte >> (7 - m_pos % 8)) & 1u);
        ++m_pos;
    }
    return value;
}

std::uint32_t BitReader::ue()
{
    int zeros = 0;
    while (u(1) == 0) {
        if (++zeros > 32)
            throw BitstreamError("Exp-Golomb code too long");
    }
    // The code 00101 has two leading zeros, so the suffix 01 gives 4 - 1 + 1 = 4. With 32 zeros
    // the base alone is 4294967295, which leaves room only for a zero suffix.
    const std::uint64_t value = (std::uint64_t(1) << zeros) - 1 + u64(zeros);
    if (value > 0xFFFFFFFFu)
        throw BitstreamError("Exp-Golomb value out of range");
    return static_cast<std::uint32_t>(value);
}

std::int32_t BitReader::se()
{
    const std::uint32_t k = ue();
    // Code 3 becomes 2 and code 4 becomes -2. The sum is 64-bit because k + 1 can overflow 32
    // bits.
    const std::int64_t magnitude = (std::int64_t(k) + 1) / 2;
    return static_cast<std::int32_t>((k & 1) ? magnitude : -magnitude);
}

void BitReader::skip(std::size_t bits)
{
    if (bits > bitsLeft())
        throw BitstreamError("skip past the end of the data");
    m_pos += bits;
}

void BitReader::seek(std::size_t bitPosition)
{
    if (bitPosition > size())
        throw BitstreamError("seek past the end of the data");
    m_pos = bitPosition;
}

std::size_t BitReader::trailingBitsPosition() const
{
    // Zero bytes at the end are passed over: A6 80 00 stops at byte 1, whose lowest set bit is bit
    // 7, so the result is 8.
    for (std::size_t i = m_data.size(); i-- > 0;) {
        const std::uint8_t byte = m_data[i];
        if (byte == 0)
            continue;
        int lowest = 0;
        while (((byte >> lowest) & 1u) == 0)
            ++lowest;
        return i * 8 + static_cast<std::size_t>(7 - lowest);
    }
    throw BitstreamError("no rbsp trailing bits");
}

void BitWriter::bit(bool value)
{
    if (m_bits % 8 == 0)
        m_bytes.push_back(0);
    if (value)
        m_bytes.back() |= static_cast<std::uint8_t>(0x80u >> (m_bits % 8));
    ++m_bits;
}

void BitWriter::u(std::uint64_t value, int bits)
{
    if (bits < 0 || bits > 64)
        throw BitstreamError("bit count out of range");
    // A shift by 64 is undefined, so a full-width value skips this test.
    if (bits < 64 && (value >> bits) != 0)
        throw BitstreamError("value does not fit its field");
    for (int i = bits - 1; i >= 0; --i)
        bit(((value >> i) & 1u) != 0);
}

void BitWriter::ue(std::uint32_t value)
{
    const std::uint64_t v = std::uint64_t(value) + 1;
    int length = 0;
    // Value 4 gives v = 5 (binary 101) and length 2, written as 00 and then 101.
    while ((v >> (length + 1)) != 0)
        ++length;
    u(0, length);
    u(v, length + 1);
}

void BitWriter::se(std::int32_t value)
{
    const std::int64_t v = value;
    const std::int64_t code = v > 0 ? 2 * v - 1 : -2 * v;
    // Only -2147483648 is refused: its code is 4294967296, one more than ue can take.
    if (code > 0xFFFFFFFFll)
        throw BitstreamError("value out of the range of se(v)");
    ue(static_cast<std::uint32_t>(code));
}

void BitWriter::copy(std::span<const std::uint8_t> data, std::size_t from, std::size_t to)
{
    if (from > to || to > data.size() * 8)
        throw BitstreamError("copy range outside the data");
    for (std::size_t pos = from; pos < to; ++pos)
        bit(((data[pos / 8] >> (7 - pos % 8)) & 1u) != 0);
}

void BitWriter::trailingBits()
{
    // When the position is already on a byte boundary, this still adds a whole byte, 80.
    bit(true);
    while (m_bits % 8 != 0)
        bit(false);
}

void BitWriter::alignWithOnes()
{
    while (m_bits % 8 != 0)
        bit(true);
}

std::vector<std::uint8_t> unescape(std::span<const std::uint8_t> escaped,
                                   std::vector<std::size_t>* escapedOffsets)
{
    std::vector<std::uint8_t> rbsp;
    rbsp.reserve(escaped.size());
    if (escapedOffsets) {
        escapedOffsets->clear();
        escapedOffsets->reserve(escaped.size() + 1);
    }
    int zeros = 0;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const std::uint8_t byte = escaped[i];
        if (zeros >= 2 && byte == 0x03) {
            zeros = 0;
            continue;
        }
        rbsp.push_back(byte);
        if (escapedOffsets)
            escapedOffsets->push_back(i);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    // Lets a caller look up the position just past the last RBSP byte, as for a slice with nothing
    // after its header.
    if (escapedOffsets)
        escapedOffsets->push_back(escaped.size());
    return rbsp;
}

std::vector<std::uint8_t> escape(std::span<const std::uint8_t> rbsp)
{
    std::vector<std::uint8_t> out;
    out.reserve(rbsp.size() + rbsp.size() / 64 + 1);
    int zeros = 0;
    for (const std::uint8_t byte : rbsp) {
        if (zeros >= 2 && byte <= 0x03) {
            out.push_back(0x03);
            // The inserted 03 ends the run, so 00 00 00 00 comes out as 00 00 03 00 00 03, its
            // last byte added after the loop.
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    // An RBSP ending in cabac_zero_words (00 00) gets a final 03.
    if (zeros >= 2)
        out.push_back(0x03);
    return out;
}

} // namespace lumivex::hevc
