// The CABAC arithmetic encoder of ITU-T H.264 9.3.4, for tests that write what libx264
// never does (I_PCM macroblocks, arbitrary bin sequences). Bits go to a vector<bool>.
#pragma once

#include "entropy/cabac/CabacEngine.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace cabac_test {

// Encodes bins into bits appended to the caller's vector, which must outlive the writer. The
// coding calls narrow low_ and range_, and bits leave through put() once a carry can no longer
// change them. The caller owns the context states, packed as state index times two plus MPS. After
// terminate(1) the code is flushed, so init() must come before further bins.
class CabacWriter {
public:
    explicit CabacWriter(std::vector<bool>& bits) : bits_(bits) {}
    // 9.3.4.1
    void init()
    {
        low_ = 0;
        range_ = 510;
        first_ = true;
        outstanding_ = 0;
    }
    // 9.3.4.2 EncodeDecision
    void decision(uint8_t& state, int bin)
    {
        int s = state >> 1, mps = state & 1;
        unsigned lps = h264::cabac::rangeTabLPS[s][(range_ >> 6) & 3];
        range_ -= lps;
        if (bin != mps) {
            low_ += range_;
            range_ = lps;
            // The MPS flips only at state 0, so this has to look at s before the transition.
            if (s == 0)
                mps = 1 - mps;
            s = h264::cabac::transIdxLPS[s];
        } else {
            s = std::min(s + 1, 62);
        }
        state = uint8_t(s << 1 | mps);
        renorm();
    }
    // 9.3.4.4 EncodeBypass
    void bypass(int bin)
    {
        low_ <<= 1;
        if (bin)
            low_ += range_;
        if (low_ >= 1024) {
            put(1);
            low_ -= 1024;
        } else if (low_ < 512) {
            put(0);
        } else {
            low_ -= 512;
            ++outstanding_;
        }
    }
    // 9.3.4.5 EncodeTerminate, with EncodeFlush on 1
    void terminate(int bin)
    {
        range_ -= 2;
        if (bin) {
            low_ += range_;
            // A range of 2 makes renorm() shift seven times, which pushes out the bits of low_
            // that still matter.
            range_ = 2; // EncodeFlush
            renorm();
            put((low_ >> 9) & 1);
            bits_.push_back((low_ >> 8) & 1);
            bits_.push_back(
                true); // the last bit written is 1 (the rbsp_stop_one_bit at a slice end)
        } else {
            renorm();
        }
    }

private:
    void renorm()
    {
        while (range_ < 256) {
            if (low_ < 256) {
                put(0);
            } else if (low_ >= 512) {
                low_ -= 512;
                put(1);
            } else {
                low_ -= 256;
                ++outstanding_;
            }
            range_ <<= 1;
            low_ <<= 1;
        }
    }
    void put(unsigned b)
    {
        // The first bit after init() is only the register's spare top bit and is dropped.
        if (first_)
            first_ = false;
        else
            bits_.push_back(b != 0);
        // Undecided bits become the opposite of b: a 1 with two outstanding writes 1 0 0.
        for (; outstanding_ > 0; --outstanding_)
            bits_.push_back(b == 0);
    }
    std::vector<bool>& bits_;
    unsigned low_ = 0, range_ = 510, outstanding_ = 0;
    bool first_ = true;
};

} // namespace cabac_test
