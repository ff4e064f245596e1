// Bit reader over an RBSP (emulation prevention bytes already removed), with the
// Exp-Golomb codes of 9.1. Reading past the end yields zero bits and sets overrun(),
// so a damaged unit never reads outside its buffer; callers check overrun() at
// points where the syntax can be judged (end of a header, end of a macroblock).
#pragma once

#include <cstddef>
#include <cstdint>

namespace h264 {

class BitReader {
public:
    BitReader() = default;
    BitReader(const uint8_t* data, size_t size) : data_(data), sizeBits_(uint64_t(size) * 8) {}

    // u(n), n <= 32.
    uint32_t u(int n)
    {
        if (n == 0)
            return 0;
        uint64_t cache = peek64();
        pos_ += uint64_t(n);
        if (pos_ > sizeBits_)
            overrun_ = true;
        return uint32_t(cache >> (64 - n));
    }
    bool flag() { return u(1) != 0; }

    // ue(v) (9.1); values above 2^32 - 2 are damaged data: overrun is set and 0 returned.
    uint32_t ue()
    {
        int zeros = 0;
        while (u(1) == 0) {
            if (++zeros > 31 || overrun_) {
                overrun_ = true;
                return 0;
            }
        }
        if (zeros == 0)
            return 0;
        return uint32_t((uint64_t(1) << zeros) - 1 + u(zeros));
    }
    // se(v) (9.1.1)
    int32_t se()
    {
        uint32_t k = ue();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }
    // te(v) with range cMax (9.1)
    uint32_t te(uint32_t cMax) { return cMax > 1 ? ue() : (u(1) ^ 1u); }

    void skip(uint64_t n)
    {
        pos_ += n;
        if (pos_ > sizeBits_)
            overrun_ = true;
    }
    bool byteAligned() const { return (pos_ & 7) == 0; }
    void alignToByte() { pos_ = (pos_ + 7) & ~uint64_t(7); }
    uint64_t position() const { return pos_; }
    uint64_t sizeBits() const { return sizeBits_; }
    uint64_t bitsLeft() const { return pos_ >= sizeBits_ ? 0 : sizeBits_ - pos_; }
    bool overrun() const { return overrun_; }

    // more_rbsp_data() (7.2): true while anything but the stop bit and trailing zeros remains.
    bool moreRbspData() const
    {
        if (pos_ >= sizeBits_)
            return false;
        // Find the last 1 bit of the buffer (the rbsp_stop_one_bit).
        uint64_t last = sizeBits_;
        while (last > 0) {
            uint8_t byte = data_[(last - 1) >> 3];
            if (byte == 0) {
                last = (last - 1) & ~uint64_t(7);
                continue;
            }
            int trailing = __builtin_ctz(byte);
            last = ((last - 1) & ~uint64_t(7)) + 8 - trailing - 1; // bit index of the stop bit
            return pos_ < last;
        }
        return false;
    }

    const uint8_t* data() const { return data_; }

private:
    uint64_t peek64() const
    {
        uint64_t byte = pos_ >> 3;
        uint64_t size = sizeBits_ >> 3;
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v <<= 8;
            if (byte + uint64_t(i) < size)
                v |= data_[byte + uint64_t(i)];
        }
        int shift = int(pos_ & 7);
        if (shift) {
            uint8_t next = (byte + 8 < size) ? data_[byte + 8] : 0;
            v = (v << shift) | (uint64_t(next) >> (8 - shift));
        }
        return v;
    }

    const uint8_t* data_ = nullptr;
    uint64_t sizeBits_ = 0;
    uint64_t pos_ = 0;
    bool overrun_ = false;
};

} // namespace h264
