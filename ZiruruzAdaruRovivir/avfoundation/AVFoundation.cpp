/*
 * Holds picture memory for two-plane 4:2:0 frames and offers it through status-returning free
 * functions. Creation goes through the installed platform, whose default checks the request and
 * allocates a shared buffer. A caller then locks the buffer, asks for each plane's address and row
 * length, fills it and unlocks it. The lock only gates the address; it gives no exclusion between
 * threads.
 */
#include "AVFoundation.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <thread>

namespace lumivex::av {

namespace {

// Rows start on 64-byte boundaries, as on the platform this stands in for.
std::size_t paddedRow(std::size_t bytes) { return (bytes + 63) / 64 * 64; }

} // namespace

PixelBuffer::PixelBuffer(std::int64_t width, std::int64_t height, OSType format,
                         std::size_t bytesPerRow0, std::size_t bytesPerRow1)
    : m_width(width)
    , m_height(height)
    , m_format(format)
    , m_bytesPerRow{bytesPerRow0, bytesPerRow1}
{
    // The planes are sized here because heightOfPlane reads m_height, which the initializer list
    // has already set. resize also zero-fills them.
    m_planes[0].resize(bytesPerRow0 * heightOfPlane(0));
    m_planes[1].resize(bytesPerRow1 * heightOfPlane(1));
}

std::size_t PixelBuffer::bytesPerRowOfPlane(std::size_t plane) const
{
    return plane < 2 ? m_bytesPerRow[plane] : 0;
}

std::size_t PixelBuffer::heightOfPlane(std::size_t plane) const
{
    if (plane == 0)
        return static_cast<std::size_t>(m_height);
    // Chroma has half the rows, rounded up so that an odd last luma row still has colour: height
    // 101 gives 51.
    if (plane == 1)
        return static_cast<std::size_t>((m_height + 1) / 2);
    return 0;
}

std::uint8_t* PixelBuffer::baseAddressOfPlane(std::size_t plane)
{
    if (plane >= 2 || m_planes[plane].empty())
        return nullptr;
    return m_planes[plane].data();
}

const std::uint8_t* PixelBuffer::baseAddressOfPlane(std::size_t plane) const
{
    return const_cast<PixelBuffer*>(this)->baseAddressOfPlane(plane);
}

CVReturn CVPixelBufferCreate(std::int64_t width, std::int64_t height, OSType format,
                             const PixelBufferAttributes& attributes,
                             CVPixelBufferRef& pixelBufferOut)
{
    return platform().createPixelBuffer(width, height, format, attributes, pixelBufferOut);
}

CVReturn CVPixelBufferLockBaseAddress(const CVPixelBufferRef& buffer, std::uint32_t)
{
    if (!buffer)
        return kCVReturnInvalidArgument;
    buffer->lock();
    return kCVReturnSuccess;
}

CVReturn CVPixelBufferUnlockBaseAddress(const CVPixelBufferRef& buffer, std::uint32_t)
{
    // Locks are counted, so nested locks need as many unlocks. Refusing an unlock without a lock
    // keeps the count from going negative.
    if (!buffer || !buffer->isLocked())
        return kCVReturnInvalidArgument;
    buffer->unlock();
    return kCVReturnSuccess;
}

std::uint8_t* CVPixelBufferGetBaseAddressOfPlane(const CVPixelBufferRef& buffer, std::size_t plane)
{
    return buffer && buffer->isLocked() ? buffer->baseAddressOfPlane(plane) : nullptr;
}

std::size_t CVPixelBufferGetBytesPerRowOfPlane(const CVPixelBufferRef& buffer, std::size_t plane)
{
    return buffer ? buffer->bytesPerRowOfPlane(plane) : 0;
}

std::optional<std::int64_t> CMTaggedBuffer::value(CMTag::Category category) const
{
    for (const CMTag& tag : tags)
        if (tag.category == category)
            return tag.value;
    return std::nullopt;
}

CVReturn Platform::createPixelBuffer(std::int64_t width, std::int64_t height, OSType format,
                                     const PixelBufferAttributes&, CVPixelBufferRef& out)
{
    // Clearing out first means every failure below leaves the caller with a null buffer instead of
    // an old one.
    out.reset();
    if (format != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange)
        return kCVReturnInvalidPixelFormat;
    constexpr std::int64_t maxSide = 1 << 16;
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide)
        return kCVReturnInvalidSize;
    const auto w = static_cast<std::size_t>(width);
    // One Cb/Cr byte pair serves two luma columns, rounded up. Width 101 gives 51 pairs, so 102
    // bytes, which paddedRow makes 128.
    const std::size_t chromaRow = 2 * ((w + 1) / 2);
    try {
        out = std::make_shared<PixelBuffer>(width, height, format, paddedRow(w),
                                            paddedRow(chromaRow));
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes a status code, as callers check the result and do not
        // expect an exception.
        return kCVReturnAllocationFailed;
    }
    return kCVReturnSuccess;
}

void Platform::sleep(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string Platform::unsupportedFrameSize(std::int64_t, std::int64_t) const { return {}; }

} // namespace lumivex::av
