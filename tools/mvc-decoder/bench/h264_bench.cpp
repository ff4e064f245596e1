// h264-bench <stream.264> [rounds]: decodes the stream with our decoder and with libavcodec
// (one thread), alternating, and prints frames per second of each (best and median of the
// rounds) and their ratio. Decoding only: pictures are taken and dropped.
#include "Oracle.h"
#include "common/Error.h"
#include "decoder/Decoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using Clock = std::chrono::steady_clock;

// Returns the number of pictures, or -1 when the decoder counted errors, which main refuses like a
// count of 0.
long decodeOurs(const std::vector<uint8_t>& s)
{
    h264::Decoder d;
    long frames = 0;
    // The stream goes in as pieces of 1 MiB, the last one shorter: 2.5 MiB makes pushes of 1, 1
    // and 0.5 MiB.
    const size_t chunk = size_t(1) << 20;
    for (size_t at = 0; at < s.size(); at += chunk) {
        d.push(s.data() + at, std::min(chunk, s.size() - at));
        while (d.hasPicture()) {
            d.recycle(d.takePicture());
            ++frames;
        }
    }
    // Pictures still held back at the end of the stream come out after the flush; without this
    // second loop they would be missing from the count.
    d.flush();
    while (d.hasPicture()) {
        d.recycle(d.takePicture());
        ++frames;
    }
    return d.errorCount() ? -1 : frames;
}

long decodeLibav(const char* path)
{
    AVFormatContext* fmt = nullptr;
    // Naming the raw H.264 demuxer skips format probing. Its output has a single stream, hence
    // streams[0] below.
    if (avformat_open_input(&fmt, path, av_find_input_format("h264"), nullptr) < 0)
        return -1;
    avformat_find_stream_info(fmt, nullptr);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, fmt->streams[0]->codecpar);
    // The thread count must be set before avcodec_open2, which sets up the threading.
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    long frames = 0;
    auto receive = [&] {
        // A nonzero result ends the loop both when the decoder wants more input and when it is
        // fully drained. Emptying it after each packet lets it accept the next one.
        while (avcodec_receive_frame(ctx, frame) == 0) {
            ++frames;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        receive();
    }
    // A null packet puts the decoder into draining mode, so the frames it delayed for reordering
    // are counted too.
    avcodec_send_packet(ctx, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return frames;
}

// Takes a copy, so the caller's values keep their round order. An even count gives the mean of the
// middle two: 10, 20, 30, 50 gives 25. The list must not be empty, which main ensures by running
// at least one round.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fputs("Usage: h264-bench <stream.264> [rounds]\n", stderr);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    // atoi gives 0 for text that is no number, and the lower bound turns that into one round.
    const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<uint8_t> stream = mvcdec_test::readFile(argv[1]);
    if (stream.empty()) {
        std::fprintf(stderr, "h264-bench: ERROR: cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<double> ours, ref;
    long framesOurs = 0, framesRef = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        try {
            framesOurs = decodeOurs(stream);
        } catch (const h264::UnsupportedFeature& e) {
            std::fprintf(stderr, "h264-bench: ERROR: %s\n", e.what());
            return 1;
        }
        // Ends our span and starts libavcodec's.
        auto t1 = Clock::now();
        framesRef = decodeLibav(argv[1]);
        auto t2 = Clock::now();
        // Speeds are comparable only for equal work, so differing counts end the benchmark as a
        // failed decode does.
        if (framesOurs <= 0 || framesRef <= 0 || framesOurs != framesRef) {
            std::fprintf(stderr, "h264-bench: ERROR: frames decoded: ours %ld, libavcodec %ld\n",
                         framesOurs, framesRef);
            return 1;
        }
        // For example, 300 frames in 1.5 s are 200 fps.
        ours.push_back(double(framesOurs) / std::chrono::duration<double>(t1 - t0).count());
        ref.push_back(double(framesRef) / std::chrono::duration<double>(t2 - t1).count());
        std::printf("round %d: ours %.1f fps, libavcodec %.1f fps\n", r + 1, ours.back(),
                    ref.back());
    }
    double bestOurs = *std::max_element(ours.begin(), ours.end());
    double bestRef = *std::max_element(ref.begin(), ref.end());
    std::printf("frames: %ld\n", framesOurs);
    std::printf("ours:       best %.1f fps, median %.1f fps\n", bestOurs, median(ours));
    std::printf("libavcodec: best %.1f fps, median %.1f fps (one thread)\n", bestRef, median(ref));
    // Divides best by best and median by median, which may come from different rounds. Above 1
    // means our decoder is faster.
    std::printf("ratio (ours / libavcodec): best %.2f, median %.2f\n", bestOurs / bestRef,
                median(ours) / median(ref));
    return 0;
}
