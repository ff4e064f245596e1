// Fuzz harness: the decoder's push API.
//
// Input layout:
//   byte 0    the chunk size the rest is pushed in: 1 + byte * 61 (1 .. 15556 bytes);
//   the rest  an Annex B stream.
// Check: no crash, no sanitizer report, every picture the size its dimensions say.
#include "common/Error.h"
#include "decoder/Decoder.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t chunk = 1 + size_t(data[0]) * 61;
    ++data;
    --size;
    h264::Decoder decoder;
    auto drain = [&] {
        while (decoder.hasPicture()) {
            h264::OutputPicture p = decoder.takePicture();
            size_t expect = size_t(p.width) * size_t(p.height) + 2 * size_t(p.chromaWidth) * size_t(p.chromaHeight);
            if (p.width <= 0 || p.height <= 0 || p.data.size() != expect)
                std::abort();
        }
        decoder.takeErrors();
    };
    try {
        for (size_t at = 0; at < size; at += chunk) {
            decoder.push(data + at, chunk < size - at ? chunk : size - at);
            drain();
        }
        decoder.flush();
        drain();
    } catch (const h264::UnsupportedFeature &) {
        // A refused stream ends decoding; that is a result, not a fault.
    }
    return 0;
}
