#pragma once

// One libx265 encoder for one eye, fed on a thread of its own through small
// bounded queues.

#include "../AVFoundation.h"
#include "BoundedQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct x265_param;
struct x265_encoder;
struct x265_nal;

namespace lumivex::av::linux_impl {

// The x265 preset of both eyes; to be revisited after measuring real titles.
inline constexpr const char* x265Preset = "medium";

// Maps the writer's quality (0.0 to 1.0) to a constant rate factor, rounded
// to a tenth. A starting point, to be calibrated on real footage.
double crfForQuality(double quality);

struct X265ParamDeleter {
    void operator()(x265_param* p) const;
};
using X265Params = std::unique_ptr<x265_param, X265ParamDeleter>;

// Debian's libx265 3.5 corrupts its heap at frame widths from 33 to 48 and
// aborts when the encoder is closed (under ffmpeg too; 8-bit at heights up to
// 32, 10-bit at any height; tests/x265-small-sizes.sh, the README lists the
// sizes tried). Returns why such a size is refused, else nothing; no encoder
// is opened for it.
std::string x265UnsupportedSize(std::int64_t width, std::int64_t height);

// The encoder parameters of both eyes, made by this one function so that the
// two streams cannot drift apart in picture types, POCs or reference
// structure. Returns nothing for settings x265 cannot take.
X265Params eyeEncoderParameters(const VideoOutputSettings& settings);

// An I420 picture for the encoder. The luma of an appended pixel buffer is
// read where it is (x265 copies its input anyway); only the chroma, which
// x265 cannot take interleaved, is rearranged.
struct EyePicture {
    std::vector<std::uint8_t> planes; // Y (unless `luma` holds it), then U, then V
    CVPixelBufferRef luma;            // when set: plane 0 is the luma
    std::int64_t pts = 0;
};

// One access unit of one eye, in decode order.
struct EncodedPicture {
    std::vector<std::vector<std::uint8_t>> nals; // without start codes or lengths
    std::int64_t pts = 0;
};

class EyeEncoder {
public:
    // Eight frames in keep the encoder busy between the frame loop's polls;
    // the deeper output lets one eye's encoder run ahead of the other's for
    // a while (encoded pictures are small) instead of waiting for it.
    static constexpr std::size_t inputDepth = 8;
    static constexpr std::size_t outputDepth = 32;

    // `name`: the encoding thread's name in the timeline.
    explicit EyeEncoder(X265Params params, const char* name = "encoder");
    ~EyeEncoder();
    EyeEncoder(const EyeEncoder&) = delete;
    EyeEncoder& operator=(const EyeEncoder&) = delete;

    bool isOpen() const { return m_encoder != nullptr; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // VPS, SPS and PPS, each without start code.
    const std::vector<std::vector<std::uint8_t>>& headers() const { return m_headers; }

    // Starts the encoding thread; onFailure runs on it when x265 fails.
    void start(std::function<void(const std::string&)> onFailure);
    BoundedQueue<EyePicture>& input() { return m_input; }
    BoundedQueue<EncodedPicture>& output() { return m_output; }
    // Stops at once, dropping queued pictures.
    void cancel();
    void join();

private:
    void run();
    bool emit(x265_nal* nals, std::uint32_t count, std::int64_t pts);

    X265Params m_params;
    x265_encoder* m_encoder = nullptr;
    int m_width = 0;
    int m_height = 0;
    std::vector<std::vector<std::uint8_t>> m_headers;
    BoundedQueue<EyePicture> m_input{inputDepth};
    BoundedQueue<EncodedPicture> m_output{outputDepth};
    std::function<void(const std::string&)> m_onFailure;
    const char* m_name = "encoder";
    std::thread m_thread;
};

} // namespace lumivex::av::linux_impl
