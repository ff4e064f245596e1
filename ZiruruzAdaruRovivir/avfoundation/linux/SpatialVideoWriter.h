/*
 * Declares a writer that spreads its work over several threads, the input that owns both encoders,
 * the adaptor that feeds that input and the platform that creates them. The user's thread appends,
 * each encoder has a thread, and the writer adds one for muxing and one for finishing. WriterState
 * is the locked meeting point between them, while frame timing is kept without a lock and relies
 * on appends having ended before finishing begins.
 */
#pragma once

// The Linux implementation of the writer objects: two libx265 encoders (right
// eye = layer 0, left eye = layer 1), the rewrite into one MV-HEVC stream, and
// the QuickTime movie written straight to the output path.

#include "../../hevc/Multiview.h"
#include "../../quicktime/ByteSink.h"
#include "../../quicktime/QuickTimeMovieWriter.h"
#include "../AVFoundation.h"
#include "EyeEncoder.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lumivex::av::linux_impl {

// Status of one writer, shared with its input and adaptor.
class WriterState {
public:
    // Runs from unknown to writing to completed. A failure can come at each stage, and setStatus()
    // does not leave failed again.
    enum class Status { unknown, writing, completed, failed };

    Status status() const;
    void setStatus(Status status);
    // Records the first failure; later ones are dropped.
    void fail(const std::string& description);
    std::optional<Error> error() const;

private:
    // Guards both fields below, which the user's, encoder, mux and finish threads may touch.
    mutable std::mutex m_mutex;
    Status m_status = Status::unknown;
    std::optional<Error> m_error;
};

// Presentation times of the appended frames: evenly spaced from the first.
struct FrameTiming {
    // Also the index that the next frame gets as its pts.
    std::int64_t count = 0;
    std::int32_t timescale = 0;
    std::int64_t first = 0;
    // Stays 0 until the second frame fixes the spacing.
    std::int64_t duration = 0;
};

class SpatialVideoInput : public AVAssetWriterInput {
public:
    explicit SpatialVideoInput(const VideoOutputSettings& settings);
    ~SpatialVideoInput() override;

    void setExpectsMediaDataInRealTime(bool expects) override { m_realTime = expects; }
    bool isReadyForMoreMediaData() const override;
    void markAsFinished() override;

    // Whether both encoders accepted the settings.
    bool usable() const;
    const VideoOutputSettings& settings() const { return m_settings; }
    // Requires usable(), since a slot may be null.
    EyeEncoder& encoder(int layer) { return *m_encoders[layer]; }
    void attach(std::shared_ptr<WriterState> state) { m_state = std::move(state); }
    bool attached() const { return m_state != nullptr; }
    void cancel();

    // Called by the adaptor on the writer's user thread.
    bool append(EyePicture layer0, EyePicture layer1, CMTime presentationTime);
    const FrameTiming& timing() const { return m_timing; }

private:
    VideoOutputSettings m_settings;
    // Indexed by layer: 0 is the right eye, 1 the left.
    std::unique_ptr<EyeEncoder> m_encoders[2];
    std::shared_ptr<WriterState> m_state;
    // Atomic because the user's thread and the finish thread can both mark the end.
    std::atomic<bool> m_finished{false};
    bool m_realTime = false;
    FrameTiming m_timing;
};

class SpatialVideoAdaptor : public AVAssetWriterInputTaggedPixelBufferGroupAdaptor {
public:
    SpatialVideoAdaptor(std::shared_ptr<SpatialVideoInput> input,
                        const PixelBufferAttributes& attributes);
    bool appendTaggedBuffers(const std::vector<CMTaggedBuffer>& taggedBuffers,
                             CMTime presentationTime) override;

private:
    std::shared_ptr<SpatialVideoInput> m_input;
    PixelBufferAttributes m_attributes;
};

class SpatialVideoWriter : public AVAssetWriter {
public:
    // Creates the output file; returns nothing when that fails.
    static std::unique_ptr<SpatialVideoWriter> create(const std::string& path, FileType fileType);
    ~SpatialVideoWriter() override;

    bool canAddInput(const std::shared_ptr<AVAssetWriterInput>& input) const override;
    void addInput(const std::shared_ptr<AVAssetWriterInput>& input) override;
    bool startWriting() override;
    void startSessionAtSourceTime(CMTime time) override { m_sessionStart = time; }
    // Call before finishing starts, as the finish thread reads this value without a lock.
    void endSessionAtSourceTime(CMTime time) override { m_sessionEnd = time; }
    void finishWritingWithCompletionHandler(std::function<void()> handler) override;
    std::optional<Error> error() const override { return m_state->error(); }

private:
    explicit SpatialVideoWriter(int fd);
    void fail(const std::string& description);
    void mux();
    void finish();

    // Shared with m_sink; -1 once finish() has closed it.
    int m_fd;
    std::shared_ptr<WriterState> m_state = std::make_shared<WriterState>();
    std::shared_ptr<SpatialVideoInput> m_input;
    // Must stay declared before m_movie, which is constructed with a reference to the sink and is
    // destroyed first.
    std::unique_ptr<quicktime::FileSink> m_sink;
    std::unique_ptr<quicktime::QuickTimeMovieWriter> m_movie;
    std::unique_ptr<hevc::MultiviewRewriter> m_rewriter;
    std::optional<CMTime> m_sessionStart;
    std::optional<CMTime> m_sessionEnd;
    std::thread m_muxThread;
    std::thread m_finishThread;
};

class LinuxPlatform : public Platform {
public:
    std::unique_ptr<AVAssetWriter> makeAssetWriter(const std::string& outputPath,
                                                   FileType fileType) override;
    std::shared_ptr<AVAssetWriterInput> makeAssetWriterInput(
        MediaType mediaType, const VideoOutputSettings& outputSettings) override;
    std::unique_ptr<AVAssetWriterInputTaggedPixelBufferGroupAdaptor> makeTaggedPixelBufferGroupAdaptor(
        const std::shared_ptr<AVAssetWriterInput>& input,
        const PixelBufferAttributes& sourcePixelBufferAttributes) override;
    std::string unsupportedFrameSize(std::int64_t width, std::int64_t height) const override;
};

} // namespace lumivex::av::linux_impl
