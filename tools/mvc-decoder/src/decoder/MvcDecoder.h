// Decoding of both views of an MVC stereo stream (ITU-T H.264 Annex H: Stereo High and
// Multiview High): the base view (view order index 0, NAL units 1/5 with their prefix 14)
// and the second view (view order index 1, NAL units 20 with the subset SPS 15). Views of a
// higher view order index are skipped (they can never be references of these two) and an
// error line notes it once.
//
// Push the bytes of an Annex B stream in chunks of any size, call flush() at its end, and
// take the output in access-unit pairs: the base picture and the second-view picture of one
// access unit leave together, in output order, both cropped I420 (OutputPicture as in
// Decoder.h). Every access unit yields exactly one pair: a second-view picture that is
// missing or damaged is concealed (filled from the last good picture of that view) and
// flagged, never dropped, so the two views stay in step and the counts are exact.
//
// A stream with no second view (its first access unit carries neither a subset SPS nor a
// coded slice extension) ends decoding with NoSecondView, thrown by push() or flush() as soon
// as that first access unit is complete and before any pair is output. A stream feature we
// do not decode ends decoding with UnsupportedFeature, as in Decoder. After either, push()
// and flush() throw the same error again.
#pragma once

#include "decoder/Decoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace h264 {

// The stream carries no MVC second view. what() is "The video has no MVC second view."
class NoSecondView : public std::runtime_error {
public:
    NoSecondView() : std::runtime_error("The video has no MVC second view.") {}
};

// The two pictures of one access unit, in output order. `base.concealed` /
// `second.concealed` say which of them was damaged or missing and filled in.
// `base.outputIndex` and `second.outputIndex` are both the pair's index (0, 1, 2, ...).
struct OutputPair {
    OutputPicture base;
    OutputPicture second;
};

class MvcDecoder {
public:
    // threads: decoding threads; 0 picks a default from the machine's cores, 1 decodes on
    // the calling thread only. The output is the same for every thread count.
    explicit MvcDecoder(int threads = 0);
    ~MvcDecoder();
    MvcDecoder(const MvcDecoder&) = delete;
    MvcDecoder& operator=(const MvcDecoder&) = delete;

    // Bytes of the stream. Throws NoSecondView or UnsupportedFeature (see above).
    void push(const uint8_t* data, size_t size);
    // End of the stream: decodes what is left and outputs every pair still held.
    void flush();

    // Pairs ready in output order.
    bool hasPair() const;
    OutputPair takePair();
    // Gives a taken pair's memory back for a later pair; optional, except for lent pairs.
    void recycle(OutputPair&& pair);
    // From now on pairs are lent (OutputPicture::lease): no copy is made, the samples are read
    // where they were decoded, and each pair must be given back with recycle() once read (from
    // the calling thread; the decoder keeps pictures not given back and makes new ones).
    void lendPictures();

    // Errors since the last call (damaged or missing data, skipped views); counts cover the
    // whole stream.
    std::vector<DecodeError> takeErrors();
    uint64_t errorCount() const;
    uint64_t pairCount() const;          // pairs output so far
    uint64_t concealedPairCount() const; // output pairs with at least one concealed picture
    uint64_t concealedCount(
        int view) const; // output pictures of view 0 (base) or 1 (second) concealed
    int threads() const; // decoding threads in use

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace h264
