// The writing half of the record: writer set-up, frame conversion, the
// per-frame step with its wait for the encoder, and finishing.

#include "ZiruruzAdaruRovivir.h"

#include "Console.h"
#include "EncoderError.h"
#include "avfoundation/Timeline.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <semaphore>
#include <unistd.h>

namespace lumivex {

using namespace av;

namespace {

// The value, truncated toward zero, when it is finite and within [min, max].
std::optional<std::int64_t> truncatedWithin(double value, double min, double max)
{
    // NaN and infinity are refused before the cast below, because converting a double that does
    // not fit an integer type is undefined behaviour.
    if (!std::isfinite(value))
        return std::nullopt;
    const double t = std::trunc(value);
    if (t < min || t > max)
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

} // namespace

// Guards the narrowing done later in timescale() and outputSettings(), so it has to pass before
// either is called; setupAssetWriter() sees to that.
bool ZiruruzAdaruRovivir::writerCanRepresentSettings() const
{
    // Dividing the limit instead of multiplying the sizes keeps the test itself from overflowing;
    // passing it means width * height * 3 fits in 64 bits. The sign tests come first, so height is
    // not zero when it divides.
    if (width <= 0 || height <= 0 || width > std::numeric_limits<std::int64_t>::max() / 3 / height)
        return false;
    // The lower bound of 1 keeps the timescale above zero: 24 fps gives 24000, while 0.0005 fps
    // gives 0.5, truncates to 0 and is refused.
    if (!truncatedWithin(fps * 1000.0, 1, std::numeric_limits<std::int32_t>::max()))
        return false;
    if (!truncatedWithin(hfov * 1000.0, 0, std::numeric_limits<std::uint32_t>::max()))
        return false;
    if (disparity < std::numeric_limits<std::int32_t>::min()
        || disparity > std::numeric_limits<std::int32_t>::max())
        return false;
    return std::isfinite(quality);
}

// Ticks per second, chosen so that one frame lasts exactly 1000 ticks: 24 fps gives 24000.
// encodeFrame() and finishWriting() multiply by 1000 to match, so the two factors must change
// together.
std::int32_t ZiruruzAdaruRovivir::timescale() const
{
    return static_cast<std::int32_t>(fps * 1000.0);
}

VideoOutputSettings ZiruruzAdaruRovivir::outputSettings() const
{
    VideoCompressionProperties properties;
    properties.quality = quality;
    properties.expectedSourceFrameRate = fps;
    // About two seconds of frames, rounded down: 24 fps gives 48, and 23.976 fps gives 47.
    properties.maxKeyFrameInterval = static_cast<std::int64_t>(fps * 2);
    properties.mvhevcVideoLayerIDs = {0, 1};
    properties.mvhevcViewIDs = {0, 1};
    properties.mvhevcLeftAndRightViewIDs = {1, 0}; // the left eye is view 1, the right eye view 0
    properties.hasLeftStereoEyeView = true;
    properties.hasRightStereoEyeView = true;
    // Degrees are passed on in thousandths, so 90 becomes 90000.
    properties.horizontalFieldOfView = static_cast<std::int64_t>(hfov * 1000);
    properties.horizontalDisparityAdjustment = disparity;

    VideoOutputSettings settings;
    settings.codec = AVVideoCodecTypeHEVC;
    settings.width = width;
    settings.height = height;
    settings.compressionProperties = properties;
    return settings;
}

PixelBufferAttributes ZiruruzAdaruRovivir::sourcePixelBufferAttributes() const
{
    PixelBufferAttributes attributes;
    attributes.pixelFormatType = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    attributes.width = width;
    attributes.height = height;
    return attributes;
}

// Everything is built in local variables and moved into the fields only at the end, so a throw on
// the way leaves the fields as they were.
void ZiruruzAdaruRovivir::setupAssetWriter()
{
    // Files only: a directory that happens to have the name stays.
    ::unlink(outputPath.c_str());

    // Values the writer cannot be given make it refuse like a writer that
    // cannot be created.
    if (!writerCanRepresentSettings())
        throw EncoderError::writerCreationFailed("Failed to create AVAssetWriter");
    // A size the encoder would crash at ends the run here, with the reason.
    if (const std::string reason = platform().unsupportedFrameSize(width, height); !reason.empty())
        throw EncoderError::writerCreationFailed(reason);
    std::unique_ptr<AVAssetWriter> writer = platform().makeAssetWriter(outputPath,
                                                                       AVFileTypeQuickTimeMovie);
    if (!writer)
        throw EncoderError::writerCreationFailed("Failed to create AVAssetWriter");

    const VideoOutputSettings settings = outputSettings();
    std::shared_ptr<AVAssetWriterInput> input = platform().makeAssetWriterInput(AVMediaTypeVideo,
                                                                                settings);
    if (input)
        input->setExpectsMediaDataInRealTime(false);
    std::unique_ptr<AVAssetWriterInputTaggedPixelBufferGroupAdaptor> groupAdaptor;
    if (input)
        groupAdaptor = platform().makeTaggedPixelBufferGroupAdaptor(input,
                                                                    sourcePixelBufferAttributes());

    // A missing input, a missing adaptor and a refused input share one message. The null tests
    // come first, so canAddInput() never gets a null input.
    if (!input || !groupAdaptor || !writer->canAddInput(input))
        throw EncoderError::writerCreationFailed("Cannot add input to asset writer");
    writer->addInput(input);
    assetWriter = std::move(writer);
    writerInput = std::move(input);
    adaptor = std::move(groupAdaptor);
}

void ZiruruzAdaruRovivir::startWriting()
{
    // A writer that failed to start shows its error while waiting or at finishing.
    if (assetWriter) {
        // The session can only be opened on a writer that has been started, so these two calls
        // keep this order. Time zero matches the presentation time of frame 0.
        assetWriter->startWriting();
        assetWriter->startSessionAtSourceTime(kCMTimeZero);
    }
}

// Converts a planar frame (all luma, then all U, then all V) into two planes, the second with U
// and V interleaved. For a 4x2 frame, luma fills bytes 0 to 7, U bytes 8 and 9, and V bytes 10 and
// 11. The frame must hold all three planes, because its size is not checked here.
CVPixelBufferRef ZiruruzAdaruRovivir::createPixelBuffer(const std::vector<std::uint8_t>& frame) const
{
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    PixelBufferAttributes attributes = sourcePixelBufferAttributes();
    attributes.ioSurfacePropertiesGiven = true;
    CVPixelBufferRef buffer;
    const CVReturn status = CVPixelBufferCreate(
        width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, attributes, buffer);
    if (status != kCVReturnSuccess || !buffer)
        throw EncoderError::pixelBufferCreationFailed("CVPixelBufferCreate failed with status "
                                                      + std::to_string(status));
    CVPixelBufferLockBaseAddress(buffer, 0);
    if (std::uint8_t* luma = CVPixelBufferGetBaseAddressOfPlane(buffer, 0)) {
        const std::size_t bytesPerRow = CVPixelBufferGetBytesPerRowOfPlane(buffer, 0);
        // Copied row by row, because the buffer may pad its rows: bytesPerRow can be larger than
        // the width, while the source rows are packed tightly.
        for (std::size_t r = 0; r < h; ++r)
            std::memcpy(luma + r * bytesPerRow, frame.data() + r * w, w);
    }
    if (std::uint8_t* chroma = CVPixelBufferGetBaseAddressOfPlane(buffer, 1)) {
        const std::size_t bytesPerRow = CVPixelBufferGetBytesPerRowOfPlane(buffer, 1);
        const std::uint8_t* u = frame.data() + w * h;
        const std::uint8_t* v = frame.data() + w * h + (w * h) / 4;
        for (std::size_t r = 0; r < h / 2; ++r) {
            // Distinct rows of distinct buffers: said so, the compiler
            // interleaves many bytes at a time.
            std::uint8_t* __restrict row = chroma + r * bytesPerRow;
            const std::uint8_t* __restrict ur = u + r * (w / 2);
            const std::uint8_t* __restrict vr = v + r * (w / 2);
            for (std::size_t c = 0; c < w / 2; ++c) {
                // U goes first in each pair: U bytes 10, 20 and V bytes 30, 40 become 10, 30, 20,
                // 40.
                row[2 * c] = ur[c];
                row[2 * c + 1] = vr[c];
            }
        }
    }
    CVPixelBufferUnlockBaseAddress(buffer, 0);
    return buffer;
}

// Converts both eyes, waits until the input takes more data, then appends them as one group. It
// needs the writer, input and adaptor from setupAssetWriter() and a session opened by
// startWriting(). The index alone fixes the presentation time, so the caller passes consecutive
// values from 0.
void ZiruruzAdaruRovivir::encodeFrame(std::int64_t index,
                                      const std::vector<std::uint8_t>& leftFrame,
                                      const std::vector<std::uint8_t>& rightFrame)
{
    const std::string i = std::to_string(index);
    CVPixelBufferRef leftBuffer;
    CVPixelBufferRef rightBuffer;
    std::optional<Timeline::Span> span(std::in_place, "main", "convert");
    try {
        leftBuffer = createPixelBuffer(leftFrame);
        rightBuffer = createPixelBuffer(rightFrame);
    } catch (const EncoderError&) {
        // The message is replaced by one that names the frame, which createPixelBuffer() does not
        // know.
        throw EncoderError::pixelBufferCreationFailed("Frame " + i);
    }

    // The right eye is the base layer (layer 0, view 0), the left eye layer 1.
    const std::vector<CMTaggedBuffer> taggedBuffers = {
        {{CMTag::stereoView(StereoView::leftEye), CMTag::videoLayerID(1)}, leftBuffer},
        {{CMTag::stereoView(StereoView::rightEye), CMTag::videoLayerID(0)}, rightBuffer},
    };
    // At 24 fps, frame 48 gets 48000 / 24000, which is 2 seconds.
    const CMTime presentationTime = CMTimeMake(index * 1000, timescale());

    // emplace destroys the previous span before it starts the new one, so the phases follow each
    // other without overlap.
    span.emplace("main", "wait-encoder");
    // Polls in steps of 0.1 seconds. Every 100th wait reports progress, so wait 100 prints 10s;
    // wait 6000 means 600 seconds and gives up. The count starts afresh for each frame.
    for (std::int64_t waits = 1; !writerInput->isReadyForMoreMediaData(); ++waits) {
        // A failed writer might never become ready, so its error is looked at in every round
        // instead of waiting for the limit.
        if (const std::optional<Error> error = assetWriter->error())
            throw EncoderError::writingFailed("Asset writer error at frame " + i + ": "
                                              + error->localizedDescription);
        platform().sleep(0.1);
        if (waits % 100 == 0)
            printLineFlushed("Encoder busy; waited " + std::to_string(waits / 10) + "s at frame "
                             + i + "...");
        if (waits == 6000)
            throw EncoderError::appendFailed("Encoder made no progress for 10 minutes at frame "
                                             + i);
    }

    span.emplace("main", "append");
    if (!adaptor->appendTaggedBuffers(taggedBuffers, presentationTime))
        throw EncoderError::appendFailed("Failed to append frame " + i);
    span.reset();
    // Prints the number of frames done rather than the index, so the first frame reports 1.
    printLineFlushed("frame=" + std::to_string(index + 1));
}

// The order matters: the input is closed first, then the session end is set, and only then is the
// file completed. No frame may be appended after this.
void ZiruruzAdaruRovivir::finishWriting(std::int64_t frameCount)
{
    printLine("Finalizing... (encoded " + std::to_string(frameCount) + " frames)");
    writerInput->markAsFinished();
    // The end is where the next frame would have started, so the last frame keeps its full
    // duration: 48 frames at 24 fps end at 2 seconds.
    assetWriter->endSessionAtSourceTime(CMTimeMake(frameCount * 1000, timescale()));

    std::binary_semaphore finished(0);
    // Completion is reported through a callback that holds a reference to the local semaphore, so
    // this function must not return before the callback has released it.
    assetWriter->finishWritingWithCompletionHandler([&finished] { finished.release(); });
    finished.acquire();

    // Checked only after completion, because errors from the final writing step show up no
    // earlier.
    if (const std::optional<Error> error = assetWriter->error())
        throw EncoderError::writingFailed("Asset writer error: " + error->localizedDescription);
    printLine("✓ Spatial video created successfully: " + outputPath);
}

} // namespace lumivex
