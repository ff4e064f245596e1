#pragma once

// A scripted stand-in for the writer objects, for tests of the frame loop:
// it records what the program asks of it and answers as told, and its sleep
// returns at once.

#include "../AVFoundation.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumivex::av::fake {

class FakePlatform : public Platform {
public:
    FakePlatform();
    ~FakePlatform() override;

    // ---- how it answers ----
    bool createWriter = true;
    bool acceptInput = true;
    // Status of pixel buffer number n (counting from 0) that the program creates.
    std::function<CVReturn(int n)> pixelBufferStatus = [](int) { return kCVReturnSuccess; };
    // Readiness at the given check for the frame about to be appended
    // (appends so far); checks count from 1 for each frame.
    std::function<bool(std::int64_t frame, std::int64_t check)> ready =
        [](std::int64_t, std::int64_t) { return true; };
    std::function<bool(std::int64_t frame)> acceptAppend = [](std::int64_t) { return true; };
    std::optional<Error> writerError;      // what error() reports, from the moment it is set
    std::optional<Error> errorAtFinishing; // becomes writerError when finishing

    // ---- what it saw ----
    std::string writerPath;
    VideoOutputSettings settings;
    bool expectsMediaDataInRealTime = true;
    PixelBufferAttributes adaptorAttributes;
    std::vector<PixelBufferAttributes> pixelBufferAttributes;
    struct Append {
        std::vector<CMTaggedBuffer> buffers;
        CMTime time;
    };
    std::vector<Append> appends;
    std::vector<std::string> calls; // writer calls in order, with their times
    std::int64_t readinessChecks = 0;
    std::vector<double> sleeps;

    std::unique_ptr<AVAssetWriter> makeAssetWriter(const std::string& outputPath,
                                                   FileType fileType) override;
    std::shared_ptr<AVAssetWriterInput> makeAssetWriterInput(
        MediaType mediaType, const VideoOutputSettings& outputSettings) override;
    std::unique_ptr<AVAssetWriterInputTaggedPixelBufferGroupAdaptor> makeTaggedPixelBufferGroupAdaptor(
        const std::shared_ptr<AVAssetWriterInput>& input,
        const PixelBufferAttributes& sourcePixelBufferAttributes) override;
    CVReturn createPixelBuffer(std::int64_t width, std::int64_t height, OSType format,
                               const PixelBufferAttributes& attributes,
                               CVPixelBufferRef& out) override;
    void sleep(double seconds) override { sleeps.push_back(seconds); }

private:
    int m_pixelBuffers = 0;
    std::int64_t m_checksThisFrame = 0;
    friend class FakeInput;
    friend class FakeAdaptor;
    friend class FakeWriter;
};

// Installs a platform for the lifetime of this object.
class ScopedPlatform {
public:
    explicit ScopedPlatform(Platform& platform) { setPlatform(&platform); }
    ~ScopedPlatform() { setPlatform(nullptr); }
};

} // namespace lumivex::av::fake
