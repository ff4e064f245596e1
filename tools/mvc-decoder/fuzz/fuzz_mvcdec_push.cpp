// Fuzz harness: the decoder's push API.
//
// Input layout:
//   byte 0    the chunk size the rest is pushed in: 1 + byte * 61 (1 .. 15556 bytes);
//   the rest  an Annex B stream.
// Check: no crash, no sanitizer report, every picture the size its dimensions say; the same
// input through the two-view decoder (MvcDecoder) keeps its views in step.
#include "common/Error.h"
#include "decoder/Decoder.h"
#include "decoder/MvcDecoder.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t chunk = 1 + size_t(data[0]) * 61;
    ++data;
    --size;
    // The single view on one thread and on three (pictures side by side): the same pictures.
    auto decodeSingle = [&](int threads) {
        h264::Decoder decoder(threads);
        uint64_t hash = 1469598103934665603u;
        auto drain = [&] {
            while (decoder.hasPicture()) {
                h264::OutputPicture p = decoder.takePicture();
                size_t expect = size_t(p.width) * size_t(p.height)
                                + 2 * size_t(p.chromaWidth) * size_t(p.chromaHeight);
                if (p.width <= 0 || p.height <= 0 || p.data.size() != expect)
                    std::abort();
                for (uint8_t b : p.data)
                    hash = (hash ^ b) * 1099511628211u;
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
        } catch (const h264::UnsupportedFeature&) {
            // A refused stream ends decoding; that is a result, not a fault. The pictures
            // already on their way out still come out, however many were in flight.
            drain();
        }
        return hash ^ decoder.errorCount() ^ (decoder.decodedCount() << 32);
    };
    if (decodeSingle(1) != decodeSingle(3))
        std::abort();

    h264::MvcDecoder mvc(1);
    auto check = [](const h264::OutputPicture& p) {
        size_t expect = size_t(p.width) * size_t(p.height)
                        + 2 * size_t(p.chromaWidth) * size_t(p.chromaHeight);
        if (p.width <= 0 || p.height <= 0 || p.data.size() != expect)
            std::abort();
    };
    uint64_t pairs = 0;
    auto drainPairs = [&] {
        while (mvc.hasPair()) {
            h264::OutputPair p = mvc.takePair();
            check(p.base);
            check(p.second);
            if (p.base.width != p.second.width || p.base.height != p.second.height
                || p.base.outputIndex != pairs++)
                std::abort();
        }
        mvc.takeErrors();
    };
    try {
        for (size_t at = 0; at < size; at += chunk) {
            mvc.push(data + at, chunk < size - at ? chunk : size - at);
            drainPairs();
        }
        mvc.flush();
        drainPairs();
    } catch (const h264::UnsupportedFeature&) {
        drainPairs();
    } catch (const h264::NoSecondView&) {}
    if (mvc.pairCount() != pairs || mvc.concealedPairCount() > pairs)
        std::abort();
    return 0;
}
