// Errors of the decoder: a stream feature we refuse, and damaged data.
#pragma once

#include <stdexcept>
#include <string>

namespace h264 {

// A stream that uses a feature outside what we decode ("Interlaced video is not supported.").
// Found when a slice uses it (through its parameter sets, its NAL unit type or its slice
// type), before any picture of it is written; decoding stops.
class UnsupportedFeature : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Damaged or inconsistent data. Thrown while parsing a parameter set, a slice header or
// slice data; the decoder drops the unit (or conceals the rest of the picture) and counts it.
class CorruptData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace h264
