// Bit reader of the CAVLC macroblock parser: reads by peeking 64 bits at once so that the
// VLC tables can look codes up without walking them bit by bit. Reading past the end of the
// RBSP yields zero bits and sets overrun(); nothing outside the buffer is ever read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace h264::cavlc {

class Reader {
public:
    Reader() = default;
    Reader(const uint8_t* data, size_t size, uint64_t startBit)
        : data_(data)
        , size_(size)
        , pos_(startBit)
    {
        // Position of the rbsp_stop_one_bit (7.2, more_rbsp_data()): the last 1 bit of the buffer.
        stopBit_ = 0;
        for (size_t i = size; i > 0; --i) {
            uint8_t b = data[i - 1];
            if (b) {
                stopBit_ = uint64_t(i - 1) * 8 + uint64_t(7 - __builtin_ctz(b));
                break;
            }
        }
        sizeBits_ = uint64_t(size) * 8;
    }

    // The next 64 bits, first bit in the most significant position (the low bits past
    // the 57th may be zero).
    uint64_t peek() const
    {
        uint64_t byte = pos_ >> 3;
        uint64_t v;
        if (byte + 8 <= size_) {
            std::memcpy(&v, data_ + byte, 8);
            v = __builtin_bswap64(v);
        } else {
            v = 0;
            for (int i = 0; i < 8; ++i) {
                v <<= 8;
                if (byte + uint64_t(i) < size_)
                    v |= data_[byte + uint64_t(i)];
            }
        }
        return v << (pos_ & 7);
    }

    void skip(unsigned n) { pos_ += n; }

    // u(n), 1 <= n <= 32
    uint32_t u(unsigned n)
    {
        uint64_t v = peek() >> (64 - n);
        pos_ += n;
        return uint32_t(v);
    }
    bool flag() { return u(1) != 0; }

    // ue(v) (9.1). A code longer than 32 bits marks the data damaged.
    uint32_t ue()
    {
        uint64_t v = peek();
        int lz = __builtin_clzll(v | 1);
        if (lz <= 28) {
            unsigned len = unsigned(2 * lz + 1);
            pos_ += len;
            return uint32_t(v >> (64 - len)) - 1;
        }
        if (lz > 31) {
            damaged_ = true;
            pos_ += 32;
            return 0;
        }
        pos_ += unsigned(lz + 1);
        uint64_t rest = u(unsigned(lz));
        return uint32_t((uint64_t(1) << lz) - 1 + rest);
    }
    // se(v) (9.1.1)
    int32_t se()
    {
        uint32_t k = ue();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }
    // te(v) (9.1) with range cMax >= 1
    uint32_t te(uint32_t cMax) { return cMax > 1 ? ue() : (u(1) ^ 1u); }

    bool byteAligned() const { return (pos_ & 7) == 0; }
    uint64_t position() const { return pos_; }
    uint64_t stopBit() const { return stopBit_; }
    // more_rbsp_data() (7.2)
    bool moreRbspData() const { return pos_ < stopBit_; }
    // Past the stop bit (or the buffer), or an impossible Exp-Golomb code.
    bool damaged() const { return damaged_ || pos_ > stopBit_ || pos_ > sizeBits_; }
    void setDamaged() { damaged_ = true; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    uint64_t pos_ = 0;
    uint64_t stopBit_ = 0;
    uint64_t sizeBits_ = 0;
    bool damaged_ = false;
};

} // namespace h264::cavlc
