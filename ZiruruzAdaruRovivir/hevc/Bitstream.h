#pragma once

// Bit-level reading and writing of HEVC RBSPs, and the emulation-prevention
// escaping that turns an RBSP into NAL unit payload bytes and back.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumivex::hevc {

// Malformed or unsupported bitstream content. Readers never read past the end
// of their data; they throw this instead.
struct BitstreamError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline void require(bool condition, const char* what)
{
    if (!condition)
        throw BitstreamError(what);
}

// Ceil(Log2(n)), the bit count of syntax elements that index n entries.
inline int ceilLog2(std::uint64_t n)
{
    return n <= 1 ? 0 : static_cast<int>(std::bit_width(n - 1));
}

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> data);

    std::uint32_t u(int bits);   // 0 to 32 bits
    std::uint64_t u64(int bits); // 0 to 64 bits
    bool flag() { return u(1) != 0; }
    std::uint32_t ue();
    std::int32_t se();
    void skip(std::size_t bits);
    void seek(std::size_t bitPosition);

    std::size_t position() const { return m_pos; }
    std::size_t size() const { return m_data.size() * 8; }
    std::size_t bitsLeft() const { return size() - m_pos; }
    bool byteAligned() const { return m_pos % 8 == 0; }
    std::span<const std::uint8_t> data() const { return m_data; }

    // Bit position of the rbsp_stop_one_bit (the last 1 bit of the data).
    std::size_t trailingBitsPosition() const;
    bool moreRbspData() const { return m_pos < trailingBitsPosition(); }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
};

class BitWriter {
public:
    void u(std::uint64_t value, int bits); // 0 to 64 bits
    void flag(bool value) { u(value ? 1 : 0, 1); }
    void ue(std::uint32_t value);
    void se(std::int32_t value);
    // Copies bits [from, to) of the given data unchanged.
    void copy(std::span<const std::uint8_t> data, std::size_t from, std::size_t to);
    void copy(const BitReader& reader, std::size_t from, std::size_t to)
    {
        copy(reader.data(), from, to);
    }
    // rbsp_trailing_bits() and byte_alignment(): a 1 bit, then 0 bits up to a byte boundary.
    void trailingBits();
    // Alignment bits equal to one, as the VPS extension uses them.
    void alignWithOnes();

    bool byteAligned() const { return m_bits % 8 == 0; }
    std::size_t position() const { return m_bits; }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::vector<std::uint8_t> take() { return std::move(m_bytes); }

private:
    void bit(bool value);

    std::vector<std::uint8_t> m_bytes;
    std::size_t m_bits = 0;
};

// Removes emulation-prevention bytes (00 00 03 -> 00 00). When escapedOffsets is
// given, it receives for every RBSP byte its offset in the escaped input, plus
// one last entry equal to the input size.
std::vector<std::uint8_t> unescape(std::span<const std::uint8_t> escaped,
                                   std::vector<std::size_t>* escapedOffsets = nullptr);

// Inserts emulation-prevention bytes so that no 00 00 0x (x <= 3) remains, and
// a final 03 when the data ends in 00 00.
std::vector<std::uint8_t> escape(std::span<const std::uint8_t> rbsp);

} // namespace lumivex::hevc
