#pragma once

// lumivex: two raw YUV 4:2:0 eye streams in, one MV-HEVC spatial video
// QuickTime movie out.

#include "avfoundation/AVFoundation.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumivex {

// The encoder record: built once by the command line, then used by the frame
// loop and the writer.
struct ZiruruzAdaruRovivir {
    std::string leftPath;
    std::string rightPath;
    std::string outputPath;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double fps = 0;
    double hfov = 90.0;
    std::int64_t disparity = 0;
    double quality = 0.7;
    std::unique_ptr<av::AVAssetWriter> assetWriter;
    std::shared_ptr<av::AVAssetWriterInput> writerInput;
    std::unique_ptr<av::AVAssetWriterInputTaggedPixelBufferGroupAdaptor> adaptor;

    // The command line (arguments without the program name); returns the
    // exit status.
    static int main(const std::vector<std::string>& arguments);

    // The whole conversion; throws EncoderError.
    void encode();

    // Writer half.
    void setupAssetWriter();
    void startWriting();
    av::CVPixelBufferRef createPixelBuffer(const std::vector<std::uint8_t>& frame) const;
    // Appends frame i of both eyes as one multiview frame and reports progress.
    void encodeFrame(std::int64_t index, const std::vector<std::uint8_t>& leftFrame,
                     const std::vector<std::uint8_t>& rightFrame);
    // Closes the file after frameCount frames.
    void finishWriting(std::int64_t frameCount);

    // S: the bytes of one eye frame.
    std::int64_t frameSize() const { return width * height * 3 / 2; }
    // T: the timescale of the presentation times.
    std::int32_t timescale() const;
    av::VideoOutputSettings outputSettings() const;
    av::PixelBufferAttributes sourcePixelBufferAttributes() const;
    // Whether the sizes, rate, field of view and disparity fit the values the
    // writer is given (64-bit frame size, 32-bit timescale and so on).
    bool writerCanRepresentSettings() const;
};

} // namespace lumivex
