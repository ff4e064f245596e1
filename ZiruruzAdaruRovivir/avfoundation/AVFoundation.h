#pragma once

// The small part of AVFoundation, CoreMedia and CoreVideo that lumivex uses to
// write MV-HEVC spatial video, as an interface. The Linux implementation
// (linux/) encodes with libx265 and writes the QuickTime movie itself; tests
// use the fake (fake/). The names follow the operations they stand for.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumivex::av {

// ---- CoreMedia times ----

struct CMTime {
    std::int64_t value = 0;
    std::int32_t timescale = 1;
};

inline CMTime CMTimeMake(std::int64_t value, std::int32_t timescale) { return {value, timescale}; }
inline constexpr CMTime kCMTimeZero{0, 1};

// ---- Errors ----

struct Error {
    std::string localizedDescription;
};

// ---- Writer settings ----

enum class FileType { quickTimeMovie };
inline constexpr FileType AVFileTypeQuickTimeMovie = FileType::quickTimeMovie;

enum class MediaType { video };
inline constexpr MediaType AVMediaTypeVideo = MediaType::video;

enum class VideoCodecType { hevc };
inline constexpr VideoCodecType AVVideoCodecTypeHEVC = VideoCodecType::hevc;

// AVVideoCompressionPropertiesKey and the MV-HEVC compression keys.
struct VideoCompressionProperties {
    double quality = 0;                            // AVVideoQualityKey
    double expectedSourceFrameRate = 0;            // AVVideoExpectedSourceFrameRateKey
    std::int64_t maxKeyFrameInterval = 0;          // AVVideoMaxKeyFrameIntervalKey
    std::vector<std::int64_t> mvhevcVideoLayerIDs; // kVTCompressionPropertyKey_MVHEVCVideoLayerIDs
    std::vector<std::int64_t> mvhevcViewIDs;       // kVTCompressionPropertyKey_MVHEVCViewIDs
    std::vector<std::int64_t>
        mvhevcLeftAndRightViewIDs;          // kVTCompressionPropertyKey_MVHEVCLeftAndRightViewIDs
    bool hasLeftStereoEyeView = false;      // kVTCompressionPropertyKey_HasLeftStereoEyeView
    bool hasRightStereoEyeView = false;     // kVTCompressionPropertyKey_HasRightStereoEyeView
    std::int64_t horizontalFieldOfView = 0; // kCMFormatDescriptionExtension_HorizontalFieldOfView
    std::int64_t horizontalDisparityAdjustment
        = 0; // kVTCompressionPropertyKey_HorizontalDisparityAdjustment
};

struct VideoOutputSettings {
    VideoCodecType codec = VideoCodecType::hevc; // AVVideoCodecKey
    std::int64_t width = 0;                      // AVVideoWidthKey
    std::int64_t height = 0;                     // AVVideoHeightKey
    VideoCompressionProperties compressionProperties;
};

// ---- CoreVideo pixel buffers ----

using OSType = std::uint32_t;
inline constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = 0x34323076; // '420v'

using CVReturn = std::int32_t;
inline constexpr CVReturn kCVReturnSuccess = 0;
inline constexpr CVReturn kCVReturnInvalidArgument = -6661;
inline constexpr CVReturn kCVReturnAllocationFailed = -6662;
inline constexpr CVReturn kCVReturnInvalidPixelFormat = -6680;
inline constexpr CVReturn kCVReturnInvalidSize = -6681;

struct PixelBufferAttributes {
    OSType pixelFormatType = 0; // kCVPixelBufferPixelFormatTypeKey
    std::int64_t width = 0;     // kCVPixelBufferWidthKey
    std::int64_t height = 0;    // kCVPixelBufferHeightKey
    bool ioSurfacePropertiesGiven
        = false; // kCVPixelBufferIOSurfacePropertiesKey (an empty dictionary)
};

// A bi-planar 4:2:0 picture: plane 0 luma, plane 1 interleaved Cb/Cr. Rows
// may be padded beyond the width.
class PixelBuffer {
public:
    PixelBuffer(std::int64_t width, std::int64_t height, OSType format, std::size_t bytesPerRow0,
                std::size_t bytesPerRow1);

    std::int64_t width() const { return m_width; }
    std::int64_t height() const { return m_height; }
    OSType pixelFormatType() const { return m_format; }
    std::size_t bytesPerRowOfPlane(std::size_t plane) const;
    std::uint8_t* baseAddressOfPlane(std::size_t plane);
    const std::uint8_t* baseAddressOfPlane(std::size_t plane) const;
    std::size_t heightOfPlane(std::size_t plane) const;

    void lock() { ++m_locks; }
    void unlock() { --m_locks; }
    bool isLocked() const { return m_locks > 0; }

private:
    std::int64_t m_width;
    std::int64_t m_height;
    OSType m_format;
    std::size_t m_bytesPerRow[2];
    std::vector<std::uint8_t> m_planes[2];
    int m_locks = 0;
};

using CVPixelBufferRef = std::shared_ptr<PixelBuffer>;

enum CVPixelBufferLockFlags : std::uint32_t { kCVPixelBufferLock_ReadOnly = 1 };

CVReturn CVPixelBufferCreate(std::int64_t width, std::int64_t height, OSType format,
                             const PixelBufferAttributes& attributes,
                             CVPixelBufferRef& pixelBufferOut);
CVReturn CVPixelBufferLockBaseAddress(const CVPixelBufferRef& buffer, std::uint32_t lockFlags);
CVReturn CVPixelBufferUnlockBaseAddress(const CVPixelBufferRef& buffer, std::uint32_t lockFlags);
std::uint8_t* CVPixelBufferGetBaseAddressOfPlane(const CVPixelBufferRef& buffer, std::size_t plane);
std::size_t CVPixelBufferGetBytesPerRowOfPlane(const CVPixelBufferRef& buffer, std::size_t plane);

// ---- CoreMedia tagged buffers ----

enum class StereoView : std::int64_t { leftEye = 1, rightEye = 2 };

struct CMTag {
    enum class Category { stereoView, videoLayerID } category = Category::stereoView;
    std::int64_t value = 0;

    static CMTag stereoView(StereoView view)
    {
        return {Category::stereoView, static_cast<std::int64_t>(view)};
    }
    static CMTag videoLayerID(std::int64_t layer) { return {Category::videoLayerID, layer}; }
    bool operator==(const CMTag&) const = default;
};

struct CMTaggedBuffer {
    std::vector<CMTag> tags;
    CVPixelBufferRef pixelBuffer;

    std::optional<std::int64_t> value(CMTag::Category category) const;
};

// ---- AVFoundation writer ----

class AVAssetWriterInput {
public:
    virtual ~AVAssetWriterInput() = default;
    virtual void setExpectsMediaDataInRealTime(bool expects) = 0;
    virtual bool isReadyForMoreMediaData() const = 0;
    virtual void markAsFinished() = 0;
};

class AVAssetWriterInputTaggedPixelBufferGroupAdaptor {
public:
    virtual ~AVAssetWriterInputTaggedPixelBufferGroupAdaptor() = default;
    virtual bool appendTaggedBuffers(const std::vector<CMTaggedBuffer>& taggedBuffers,
                                     CMTime presentationTime)
        = 0;
};

class AVAssetWriter {
public:
    virtual ~AVAssetWriter() = default;
    virtual bool canAddInput(const std::shared_ptr<AVAssetWriterInput>& input) const = 0;
    virtual void addInput(const std::shared_ptr<AVAssetWriterInput>& input) = 0;
    virtual bool startWriting() = 0;
    virtual void startSessionAtSourceTime(CMTime time) = 0;
    virtual void endSessionAtSourceTime(CMTime time) = 0;
    // The handler runs on a thread of the writer's choosing once the file is
    // complete or has failed.
    virtual void finishWritingWithCompletionHandler(std::function<void()> handler) = 0;
    virtual std::optional<Error> error() const = 0;
};

// Makes the objects above; one per process, replaceable by tests.
class Platform {
public:
    virtual ~Platform() = default;
    // Returns nothing when the writer cannot be created.
    virtual std::unique_ptr<AVAssetWriter> makeAssetWriter(const std::string& outputPath,
                                                           FileType fileType)
        = 0;
    virtual std::shared_ptr<AVAssetWriterInput> makeAssetWriterInput(
        MediaType mediaType, const VideoOutputSettings& outputSettings)
        = 0;
    virtual std::unique_ptr<AVAssetWriterInputTaggedPixelBufferGroupAdaptor>
    makeTaggedPixelBufferGroupAdaptor(const std::shared_ptr<AVAssetWriterInput>& input,
                                      const PixelBufferAttributes& sourcePixelBufferAttributes)
        = 0;
    virtual CVReturn createPixelBuffer(std::int64_t width, std::int64_t height, OSType format,
                                       const PixelBufferAttributes& attributes,
                                       CVPixelBufferRef& out);
    // Thread.sleep: blocks the calling thread.
    virtual void sleep(double seconds);
    // Why the platform's encoder must not be given frames of this size (it
    // would crash), else nothing. Asked before the writer is set up.
    virtual std::string unsupportedFrameSize(std::int64_t width, std::int64_t height) const;
};

// The platform in use: the Linux implementation unless a test installed another.
Platform& platform();
void setPlatform(Platform* replacement);

} // namespace lumivex::av
