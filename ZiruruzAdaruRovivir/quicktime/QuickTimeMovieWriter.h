#pragma once

// Writes a QuickTime movie with one MV-HEVC video track as a stream: file
// type, a 'wide' placeholder, the media data as it comes, and the movie box
// at the end. The placeholder becomes the 64-bit media data header when the
// media data grows past 4 GiB.

#include "ByteSink.h"

#include <cstdint>
#include <span>
#include <vector>

namespace lumivex::quicktime {

struct VideoTrackFormat {
    std::uint32_t width = 0; // display size
    std::uint32_t height = 0;
    std::vector<std::uint8_t> hvcC; // record payloads
    std::vector<std::uint8_t> lhvC;
    bool hasLeftEyeView = true;
    bool hasRightEyeView = true;
    std::int32_t disparityAdjustment = 0;
    std::uint32_t horizontalFieldOfView = 0; // thousandths of a degree
};

struct MovieSample {
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::int64_t displayIndex = 0; // position in presentation order
    bool sync = false;
};

// The 'moov' box for the given samples; every sample lasts sampleDuration
// units of the timescale.
std::vector<std::uint8_t> movieBox(const VideoTrackFormat& format,
                                   const std::vector<MovieSample>& samples, std::uint32_t timescale,
                                   std::uint32_t sampleDuration);

class QuickTimeMovieWriter {
public:
    explicit QuickTimeMovieWriter(ByteSink& sink);

    void begin();
    // One sample: the NAL units in order, each with a 4-byte length.
    void appendSample(std::span<const std::span<const std::uint8_t>> nals,
                      std::int64_t displayIndex, bool sync);
    void finish(const VideoTrackFormat& format, std::uint32_t timescale,
                std::uint32_t sampleDuration);

    const std::vector<MovieSample>& samples() const { return m_samples; }

private:
    ByteSink& m_sink;
    std::uint64_t m_wideOffset = 0;
    std::uint64_t m_mdatOffset = 0;
    std::vector<MovieSample> m_samples;
};

} // namespace lumivex::quicktime
