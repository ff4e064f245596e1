// The decoder's public interface: push the bytes of an Annex B stream in chunks of any
// size, call flush() at its end, and take the pictures in output order.
//
// A stream feature we do not decode ends decoding with UnsupportedFeature (thrown by push()
// or flush() once a slice uses it, before any picture of that sequence is output). Damaged
// data never stops decoding: the unit is dropped or the picture concealed, and an error names
// the picture. A parameter set or data partition that no slice uses is damage too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace h264 {

// A picture in output order, cropped, as I420 planes.
struct OutputPicture {
    int width = 0; // cropped luma size
    int height = 0;
    int chromaWidth = 0;
    int chromaHeight = 0;
    std::vector<uint8_t> data; // Y (width * height), then Cb and Cr (chromaWidth * chromaHeight each)
    int32_t poc = 0;
    uint64_t outputIndex = 0;  // 0, 1, 2, ... in output order
    int32_t pictureNumber = 0; // number of the picture in decoding order (the one errors name)
    bool concealed = false;    // parts of it were damaged or missing and filled in
    // A lent picture (MvcDecoder::lendPictures): `data` is empty and the planes (Y, Cb, Cr,
    // rows `stride` bytes apart) lie in the decoder's own picture, which stays unchanged until
    // it is given back with recycle() or the decoder is destroyed.
    std::array<const uint8_t*, 3> plane{};
    std::array<int, 3> stride{};
    void* lease = nullptr;

    const uint8_t* y() const { return data.data(); }
    const uint8_t* cb() const { return data.data() + size_t(width) * size_t(height); }
    const uint8_t* cr() const { return cb() + size_t(chromaWidth) * size_t(chromaHeight); }
};

struct DecodeError {
    int32_t pictureNumber = -1; // the picture the error hit; -1 when it hit none (a parameter set)
    std::string message;
};

class Decoder {
public:
    // threads: decoding threads (pictures decoded side by side, each waiting for the rows of
    // its references); 1 decodes on the calling thread only. The output is the same for any.
    explicit Decoder(int threads = 1);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Bytes of the stream; NAL units are decoded as soon as they are complete.
    void push(const uint8_t* data, size_t size);
    // End of the stream: decodes the last unit and outputs every picture still held.
    void flush();

    // Pictures ready in output order.
    bool hasPicture() const;
    OutputPicture takePicture();
    // Gives a taken picture's memory back for a later picture (saves allocating and
    // clearing megabytes per picture); optional.
    void recycle(OutputPicture&& picture);

    // Errors since the last call (damaged or missing data); the counts cover the whole stream.
    std::vector<DecodeError> takeErrors();
    uint64_t errorCount() const;
    uint64_t concealedCount() const;
    uint64_t decodedCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace h264
