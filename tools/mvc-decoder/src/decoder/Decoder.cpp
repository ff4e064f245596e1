/*
 * Decodes the base view of an H.264 byte stream into pictures in output order. push() feeds the
 * splitter, which calls onNal() for each unit; slices go through onSlice() to the view, whose jobs
 * run on the frame threads. Finished jobs come back through retire() and collect(), and onOutput
 * then queues pictures for takePicture(). An unsupported feature is remembered in failure, so
 * later push() and flush() calls throw it again, while queued pictures and errors can still be
 * taken.
 */
#include "decoder/Decoder.h"

#include "bitstream/AnnexB.h"
#include "common/Error.h"
#include "decoder/FrameThreads.h"
#include "decoder/ViewDecoder.h"
#include "syntax/ParameterSetStore.h"
#include "syntax/SliceHeader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace h264 {

struct Decoder::Impl {
    AnnexBSplitter splitter;
    std::vector<uint8_t> rbsp;
    ParameterSetStore sets; // no subset SPS: the second view is skipped
    std::unique_ptr<FrameThreads> threads;
    std::unique_ptr<ViewDecoder> view;

    // Results
    std::deque<OutputPicture> output;
    std::vector<std::vector<uint8_t>> spare; // buffers of recycled output pictures
    uint64_t outputCount = 0;
    std::vector<DecodeError> errors;
    uint64_t errorTotal = 0;
    std::string failure;

    explicit Impl(int threadCount)
        : sets([this](std::string message) { error(-1, std::move(message)); })
        , threads(std::make_unique<FrameThreads>(threadCount))
        , view(std::make_unique<ViewDecoder>(*threads, 0, 1))
    {
        view->onError = [this](int32_t picture, std::string message) {
            error(picture, std::move(message));
        };
        view->onOutput = [this](OutputPicture&& o) {
            o.outputIndex = outputCount++;
            output.push_back(std::move(o));
        };
        view->spare = &spare;
    }
    ~Impl()
    {
        // As the later member, view would be destroyed before threads by default, with jobs still
        // using it. Resetting threads here joins the workers first.
        view->abandon();
        threads.reset(); // its threads still decode pictures of the view
    }

    void error(int32_t picture, std::string message)
    {
        // Counted even when the list is full: after 10001 errors with none taken, 10000 are listed
        // and errorCount() gives 10001.
        ++errorTotal;
        if (errors.size() < 10000) // a caller that never takes them keeps a bounded list
            errors.push_back({picture, std::move(message)});
    }
    int32_t currentId() const { return view->open() ? view->current()->id : -1; }
    // Decoding ends (a refused stream): the pictures already on their way out still come out,
    // as they would have on one thread.
    void stop()
    {
        // The unfinished picture is given up first, then retire(true) waits for every running job
        // and hands it back to the view, so that collect(true) finds them all.
        view->abandon();
        threads->retire(true);
        view->collect(true);
    }

    void onNal(const uint8_t* nal, size_t size);
    void onSlice(const NalHeader& h, const uint8_t* nal, size_t size, size_t headerBytes);
};

void Decoder::Impl::onNal(const uint8_t* nal, size_t size)
{
    NalHeader h;
    size_t headerBytes = parseNalHeader(nal, size, h);
    if (headerBytes == 0) {
        error(currentId(), "damaged NAL unit header");
        return;
    }
    switch (h.type) {
    case NalSlice:
    case NalIdrSlice:
        onSlice(h, nal, size, headerBytes);
        break;
    case NalSliceA:
    case NalSliceB:
    case NalSliceC: {
        // rbsp is one buffer reused for each unit, so a reader over it is good only until the next
        // unescapeRbsp().
        unescapeRbsp(nal, size, headerBytes, rbsp);
        BitReader br(rbsp.data(), rbsp.size());
        error(-1, strayDataPartition(br, h, sets));
        break;
    }
    case NalSps:
    case NalPps: {
        // In H.264 a parameter set after a picture's slices begins a new access unit. The open
        // picture therefore ends before the store changes.
        view->finishPicture();
        unescapeRbsp(nal, size, headerBytes, rbsp);
        sets.add(h.type, BitReader(rbsp.data(), rbsp.size()));
        break;
    }
    case NalAud:
    case NalEndOfSequence:
    case NalEndOfStream:
        view->finishPicture();
        break;
    default:
        // SEI, filler, the MVC units of the second view (14, 15, 20) and reserved types.
        break;
    }
}

void Decoder::Impl::onSlice(const NalHeader& h, const uint8_t* nal, size_t size, size_t headerBytes)
{
    unescapeRbsp(nal, size, headerBytes, rbsp);
    BitReader br(rbsp.data(), rbsp.size());
    SliceHeader sh;
    try {
        sh = parseSliceHeader(br, h, sets);
    } catch (const CorruptData& e) {
        error(currentId(), std::string("slice header: ") + e.what());
        // Without a readable header the slice can't be matched to a picture, so the damage is
        // charged to the one being received.
        view->markDamaged();
        return;
    }
    const auto [pps, sps] = sets.forSlice(sh.ppsId, false);
    if (!pps || !sps) {
        error(currentId(), "slice refers to a missing parameter set");
        return;
    }
    // The sets are compared by pointer, not by content. The last header and current SPS are read
    // only while a picture is open.
    if (view->open()
        && (startsNewPicture(view->lastSliceHeader(), sh, *view->currentSps())
            || sps != view->currentSps()))
        view->finishPicture();
    if (!view->open() && !view->startPicture(sh, sps, pps))
        return;
    view->decodeSlice(sh, sps, pps, rbsp.data(), rbsp.size());
}

Decoder::Decoder(int threads) : impl_(std::make_unique<Impl>(threads)) {}
Decoder::~Decoder() = default;

void Decoder::push(const uint8_t* data, size_t size)
{
    if (!impl_->failure.empty())
        throw UnsupportedFeature(impl_->failure);
    try {
        impl_->splitter.push(data, size,
                             [this](const uint8_t* nal, size_t n) { impl_->onNal(nal, n); });
        // Takes back only jobs already done at the front, without waiting, so a picture may come
        // out in a later push() or in flush().
        impl_->threads->retire(false);
        impl_->view->collect(false);
    } catch (const UnsupportedFeature& e) {
        impl_->failure = e.what();
        impl_->stop();
        throw;
    }
}

void Decoder::flush()
{
    if (!impl_->failure.empty())
        throw UnsupportedFeature(impl_->failure);
    try {
        impl_->splitter.flush([this](const uint8_t* nal, size_t n) { impl_->onNal(nal, n); });
        if (impl_->splitter.oversized())
            impl_->error(-1, "NAL unit larger than any picture can need, dropped");
        // Must follow the splitter's flush, since the last unit may be the slice that uses a set.
        impl_->sets.reportUnused();
        impl_->view->finishPicture();
        impl_->view->flushOutput();
        impl_->threads->retire(true);
        impl_->view->collect(true);
    } catch (const UnsupportedFeature& e) {
        impl_->failure = e.what();
        impl_->stop();
        throw;
    }
}

bool Decoder::hasPicture() const { return !impl_->output.empty(); }

OutputPicture Decoder::takePicture()
{
    // Requires hasPicture(): front() on an empty deque is undefined.
    OutputPicture p = std::move(impl_->output.front());
    impl_->output.pop_front();
    return p;
}

void Decoder::recycle(OutputPicture&& picture)
{
    // One push can output many pictures (a chunk of several pictures): keeping as many buffers
    // as were in use at once saves allocating and clearing megabytes per picture.
    if (impl_->spare.size() < 32 && !picture.data.empty())
        impl_->spare.push_back(std::move(picture.data));
}

std::vector<DecodeError> Decoder::takeErrors()
{
    std::vector<DecodeError> e;
    // The swap leaves an empty list, so the limit on kept errors starts afresh; errorTotal goes on
    // counting.
    e.swap(impl_->errors);
    return e;
}

uint64_t Decoder::errorCount() const { return impl_->errorTotal; }
uint64_t Decoder::concealedCount() const { return impl_->view->concealedCount(); }
uint64_t Decoder::decodedCount() const { return impl_->view->decodedCount(); }

} // namespace h264
