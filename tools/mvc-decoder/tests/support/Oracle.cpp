/*
 * Decodes an H.264 stream through libavformat and libavcodec and again through h264::Decoder, and
 * brings both results into the same packed planar frames so that they compare byte for byte. The
 * libav route reads from a file, so the variant for bytes in memory writes a temporary file and
 * hands its path on. Open failures and refused features end up in Decoded::error, next to the
 * frames decoded until then. The comparison looks at frames alone, so a caller that cares about
 * errors or concealed pictures has to check those fields itself.
 */
#include "Oracle.h"

#include "common/Error.h"
#include "decoder/Decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

namespace mvcdec_test {

std::vector<uint8_t> readFile(const std::string& path)
{
    // The stream buffer iterators take raw bytes and skip no whitespace. A file that cannot be
    // opened gives an empty vector, not an error.
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

namespace {

// Copies row by row because linesize can exceed the visible width. The result has no padding, so
// firstDifference can find a sample from width and height alone, and it stays valid after the
// AVFrame is unreferenced.
Frame toFrame(const AVFrame* f)
{
    Frame out;
    out.width = f->width;
    out.height = f->height;
    // Chroma sizes round up: a 5x3 picture has 3x2 chroma planes, so 15 + 2 * 6 = 27 bytes.
    int cw = (f->width + 1) / 2, ch = (f->height + 1) / 2;
    out.data.resize(size_t(f->width) * size_t(f->height) + 2 * size_t(cw) * size_t(ch));
    // The write pointer is never reset: after the luma loop it stands at the start of Cb, and
    // after Cb at the start of Cr.
    uint8_t* d = out.data.data();
    for (int y = 0; y < f->height; ++y, d += f->width)
        std::copy_n(f->data[0] + ptrdiff_t(y) * f->linesize[0], f->width, d);
    for (int p = 1; p <= 2; ++p)
        for (int y = 0; y < ch; ++y, d += cw)
            std::copy_n(f->data[p] + ptrdiff_t(y) * f->linesize[p], cw, d);
    return out;
}

} // namespace

Decoded decodeWithLibav(const std::string& path)
{
    // The raw h264 demuxer and the decoder on one thread: what `ffmpeg -threads 1 -i` does.
    Decoded result;
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* fmt = nullptr;
    // Naming the demuxer skips format detection. On failure libavformat leaves no context behind,
    // so the early return has nothing to close.
    if (avformat_open_input(&fmt, path.c_str(), av_find_input_format("h264"), nullptr) < 0) {
        result.error = "libavformat: cannot open " + path;
        return result;
    }
    // Probing finds the stream's reorder depth as ffmpeg does; without it libavcodec starts
    // with none and, where a stream never says, outputs some pictures too early.
    avformat_find_stream_info(fmt, nullptr);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // This and the flag below must be set before avcodec_open2.
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_UNALIGNED; // crop on the left too, sample exact
    if (fmt->nb_streams < 1 || avcodec_parameters_to_context(ctx, fmt->streams[0]->codecpar) < 0
        || avcodec_open2(ctx, codec, nullptr) < 0) {
        result.error = "libavcodec: cannot open the h264 decoder";
    } else {
        // One packet can yield no frame or several, so this drains the decoder until it wants more
        // input or has ended. Draining after each packet also keeps the next send from being
        // turned away because output is waiting.
        auto receive = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0) {
                // Both formats have the same 8-bit layout and differ only in the nominal sample
                // range. A frame in another format sets the error and is left out of the list.
                if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P)
                    result.error = "libavcodec: not 8-bit 4:2:0";
                else
                    result.frames.push_back(toFrame(frame));
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            avcodec_send_packet(ctx, pkt);
            av_packet_unref(pkt);
            receive();
        }
        // A null packet starts draining, which brings out the pictures still held back for
        // reordering.
        avcodec_send_packet(ctx, nullptr);
        receive();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return result;
}

Decoded decodeWithLibav(const std::vector<uint8_t>& stream)
{
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base && *base ? base : "/tmp") + "/mvcdec-oracle-XXXXXX";
    // mkstemp replaces the six X characters in place, so afterwards path holds the real file name.
    int fd = mkstemp(path.data());
    if (fd < 0) {
        Decoded d;
        d.error = "cannot make a temporary file";
        return d;
    }
    size_t at = 0;
    // write may take fewer bytes than asked for, so each round goes on from where the last one
    // stopped.
    while (at < stream.size()) {
        ssize_t n = ::write(fd, stream.data() + at, stream.size() - at);
        if (n <= 0)
            break;
        at += size_t(n);
    }
    ::close(fd);
    Decoded d = decodeWithLibav(path);
    std::remove(path.c_str());
    return d;
}

Decoded decodeWithOurs(const std::vector<uint8_t>& stream, size_t chunk, int threads)
{
    Decoded result;
    h264::Decoder dec(threads);
    // Runs after every push and moves the sample data out instead of copying it. The errors taken
    // here are dropped; the result carries only the count.
    auto take = [&] {
        while (dec.hasPicture()) {
            h264::OutputPicture p = dec.takePicture();
            Frame f;
            f.width = p.width;
            f.height = p.height;
            f.data = std::move(p.data);
            result.frames.push_back(std::move(f));
        }
        dec.takeErrors();
    };
    try {
        // chunk must be above zero or the loop never advances. Chunks ignore NAL unit boundaries,
        // and the last may be shorter: 10000 bytes in chunks of 4096 go in as 4096, 4096 and 1808.
        for (size_t at = 0; at < stream.size(); at += chunk) {
            dec.push(stream.data() + at, std::min(chunk, stream.size() - at));
            take();
        }
        dec.flush();
        take();
    } catch (const h264::UnsupportedFeature& e) {
        result.error = e.what();
        take(); // the pictures decoded before the refused unit
    }
    // Read after the try block, so a refused stream gets its counts too.
    result.errorCount = dec.errorCount();
    result.concealed = dec.concealedCount();
    return result;
}

std::string firstDifference(const Decoded& ours, const Decoded& reference)
{
    char line[512];
    size_t n = std::min(ours.frames.size(), reference.frames.size());
    for (size_t i = 0; i < n; ++i) {
        const Frame& a = ours.frames[i];
        const Frame& b = reference.frames[i];
        // Sizes are compared first because the offsets below come from our frame's size and index
        // both buffers.
        if (a.width != b.width || a.height != b.height) {
            std::snprintf(line, sizeof line, "frame %zu: size %dx%d, libavcodec has %dx%d", i,
                          a.width, a.height, b.width, b.height);
            return line;
        }
        int cw = (a.width + 1) / 2, ch = (a.height + 1) / 2;
        // Offsets follow the packing in toFrame. With 16 luma and 8 chroma samples per macroblock
        // side, the same mbX and mbY mean the same picture area in each plane.
        struct PlaneInfo {
            const char* name;
            size_t offset;
            int w, h, mbSize;
        } planes[3] = {
            {"Y", 0, a.width, a.height, 16},
            {"Cb", size_t(a.width) * size_t(a.height), cw, ch, 8},
            {"Cr", size_t(a.width) * size_t(a.height) + size_t(cw) * size_t(ch), cw, ch, 8}};
        int widthMbs = (a.width + 15) / 16;
        for (const PlaneInfo& pl : planes) {
            // The first macroblock in raster order with a differing sample, not the first row.
            for (int mbY = 0; mbY * pl.mbSize < pl.h; ++mbY)
                for (int mbX = 0; mbX * pl.mbSize < pl.w; ++mbX)
                    for (int y = mbY * pl.mbSize; y < std::min(pl.h, (mbY + 1) * pl.mbSize); ++y)
                        for (int x = mbX * pl.mbSize; x < std::min(pl.w, (mbX + 1) * pl.mbSize);
                             ++x) {
                            // In a 176x144 frame, Cb sample (43, 17) is at 25344 + 17 * 88 + 43 =
                            // 26883 and is reported as macroblock 2 * 11 + 5 = 27. Macroblocks are
                            // counted from the edge of the cropped picture.
                            size_t k = pl.offset + size_t(y) * size_t(pl.w) + size_t(x);
                            if (a.data[k] != b.data[k]) {
                                std::snprintf(line, sizeof line,
                                              "frame %zu, plane %s, macroblock %d (x %d, y %d): "
                                              "sample (%d, %d) is %d, "
                                              "libavcodec has %d",
                                              i, pl.name, mbY * widthMbs + mbX, mbX, mbY, x, y,
                                              a.data[k], b.data[k]);
                                return line;
                            }
                        }
        }
    }
    // Reached only when all frames present in both are equal, so a differing sample is reported
    // before a differing count.
    if (ours.frames.size() != reference.frames.size()) {
        std::snprintf(line, sizeof line, "%zu frames, libavcodec has %zu", ours.frames.size(),
                      reference.frames.size());
        return line;
    }
    return {};
}

// Only sample bytes are hashed, not sizes or the number of frames.
std::string md5Hex(const std::vector<Frame>& frames)
{
    AVMD5* md5 = av_md5_alloc();
    av_md5_init(md5);
    for (const Frame& f : frames)
        av_md5_update(md5, f.data.data(), f.data.size());
    uint8_t digest[16];
    av_md5_final(md5, digest);
    av_free(md5);
    // Each snprintf writes two digits and a terminator that the next call overwrites; the last
    // terminator lands in hex[32].
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

} // namespace mvcdec_test
