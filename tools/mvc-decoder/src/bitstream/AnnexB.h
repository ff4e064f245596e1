// Annex B byte stream splitting (B.2) over pushed chunks of any size, and the NAL unit
// layer (7.3.1): header parsing and emulation prevention removal into an RBSP buffer.
#pragma once

#include "bitstream/Nal.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace h264 {

// Finds the NAL units of an Annex B byte stream. Start codes (3 or 4 bytes) and the
// zero bytes around them may be split across chunks; trailing_zero_8bits are dropped.
class AnnexBSplitter {
public:
    // Called with each complete NAL unit (start code and trailing zeros removed, never empty).
    using Sink = std::function<void(const uint8_t* nal, size_t size)>;

    // A NAL unit longer than this is damaged data: its bytes are dropped and counted.
    static constexpr size_t maxNalSize = size_t(64) << 20;

    void push(const uint8_t* data, size_t size, const Sink& sink);
    // End of stream: the last NAL unit is complete.
    void flush(const Sink& sink);
    // NAL units dropped for exceeding maxNalSize.
    size_t oversized() const { return oversized_; }

private:
    std::vector<uint8_t> nal_;
    size_t zeros_ = 0;      // zero bytes seen but not yet known to belong to the unit
    bool inNal_ = false;    // a start code was seen
    bool dropping_ = false; // the current unit is oversized
    size_t oversized_ = 0;
};

// Parses the NAL unit header (7.3.1) and, for types 14 and 20, the MVC extension
// (H.7.3.1.1). Returns the header size in bytes, or 0 when the unit is too short or
// forbidden_zero_bit is set.
size_t parseNalHeader(const uint8_t* nal, size_t size, NalHeader& h);

// Copies nal[from, size) into rbsp with every emulation_prevention_three_byte removed (7.4.1).
void unescapeRbsp(const uint8_t* nal, size_t size, size_t from, std::vector<uint8_t>& rbsp);

} // namespace h264
