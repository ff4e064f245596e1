/*
 * Encodes one eye's pictures to HEVC with libx265 on a thread of its own. The settings become a
 * parameter block, the constructor opens the encoder and keeps its stream headers, and start
 * launches the loop that takes pictures from m_input and pushes coded ones to m_output. When the
 * input is closed and drained, the loop flushes the encoder and closes the output. cancel aborts
 * both queues, after which join can return.
 */
#include "EyeEncoder.h"

#include "../SignalsBlocked.h"
#include "../Timeline.h"

#include <x265.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumivex::av::linux_impl {

// A lower CRF means better quality and larger files. Quality 0 gives 38, 1 gives 12, and 0.7 gives
// 38 - 18.2 = 19.8.
double crfForQuality(double quality) { return std::round((38.0 - 26.0 * quality) * 10.0) / 10.0; }

void X265ParamDeleter::operator()(x265_param* p) const { x265_param_free(p); }

std::string x265UnsupportedSize(std::int64_t width, std::int64_t height)
{
    // Both ends are included, so 32 and 49 pass. The height only appears in the message.
    if (width < 33 || width > 48)
        return {};
    return "Frame size " + std::to_string(width) + "x" + std::to_string(height)
           + " is not supported: libx265 crashes at widths from 33 to 48";
}

// Returns null for settings it cannot encode. The EyeEncoder constructor accepts that null, and
// start then reports the failure.
X265Params eyeEncoderParameters(const VideoOutputSettings& settings)
{
    const VideoCompressionProperties& c = settings.compressionProperties;
    constexpr std::int64_t maxSide = 16384;
    if (settings.codec != VideoCodecType::hevc || settings.width <= 0 || settings.height <= 0
        || settings.width > maxSide || settings.height > maxSide
        || !x265UnsupportedSize(settings.width, settings.height).empty())
        return nullptr;
    // The rate is passed as thousandths over 1000, so 12.5 becomes 12500/1000. NaN would slip past
    // both comparisons, hence the isfinite test, and the bounds keep the later cast to 32 bits in
    // range.
    const double scaledRate = c.expectedSourceFrameRate * 1000.0;
    if (!std::isfinite(scaledRate) || scaledRate < 1.0 || scaledRate >= 2147483648.0)
        return nullptr;
    // The clamp further down limits large values but would let NaN through to the rate control.
    if (!std::isfinite(c.quality))
        return nullptr;

    X265Params p(x265_param_alloc());
    if (!p || x265_param_default_preset(p.get(), x265Preset, nullptr) < 0)
        return nullptr;
    p->logLevel = X265_LOG_NONE; // the program's output is standard output only
    p->sourceWidth = static_cast<int>(settings.width);
    p->sourceHeight = static_cast<int>(settings.height);
    p->internalCsp = X265_CSP_I420;
    p->internalBitDepth = 8;
    p->fpsNum = static_cast<std::uint32_t>(scaledRate);
    p->fpsDenom = 1000;
    // Equal minimum and maximum fix the key frame spacing. An interval of 0 or less becomes 1.
    const int keyInterval = static_cast<int>(
        std::clamp<std::int64_t>(c.maxKeyFrameInterval, 1, 100000));
    p->keyframeMax = keyInterval;
    p->keyframeMin = keyInterval;
    // Both eyes must get the same picture types at the same places: no
    // content-driven decisions.
    p->scenecutThreshold = 0;
    p->bHistBasedSceneCut = 0;
    p->bOpenGOP = 0;
    p->bframes = 4;
    p->bFrameAdaptive = X265_B_ADAPT_NONE;
    // A B-frame may serve as a reference for others, so pictures leave the encoder in decoding
    // order, not display order. Each one therefore carries its pts.
    p->bBPyramid = 1;
    p->bEnableFades = 0;
    p->radl = 0;
    // Parameter sets are left out of the coded pictures; the constructor fetches them once through
    // x265_encoder_headers.
    p->bRepeatHeaders = 0;
    // Units start with a 4-byte length instead of a start code. The constructor and emit rely on
    // this when they skip 4 bytes.
    p->bAnnexB = 0;
    p->bEmitInfoSEI = 0;
    p->decodedPictureHashSEI = 0;
    p->bEnableAccessUnitDelimiters = 0;
    p->bEnableTemporalSubLayers = 0;
    p->bOptQpPPS = 0;
    p->bOptRefListLengthPPS = 0;
    p->maxSlices = 1;
    // x265 wants at least one whole coding tree unit; smaller pictures get a
    // smaller unit instead of a refusal.
    while (p->maxCUSize > 16 && (settings.width < p->maxCUSize || settings.height < p->maxCUSize))
        p->maxCUSize /= 2;
    p->bEmitIDRRecoverySEI = 0;
    p->rc.rateControlMode = X265_RC_CRF;
    p->rc.rfConstant = crfForQuality(std::clamp(c.quality, 0.0, 1.0));
    p->vui.bEnableVideoSignalTypePresentFlag = 1;
    p->vui.videoFormat = 5; // unspecified
    // Limited range, matching the video-range pixel format that createPixelBuffer insists on.
    p->vui.bEnableVideoFullRangeFlag = 0;
    p->vui.bEnableColorDescriptionPresentFlag = 1;
    p->vui.colorPrimaries = 1; // BT.709
    p->vui.transferCharacteristics = 1;
    p->vui.matrixCoeffs = 1;
    return p;
}

EyeEncoder::EyeEncoder(X265Params params, const char* name)
    : m_params(std::move(params))
    , m_name(name)
{
    if (!m_params)
        return;
    m_width = m_params->sourceWidth;
    m_height = m_params->sourceHeight;
    SignalsBlocked blocked; // x265 starts its worker threads here
    m_encoder = x265_encoder_open(m_params.get());
    if (!m_encoder)
        return;
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    if (x265_encoder_headers(m_encoder, &nals, &count) < 0) {
        // A null m_encoder marks the failure for start and keeps the destructor from closing the
        // encoder twice.
        x265_encoder_close(m_encoder);
        m_encoder = nullptr;
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (nals[i].sizeBytes < 4)
            continue;
        // Kept without the length prefix: a 30-byte unit is stored as 26 bytes.
        m_headers.emplace_back(nals[i].payload + 4, nals[i].payload + nals[i].sizeBytes);
    }
}

EyeEncoder::~EyeEncoder()
{
    // The order matters. cancel wakes a thread blocked on either queue, join waits until it has
    // stopped using the encoder, and only then may the encoder be closed.
    cancel();
    join();
    if (m_encoder)
        x265_encoder_close(m_encoder);
}

void EyeEncoder::start(std::function<void(const std::string&)> onFailure)
{
    m_onFailure = std::move(onFailure);
    if (!m_encoder) {
        // Here the handler runs on the caller's thread; failures during encoding call it on the
        // encoder thread. Closing the output lets a waiting consumer finish.
        m_onFailure("The video encoder is not open");
        m_output.close();
        return;
    }
    SignalsBlocked blocked;
    m_thread = std::thread([this] { run(); });
}

void EyeEncoder::cancel()
{
    m_input.abort();
    m_output.abort();
}

void EyeEncoder::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

// Returns false once m_output is closed or aborted, which tells run to stop. While the queue is
// full it blocks, so a slow consumer holds back the encoder.
bool EyeEncoder::emit(x265_nal* nals, std::uint32_t count, std::int64_t pts)
{
    EncodedPicture picture;
    picture.pts = pts;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Without Annex B, each unit starts with its 4-byte length.
        if (nals[i].sizeBytes < 6)
            continue;
        // Copied because x265 reuses its payload memory on later calls. The smallest unit kept is
        // the 4-byte length plus HEVC's 2-byte unit header.
        picture.nals.emplace_back(nals[i].payload + 4, nals[i].payload + nals[i].sizeBytes);
    }
    Timeline::Span span(m_name, "wait-output");
    return m_output.push(std::move(picture));
}

void EyeEncoder::run()
{
    const std::size_t lumaSize = static_cast<std::size_t>(m_width)
                                 * static_cast<std::size_t>(m_height);
    // Size of one chroma plane, with odd sides rounded up: a 5x5 picture has 25 luma bytes and 9
    // for each of Cb and Cr.
    const std::size_t chromaSize = static_cast<std::size_t>((m_width + 1) / 2)
                                   * static_cast<std::size_t>((m_height + 1) / 2);
    x265_picture out;
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    const auto next = [this] {
        Timeline::Span span(m_name, "wait-input");
        return m_input.pop();
    };
    while (std::optional<EyePicture> picture = next()) {
        x265_picture in;
        x265_picture_init(m_params.get(), &in);
        in.bitDepth = 8;
        in.colorSpace = X265_CSP_I420;
        // planes holds Cb then Cr when the luma comes from a pixel buffer, and otherwise Y, Cb,
        // Cr. In the second case a 5x5 picture has Cb at 25 and Cr at 34.
        std::uint8_t* chroma = picture->planes.data();
        if (picture->luma) {
            in.planes[0] = picture->luma->baseAddressOfPlane(0);
            // Pixel buffer rows are padded, so the stride is not the width: 100 pixels take 128
            // bytes.
            in.stride[0] = static_cast<int>(picture->luma->bytesPerRowOfPlane(0));
        } else {
            in.planes[0] = chroma;
            in.stride[0] = m_width;
            chroma += lumaSize;
        }
        in.planes[1] = chroma;
        in.planes[2] = chroma + chromaSize;
        in.stride[1] = (m_width + 1) / 2;
        in.stride[2] = (m_width + 1) / 2;
        in.pts = picture->pts;
        x265_picture_init(m_params.get(), &out);
        int result;
        {
            Timeline::Span span(m_name, "encode");
            result = x265_encoder_encode(m_encoder, &nals, &count, &in, &out);
        }
        if (result < 0) {
            m_onFailure("The video encoder failed on a frame");
            return;
        }
        // A result of 0 means the encoder has taken the picture but has nothing to hand out yet,
        // since it holds pictures back to reorder them.
        if (result > 0 && !emit(nals, count, out.pts))
            return;
    }
    // pop also returns nothing after an abort. Flushing then would encode pictures that nobody
    // will take.
    if (m_input.aborted())
        return;
    for (;;) {
        x265_picture_init(m_params.get(), &out);
        int result;
        {
            Timeline::Span span(m_name, "encode");
            // A null input asks for the pictures still held back; 0 means none are left.
            result = x265_encoder_encode(m_encoder, &nals, &count, nullptr, &out);
        }
        if (result < 0) {
            m_onFailure("The video encoder failed while flushing");
            return;
        }
        if (result == 0)
            break;
        if (!emit(nals, count, out.pts))
            return;
    }
    // Closed only after the last flushed picture, so the consumer sees the end of the stream once
    // it has everything.
    m_output.close();
}

} // namespace lumivex::av::linux_impl

#if defined(__SANITIZE_ADDRESS__)
// libx265 3.5 leaks one parameter block in every x265_encoder_open. A build
// under the sanitizers (the asan preset) tells the leak checker so in every
// program that encodes, whoever starts it; full unwinding at allocations makes
// the report name that very function, so nothing of ours can hide behind it.
extern "C" const char* __lsan_default_suppressions() { return "leak:x265_encoder_open\n"; }

// Quietly: the programs' own error output is checked word for word.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
#endif
