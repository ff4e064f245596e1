/*
 * Turns pairs of pixel buffers, one per eye, into a single two-layer HEVC movie. The adaptor
 * checks and converts each pair and the input queues one picture to each encoder; the mux thread
 * then takes one encoded picture from each, combines them and appends the result as a sample. The
 * order is addInput, startWriting, appends, then finishing, which closes the inputs, joins the
 * threads, writes the track description and closes the file. Writer and input share one
 * WriterState, where a failure from whichever thread ends the run.
 */
#include "SpatialVideoWriter.h"

#include "../../hevc/Nal.h"
#include "../../quicktime/DecoderConfiguration.h"
#include "../SignalsBlocked.h"
#include "../Timeline.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <system_error>
#include <unistd.h>

namespace lumivex::av::linux_impl {

namespace {

bool fitsInt32(std::int64_t v)
{
    // Guards the narrowing to int32 that finish() does with the disparity adjustment.
    return v >= std::numeric_limits<std::int32_t>::min()
           && v <= std::numeric_limits<std::int32_t>::max();
}

// The settings this writer can produce: two layers with view ids 0 and 1,
// the left eye as view 1 or 0, and values its boxes can hold.
bool supportedSettings(const VideoOutputSettings& s)
{
    const VideoCompressionProperties& c = s.compressionProperties;
    const std::vector<std::int64_t> zeroOne{0, 1};
    // The upper bound 0xFFFFFFFF is the largest value that survives the cast to uint32 in
    // finish(); a larger one would wrap there.
    return c.mvhevcVideoLayerIDs == zeroOne && c.mvhevcViewIDs == zeroOne
           && (c.mvhevcLeftAndRightViewIDs == std::vector<std::int64_t>{1, 0}
               || c.mvhevcLeftAndRightViewIDs == std::vector<std::int64_t>{0, 1})
           && c.horizontalFieldOfView >= 0 && c.horizontalFieldOfView <= 0xFFFFFFFFll
           && fitsInt32(c.horizontalDisparityAdjustment);
}

// '420v' (plane 1 holds Cb and Cr side by side) for the encoder: the luma
// stays where it is, the chroma becomes the U and V planes of I420.
EyePicture toI420(const CVPixelBufferRef& buffer, std::int64_t pts)
{
    const auto w = static_cast<std::size_t>(buffer->width());
    const auto h = static_cast<std::size_t>(buffer->height());
    // Rounds up, so an odd last column or row keeps its chroma: width 5 gives 3 chroma samples,
    // width 4 gives 2.
    const std::size_t cw = (w + 1) / 2;
    const std::size_t ch = (h + 1) / 2;
    EyePicture picture;
    picture.pts = pts;
    // The encoder reads plane 0 from this buffer later, on its own thread, so the pixels must stay
    // unchanged after the append.
    picture.luma = buffer;
    // Only U and V are stored, since `luma` is set. For 1920x1080 each plane is 960 * 540 = 518400
    // bytes, so V begins at offset 518400 of 1036800.
    picture.planes.resize(2 * cw * ch);
    std::uint8_t* u = picture.planes.data();
    std::uint8_t* v = u + cw * ch;
    const std::uint8_t* chroma = buffer->baseAddressOfPlane(1);
    const std::size_t chromaRow = buffer->bytesPerRowOfPlane(1);
    for (std::size_t r = 0; r < ch; ++r) {
        // The source steps by its own row length, which can exceed 2 * cw through padding, while
        // the output rows are packed at cw bytes.
        const std::uint8_t* row = chroma + r * chromaRow;
        std::uint8_t* ur = u + r * cw;
        std::uint8_t* vr = v + r * cw;
        for (std::size_t c = 0; c < cw; ++c) {
            ur[c] = row[2 * c];
            vr[c] = row[2 * c + 1];
        }
    }
    return picture;
}

// Borrowed pointers into the header list that was searched; that list must outlive them.
struct ParameterSetUnits {
    const std::vector<std::uint8_t>* sps = nullptr;
    const std::vector<std::uint8_t>* pps = nullptr;
};

// Picks the first SPS and the first PPS and throws when either is absent, which makes
// startWriting() fail before a thread is started.
ParameterSetUnits findParameterSets(const std::vector<std::vector<std::uint8_t>>& headers)
{
    ParameterSetUnits units;
    for (const auto& nal : headers) {
        if (nal.size() < 2)
            continue;
        // The type is the six bits below the top bit of the first header byte: 0x42 gives 33 (SPS)
        // and 0x44 gives 34 (PPS). Units shorter than the two-byte header were skipped above.
        const int type = (nal[0] >> 1) & 0x3F;
        if (type == hevc::SPS_NUT && !units.sps)
            units.sps = &nal;
        else if (type == hevc::PPS_NUT && !units.pps)
            units.pps = &nal;
    }
    if (!units.sps || !units.pps)
        throw hevc::BitstreamError("the encoder made no SPS or PPS");
    return units;
}

} // namespace

// ---- WriterState ----

WriterState::Status WriterState::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

// Failure is final: once an encoder or the mux has failed, a later writing or completed is
// ignored.
void WriterState::setStatus(Status status)
{
    std::lock_guard lock(m_mutex);
    if (m_status != Status::failed)
        m_status = status;
}

void WriterState::fail(const std::string& description)
{
    std::lock_guard lock(m_mutex);
    if (!m_error)
        m_error = Error{description};
    m_status = Status::failed;
}

std::optional<Error> WriterState::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

// ---- SpatialVideoInput ----

SpatialVideoInput::SpatialVideoInput(const VideoOutputSettings& settings) : m_settings(settings)
{
    // A constructor cannot return an error, so refused settings leave the encoder slots empty.
    // usable() reports that, and canAddInput() then turns the input away.
    if (!supportedSettings(settings))
        return;
    // Each eye gets parameters from the same function.
    for (int layer = 0; layer < 2; ++layer) {
        std::unique_ptr<EyeEncoder>& encoder = m_encoders[layer];
        X265Params params = eyeEncoderParameters(settings);
        if (!params)
            return;
        encoder = std::make_unique<EyeEncoder>(std::move(params),
                                               layer == 0 ? "encoder-0" : "encoder-1");
        if (!encoder->isOpen())
            return;
    }
}

SpatialVideoInput::~SpatialVideoInput() { cancel(); }

bool SpatialVideoInput::usable() const
{
    return m_encoders[0] && m_encoders[0]->isOpen() && m_encoders[1] && m_encoders[1]->isOpen();
}

// Reaches whichever encoders exist, because the constructor may have stopped after none or one.
void SpatialVideoInput::cancel()
{
    for (auto& encoder : m_encoders)
        if (encoder)
            encoder->cancel();
}

bool SpatialVideoInput::isReadyForMoreMediaData() const
{
    // Both queues need room because append() pushes one picture to each.
    return usable() && m_state && m_state->status() == WriterState::Status::writing && !m_finished
           && m_encoders[0]->input().hasRoom() && m_encoders[1]->input().hasRoom();
}

void SpatialVideoInput::markAsFinished()
{
    // The exchange lets just the first call close the queues; finish() calls this again on its own
    // thread even if the user already did. Closing ends the input, whereas cancel() drops what is
    // queued.
    if (m_finished.exchange(true) || !usable())
        return;
    for (auto& encoder : m_encoders)
        encoder->input().close();
}

// Accepts a pair only if its time continues the even spacing. The first frame sets start and
// timescale, the second sets the duration, and later ones must match. With times 0 and 1001 the
// third must be 0 + 2 * 1001 = 2002; otherwise it is refused and nothing is queued.
bool SpatialVideoInput::append(EyePicture layer0, EyePicture layer1, CMTime time)
{
    if (!usable() || !m_state || m_state->status() != WriterState::Status::writing || m_finished)
        return false;
    FrameTiming& t = m_timing;
    if (t.count == 0) {
        // Must be positive, as finish() reads a timescale of 0 as no frame appended.
        if (time.timescale <= 0)
            return false;
        t.timescale = time.timescale;
        t.first = time.value;
    } else {
        // Timescales are compared as they stand, without conversion, so 2/48 is refused after a
        // first frame in 1/24.
        if (time.timescale != t.timescale)
            return false;
        if (t.count == 1) {
            // The step must be at least 1 and fit the 32-bit duration that finish() hands to the
            // movie.
            if (time.value <= t.first
                || time.value - t.first > std::numeric_limits<std::uint32_t>::max())
                return false;
            t.duration = time.value - t.first;
        } else if (time.value != t.first + t.count * t.duration) {
            // The movie gives every frame the same duration.
            return false;
        }
    }
    ++t.count;
    return m_encoders[0]->input().push(std::move(layer0))
           && m_encoders[1]->input().push(std::move(layer1));
}

// ---- SpatialVideoAdaptor ----

SpatialVideoAdaptor::SpatialVideoAdaptor(std::shared_ptr<SpatialVideoInput> input,
                                         const PixelBufferAttributes& attributes)
    : m_input(std::move(input))
    , m_attributes(attributes)
{}

// Checks the whole pair before converting anything, so a bad buffer for one eye cannot leave the
// two encoders with different frame counts.
bool SpatialVideoAdaptor::appendTaggedBuffers(const std::vector<CMTaggedBuffer>& taggedBuffers,
                                              CMTime presentationTime)
{
    if (taggedBuffers.size() != 2)
        return false;
    const CVPixelBufferRef* layers[2] = {nullptr, nullptr};
    for (const CMTaggedBuffer& tagged : taggedBuffers) {
        const std::optional<std::int64_t> layer = tagged.value(CMTag::Category::videoLayerID);
        // A filled slot means the layer came twice. With exactly two buffers and no duplicate,
        // both slots are set after the loop.
        if (!layer || (*layer != 0 && *layer != 1) || layers[*layer] || !tagged.pixelBuffer)
            return false;
        const PixelBuffer& buffer = *tagged.pixelBuffer;
        if (buffer.pixelFormatType() != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange
            || buffer.width() != m_input->settings().width
            || buffer.height() != m_input->settings().height || !buffer.baseAddressOfPlane(0)
            || !buffer.baseAddressOfPlane(1))
            return false;
        // Points into the caller's vector, not at a copy, because the loop variable is a
        // reference.
        layers[*layer] = &tagged.pixelBuffer;
    }
    // Both eyes carry the frame's number as pts, 0 for the first, rather than its time. mux()
    // compares these numbers to pair the streams, and the real timescale is applied in finish().
    const std::int64_t index = m_input->timing().count;
    return m_input->append(toI420(*layers[0], index), toI420(*layers[1], index), presentationTime);
}

// ---- SpatialVideoWriter ----

std::unique_ptr<SpatialVideoWriter> SpatialVideoWriter::create(const std::string& path,
                                                               FileType fileType)
{
    if (fileType != FileType::quickTimeMovie)
        return nullptr;
    // Never write through what is already there: the caller removed any old file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    // The constructor is private, so std::make_unique cannot be used here.
    return std::unique_ptr<SpatialVideoWriter>(new SpatialVideoWriter(fd));
}

SpatialVideoWriter::SpatialVideoWriter(int fd)
    : m_fd(fd)
    , m_sink(std::make_unique<quicktime::FileSink>(fd))
    , m_movie(std::make_unique<quicktime::QuickTimeMovieWriter>(*m_sink))
{}

// Cancelling first releases threads that wait on the queues, so the joins can end. The encoder
// threads call fail() on this object through onFailure and must be joined before its members go.
SpatialVideoWriter::~SpatialVideoWriter()
{
    if (m_input)
        m_input->cancel();
    if (m_muxThread.joinable())
        m_muxThread.join();
    if (m_finishThread.joinable())
        m_finishThread.join();
    if (m_input) {
        m_input->encoder(0).join();
        m_input->encoder(1).join();
    }
    // Still open unless finish() got as far as closing it and set -1.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SpatialVideoWriter::canAddInput(const std::shared_ptr<AVAssetWriterInput>& input) const
{
    const auto spatial = std::dynamic_pointer_cast<SpatialVideoInput>(input);
    // Requiring usable() here is what lets the rest of the writer call encoder(0) and encoder(1)
    // without checking for null.
    return spatial && spatial->usable() && !spatial->attached() && !m_input
           && m_state->status() == WriterState::Status::unknown;
}

void SpatialVideoWriter::addInput(const std::shared_ptr<AVAssetWriterInput>& input)
{
    if (!canAddInput(input))
        return;
    m_input = std::dynamic_pointer_cast<SpatialVideoInput>(input);
    // From here the input sees the writer's status, and its shared ownership keeps the state alive
    // if the input outlives the writer.
    m_input->attach(m_state);
}

void SpatialVideoWriter::fail(const std::string& description)
{
    // The status changes before the queues are aborted, so a thread woken by the abort already
    // finds the writer failed.
    m_state->fail(description);
    if (m_input)
        m_input->cancel();
}

bool SpatialVideoWriter::startWriting()
{
    if (m_state->status() != WriterState::Status::unknown)
        return false;
    if (!m_input) {
        fail("The writer has no input");
        return false;
    }
    try {
        // The encoders made their parameter sets when they were opened, so the rewriter can be
        // built before a picture has been encoded.
        const ParameterSetUnits right = findParameterSets(m_input->encoder(0).headers());
        const ParameterSetUnits left = findParameterSets(m_input->encoder(1).headers());
        const auto& ids = m_input->settings().compressionProperties.mvhevcLeftAndRightViewIDs;
        // Both indexes exist and both casts keep the value, as supportedSettings() admits only {1,
        // 0} and {0, 1}.
        m_rewriter = std::make_unique<hevc::MultiviewRewriter>(
            *right.sps, *right.pps, *left.sps, *left.pps, hevc::Layer1Variant::A2,
            hevc::MultiviewViews{static_cast<int>(ids[0]), static_cast<int>(ids[1])});
        m_movie->begin();
    } catch (const std::exception& e) {
        fail(e.what());
        return false;
    }
    // Set before the threads start, so that a failure they report follows it and stays.
    m_state->setStatus(WriterState::Status::writing);
    auto onFailure = [this](const std::string& message) { fail(message); };
    m_input->encoder(0).start(onFailure);
    m_input->encoder(1).start(onFailure);
    // Must precede the thread's creation, because a new thread inherits the signal mask of its
    // creator.
    SignalsBlocked blocked;
    m_muxThread = std::thread([this] { mux(); });
    return true;
}

void SpatialVideoWriter::mux()
{
    EyeEncoder& right = m_input->encoder(0);
    EyeEncoder& left = m_input->encoder(1);
    // Counts access units in decode order; the pts can differ from it where the encoder reorders
    // pictures.
    std::int64_t k = 0;
    try {
        for (;;) {
            std::optional<EncodedPicture> base;
            std::optional<EncodedPicture> second;
            {
                Timeline::Span span("mux", "wait-layer0");
                base = right.output().pop();
            }
            {
                Timeline::Span span("mux", "wait-layer1");
                second = left.output().pop();
            }
            // Tested before the empty checks, so that a cancelled run ends quietly instead of
            // being reported as eyes out of step.
            if (right.output().aborted() || left.output().aborted())
                return;
            if (!base && !second)
                return;
            const std::string outOfStep = "Eye streams out of step at frame " + std::to_string(k);
            // One eye ending early or a differing pts, such as 5 against 4, would pair pictures of
            // different moments, so the run fails.
            if (!base || !second || base->pts != second->pts)
                throw std::runtime_error(outOfStep);

            std::optional<hevc::MultiviewRewriter::AccessUnit> unit;
            {
                Timeline::Span span("mux", "rewrite");
                unit = m_rewriter->combine(base->nals, second->nals, k);
            }
            Timeline::Span span("mux", "write");
            // These spans borrow the bytes of `unit`, which lives until the end of this round.
            std::vector<std::span<const std::uint8_t>> units(unit->nals.begin(), unit->nals.end());
            m_movie->appendSample(units, base->pts, unit->baseIsIdr);
            ++k;
        }
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

// Returns at once; the handler runs on the finish thread after success and failure alike, so it
// must read the status or error. It must not destroy the writer, whose destructor joins that
// thread.
void SpatialVideoWriter::finishWritingWithCompletionHandler(std::function<void()> handler)
{
    SignalsBlocked blocked;
    m_finishThread = std::thread([this, handler = std::move(handler)] {
        finish();
        if (handler)
            handler();
    });
}

void SpatialVideoWriter::finish()
{
    if (!m_input || m_state->status() == WriterState::Status::unknown) {
        fail("The writer was never started");
        return;
    }
    // Closing the inputs lets the encoders run out and end their outputs, which in turn ends
    // mux(). Joining before the close would wait forever.
    m_input->markAsFinished();
    if (m_muxThread.joinable())
        m_muxThread.join();
    m_input->encoder(0).join();
    m_input->encoder(1).join();
    // A failure is already recorded, so the movie is left without its ending and the destructor
    // closes the file.
    if (m_state->status() != WriterState::Status::writing)
        return;
    try {
        const FrameTiming& timing = m_input->timing();
        std::int64_t timescale = timing.timescale;
        std::int64_t duration = timing.duration;
        // With no frame appended, the timescale comes from the session end, or else is 600.
        if (timescale == 0 && m_sessionEnd && m_sessionEnd->timescale > 0)
            timescale = m_sessionEnd->timescale;
        if (timescale == 0)
            timescale = 600;
        // A single frame has no successor to measure, so it lasts until the session end: first 0
        // and end 1001 give 1001. An end in another timescale is not converted, and the duration
        // becomes 1 below.
        if (timing.count == 1 && m_sessionEnd && m_sessionEnd->timescale == timescale)
            duration = m_sessionEnd->value - timing.first;
        if (timing.count <= 1 && duration <= 0)
            duration = 1;
        if (duration <= 0 || duration > std::numeric_limits<std::uint32_t>::max())
            throw std::runtime_error("The frame duration does not fit the movie");
        // Each appended pair must have become one sample: 10 appended but 9 written fails at frame
        // 9.
        if (static_cast<std::int64_t>(m_movie->samples().size()) != timing.count)
            throw std::runtime_error("Eye streams out of step at frame "
                                     + std::to_string(m_movie->samples().size()));

        const VideoOutputSettings& s = m_input->settings();
        quicktime::VideoTrackFormat format;
        format.width = static_cast<std::uint32_t>(s.width);
        format.height = static_cast<std::uint32_t>(s.height);
        format.hvcC = quicktime::hevcDecoderConfigurationRecord(m_rewriter->parameterSets());
        format.lhvC = quicktime::layeredHevcDecoderConfigurationRecord(m_rewriter->parameterSets());
        format.hasLeftEyeView = s.compressionProperties.hasLeftStereoEyeView;
        format.hasRightEyeView = s.compressionProperties.hasRightStereoEyeView;
        format.disparityAdjustment = static_cast<std::int32_t>(
            s.compressionProperties.horizontalDisparityAdjustment);
        format.horizontalFieldOfView = static_cast<std::uint32_t>(
            s.compressionProperties.horizontalFieldOfView);
        m_movie->finish(format, static_cast<std::uint32_t>(timescale),
                        static_cast<std::uint32_t>(duration));
        const int fd = m_fd;
        // Cleared before the close, so the destructor does not close the number again, by then
        // perhaps reused, even when this close fails.
        m_fd = -1;
        // Closing can report a write error that earlier writes did not, so the status becomes
        // completed only afterwards.
        if (::close(fd) != 0)
            throw std::system_error(errno, std::generic_category(), "Cannot write the movie file");
        m_state->setStatus(WriterState::Status::completed);
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

// ---- LinuxPlatform ----

std::unique_ptr<AVAssetWriter> LinuxPlatform::makeAssetWriter(const std::string& outputPath,
                                                              FileType fileType)
{
    return SpatialVideoWriter::create(outputPath, fileType);
}

std::shared_ptr<AVAssetWriterInput> LinuxPlatform::makeAssetWriterInput(
    MediaType mediaType, const VideoOutputSettings& outputSettings)
{
    if (mediaType != MediaType::video)
        return nullptr;
    // Returned even when the settings are refused; canAddInput() is where that shows.
    return std::make_shared<SpatialVideoInput>(outputSettings);
}

std::unique_ptr<AVAssetWriterInputTaggedPixelBufferGroupAdaptor>
LinuxPlatform::makeTaggedPixelBufferGroupAdaptor(
    const std::shared_ptr<AVAssetWriterInput>& input,
    const PixelBufferAttributes& sourcePixelBufferAttributes)
{
    auto spatial = std::dynamic_pointer_cast<SpatialVideoInput>(input);
    if (!spatial)
        return nullptr;
    return std::make_unique<SpatialVideoAdaptor>(std::move(spatial), sourcePixelBufferAttributes);
}

std::string LinuxPlatform::unsupportedFrameSize(std::int64_t width, std::int64_t height) const
{
    return x265UnsupportedSize(width, height);
}

} // namespace lumivex::av::linux_impl

namespace lumivex::av {

namespace {
// Not owned: the caller keeps the replacement alive while it is set. Null selects the Linux
// platform. Access takes no lock, so set it before other threads call platform().
Platform* g_replacement = nullptr;
}

Platform& platform()
{
    static linux_impl::LinuxPlatform linuxPlatform;
    return g_replacement ? *g_replacement : linuxPlatform;
}

void setPlatform(Platform* replacement) { g_replacement = replacement; }

} // namespace lumivex::av
