#include "decoder/MvcDecoder.h"

#include "bitstream/AnnexB.h"
#include "common/Error.h"
#include "decoder/FrameThreads.h"
#include "decoder/ThreadStats.h"
#include "decoder/ViewDecoder.h"
#include "syntax/ParameterSetStore.h"
#include "syntax/SliceHeader.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <thread>
#include <utility>

#ifdef __linux__
#include <sched.h>
#endif

namespace h264 {

struct MvcDecoder::Impl {
    AnnexBSplitter splitter;
    std::vector<uint8_t> rbsp;
    ParameterSetStore sets;
    // Pictures of both views are decoded side by side: the second view's picture of an access
    // unit waits for the rows of the base picture it predicts from, the next base picture for
    // the rows of its references, and so on (FrameThreads).
    std::unique_ptr<FrameThreads> threads;
    std::array<std::unique_ptr<ViewDecoder>, 2> views; // view order index 0 and 1

    // Access units as the parser sees them.
    struct Track {
        bool open = false;     // a picture of this view is being received
        bool doneInAu = false; // this view has slices in the current access unit
        bool has = false;      // this view's picture of the current access unit was started
        int32_t poc = 0;       // its POC
        SliceHeader lastSh;
        std::shared_ptr<const Sps> sps;
    };
    std::array<Track, 2> track;
    bool baseFinished = false; // the base picture of the current access unit has ended
    Picture* auBase = nullptr; // that picture: the second view's inter-view reference
    bool auOpen = false;
    uint16_t baseViewId = 0; // view_id of the base view (prefix NAL unit, else the subset SPS)
    bool sawMvc = false;     // a subset SPS or a slice extension was seen
    bool firstAuDone = false;
    bool notedSkippedViews = false;

    // Results
    std::array<std::deque<OutputPicture>, 2> queue; // output of each view waiting for its pair
    std::deque<OutputPair> pairs;
    std::vector<std::vector<uint8_t>> spare;
    uint64_t pairTotal = 0;
    uint64_t concealedPairs = 0;
    uint64_t concealedView[2] = {0, 0};
    std::vector<DecodeError> errors;
    uint64_t errorTotal = 0;
    std::string failure;
    bool failedNoSecondView = false;

    explicit Impl(int threadCount)
        : sets([this](std::string message) { error(-1, std::move(message)); })
        , threads(std::make_unique<FrameThreads>(threadCount))
    {
        for (int v = 0; v < 2; ++v) {
            views[size_t(v)] = std::make_unique<ViewDecoder>(*threads, v, 2);
            ViewDecoder& d = *views[size_t(v)];
            d.onError = [this](int32_t picture, std::string message) {
                error(picture, std::move(message));
            };
            d.onOutput = [this, v](OutputPicture&& o) {
                queue[size_t(v)].push_back(std::move(o));
                formPairs();
            };
            d.spare = &spare;
        }
    }
    ~Impl()
    {
        for (auto& v : views)
            v->abandon();
        threads.reset(); // its threads still decode pictures of the views
    }

    void error(int32_t picture, std::string message)
    {
        ++errorTotal;
        if (errors.size() < 10000)
            errors.push_back({picture, std::move(message)});
    }

    void onNal(const uint8_t* nal, size_t size);
    void onSlice(const NalHeader& h, const uint8_t* nal, size_t size, size_t headerBytes);
    void finishBase();
    void endAccessUnit();
    void formPairs();
    void standInForSecond(OutputPair& pr);
    void rethrow(); // the error that ended decoding, again
    // Decoding ends: the pictures already on their way out still come out, as they would
    // have on one thread.
    void stop()
    {
        for (auto& v : views)
            v->abandon();
        threads->retire(true);
        for (auto& v : views)
            v->collect(true);
    }
};

void MvcDecoder::Impl::onNal(const uint8_t* nal, size_t size)
{
    NalHeader h;
    size_t headerBytes = parseNalHeader(nal, size, h);
    if (headerBytes == 0) {
        error(-1, "damaged NAL unit header");
        return;
    }
    switch (h.type) {
    case NalSlice:
    case NalIdrSlice:
    case NalSliceExtension:
        onSlice(h, nal, size, headerBytes);
        break;
    case NalSliceA:
    case NalSliceB:
    case NalSliceC: {
        unescapeRbsp(nal, size, headerBytes, rbsp);
        BitReader br(rbsp.data(), rbsp.size());
        error(-1, strayDataPartition(br, h, sets));
        break;
    }
    case NalPrefix:
        // The MVC header of the base view's next slice: its view_id names the base view.
        if (h.hasMvc)
            baseViewId = h.viewId;
        break;
    case NalSps:
    case NalSubsetSps:
    case NalPps: {
        unescapeRbsp(nal, size, headerBytes, rbsp);
        if (sets.add(h.type, BitReader(rbsp.data(), rbsp.size())) && h.type == NalSubsetSps)
            sawMvc = true;
        break;
    }
    case NalAud:
    case NalEndOfSequence:
    case NalEndOfStream:
        endAccessUnit();
        break;
    default:
        break;
    }
}

void MvcDecoder::Impl::onSlice(const NalHeader& h, const uint8_t* nal, size_t size,
                               size_t headerBytes)
{
    const bool ext = h.type == NalSliceExtension;
    if (ext)
        sawMvc = true;
    unescapeRbsp(nal, size, headerBytes, rbsp);
    BitReader br(rbsp.data(), rbsp.size());
    SliceHeader sh;
    try {
        sh = parseSliceHeader(br, h, sets);
    } catch (const CorruptData& e) {
        error(-1, std::string("slice header: ") + e.what());
        // The picture it belongs to is damaged: counted once it is finished.
        if (track[ext ? 1 : 0].open)
            views[ext ? 1 : 0]->markDamaged();
        return;
    }
    const auto [pps, sps] = sets.forSlice(sh.ppsId, ext);
    if (!pps || !sps) {
        error(-1, "slice refers to a missing parameter set");
        return;
    }
    if (ext) {
        // H.7.4.1.2.4 / H.8: only view order indices 0 and 1 are decoded; a later view is
        // never a reference of those two.
        int voIdx = -1;
        for (size_t i = 0; i < sps->views.size(); ++i)
            if (sps->views[i].viewId == h.viewId)
                voIdx = int(i);
        if (voIdx < 0) {
            error(-1, "slice of a view the subset sequence parameter set does not list");
            return;
        }
        if (voIdx >= 2) {
            if (!notedSkippedViews)
                error(-1, "views after the second are skipped");
            notedSkippedViews = true;
            return;
        }
        if (voIdx == 0) {
            error(-1, "slice extension of the base view");
            return;
        }
    }
    const int vi = ext ? 1 : 0;
    Track& t = track[size_t(vi)];
    if (!ext) {
        // A base-view slice starts a new access unit when it starts a new base picture or
        // follows the second view's picture (H.7.4.1.2.3).
        bool starts = track[1].doneInAu
                      || (t.open ? (startsNewPicture(t.lastSh, sh, *t.sps) || sps != t.sps)
                                 : t.doneInAu);
        if (starts)
            endAccessUnit();
    } else {
        bool starts = t.open ? (startsNewPicture(t.lastSh, sh, *t.sps) || sps != t.sps)
                             : t.doneInAu;
        if (starts) // a second picture of the second view in one access unit: its base is lost
            endAccessUnit();
        // The base picture ends before the second view reads it.
        finishBase();
    }
    auOpen = true;
    t.open = true;
    t.doneInAu = true;
    t.lastSh = sh;
    t.sps = sps;
    ViewDecoder& v = *views[size_t(vi)];
    if (vi == 0)
        v.viewId = baseViewId;
    else
        v.interViewBase = auBase;
    if (!v.open()) {
        if (!v.startPicture(sh, sps, pps))
            return;
        t.has = true;
        t.poc = v.current()->poc;
    }
    v.decodeSlice(sh, sps, pps, rbsp.data(), rbsp.size());
}

void MvcDecoder::Impl::finishBase()
{
    if (baseFinished)
        return;
    baseFinished = true;
    track[0].open = false;
    auBase = views[0]->finishPicture();
}

// The end of an access unit: both pictures end, and a view that has none while the other has
// one gets a concealed picture, so that every access unit gives one pair.
void MvcDecoder::Impl::endAccessUnit()
{
    if (!auOpen)
        return;
    if (!firstAuDone) {
        firstAuDone = true;
        if (!sawMvc)
            throw NoSecondView();
    }
    finishBase();
    views[1]->finishPicture();
    if (!track[1].has && track[0].has)
        views[1]->concealMissingPicture(track[0].poc, views[0]->activeSps());
    if (!track[0].has && track[1].has)
        views[0]->concealMissingPicture(track[1].poc, views[1]->activeSps());
    for (Track& t : track) {
        t.open = false;
        t.doneInAu = false;
        t.has = false;
    }
    views[1]->interViewBase = nullptr;
    auBase = nullptr;
    baseFinished = false;
    auOpen = false;
}

void MvcDecoder::Impl::formPairs()
{
    // Each view outputs in its own POC order; the n-th picture of one view belongs with the
    // n-th of the other, since every access unit gives each view exactly one picture.
    while (!queue[0].empty() && !queue[1].empty()) {
        OutputPair pr;
        pr.base = std::move(queue[0].front());
        pr.second = std::move(queue[1].front());
        queue[0].pop_front();
        queue[1].pop_front();
        if (pr.second.width != pr.base.width || pr.second.height != pr.base.height)
            standInForSecond(pr);
        pr.base.outputIndex = pr.second.outputIndex = pairTotal++;
        concealedView[0] += pr.base.concealed ? 1 : 0;
        concealedView[1] += pr.second.concealed ? 1 : 0;
        concealedPairs += (pr.base.concealed || pr.second.concealed) ? 1 : 0;
        pairs.push_back(std::move(pr));
    }
}

// A stereo pair needs both views at one size: a second-view picture of another size (its
// parameter sets disagree with the base view's, as in a damaged stream) would put the two
// outputs out of step byte for byte. The base picture stands in for it, concealed and counted.
void MvcDecoder::Impl::standInForSecond(OutputPair& pr)
{
    const OutputPicture& base = pr.base;
    OutputPicture stand;
    stand.width = base.width;
    stand.height = base.height;
    stand.chromaWidth = base.chromaWidth;
    stand.chromaHeight = base.chromaHeight;
    if (base.lease) {
        stand.data.reserve(size_t(base.width) * size_t(base.height)
                           + 2 * size_t(base.chromaWidth) * size_t(base.chromaHeight));
        for (size_t c = 0; c < 3; ++c) {
            const int w = c ? base.chromaWidth : base.width;
            const int h = c ? base.chromaHeight : base.height;
            for (int y = 0; y < h; ++y) {
                const uint8_t* row = base.plane[c] + ptrdiff_t(y) * base.stride[c];
                stand.data.insert(stand.data.end(), row, row + w);
            }
        }
    } else {
        stand.data = base.data;
    }
    stand.poc = pr.second.poc;
    stand.pictureNumber = pr.second.pictureNumber;
    stand.concealed = true;
    error(pr.second.pictureNumber,
          "second-view picture of another size than the base view's, concealed");
    ViewDecoder::giveBack(pr.second);
    pr.second = std::move(stand);
}

namespace {

// One thread per core the process may run on, and one more: a thread whose picture waits for
// rows of another leaves its core to the spare one (two views and several access units give
// plenty of pictures to decode side by side). Bounded, since each holds pictures in memory.
int defaultThreads()
{
    unsigned cores = std::thread::hardware_concurrency();
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        cores = unsigned(CPU_COUNT(&set));
#endif
    return int(std::clamp<unsigned>(cores + 1, 1, 32));
}

} // namespace

MvcDecoder::MvcDecoder(int threads)
    : impl_(std::make_unique<Impl>(threads <= 0 ? defaultThreads() : threads))
{}

MvcDecoder::~MvcDecoder() = default;

void MvcDecoder::Impl::rethrow()
{
    if (failedNoSecondView)
        throw NoSecondView();
    if (!failure.empty())
        throw UnsupportedFeature(failure);
}

void MvcDecoder::push(const uint8_t* data, size_t size)
{
    Impl& m = *impl_;
    m.rethrow();
    stats::Timer t(stats::Parse);
    try {
        m.splitter.push(data, size, [&m](const uint8_t* nal, size_t n) { m.onNal(nal, n); });
        m.threads->retire(false);
        for (auto& v : m.views)
            v->collect(false);
    } catch (const NoSecondView&) {
        m.failedNoSecondView = true;
        m.stop();
        throw;
    } catch (const UnsupportedFeature& e) {
        m.failure = e.what();
        m.stop();
        throw;
    }
}

void MvcDecoder::flush()
{
    Impl& m = *impl_;
    m.rethrow();
    try {
        m.splitter.flush([&m](const uint8_t* nal, size_t n) { m.onNal(nal, n); });
        if (m.splitter.oversized())
            m.error(-1, "NAL unit larger than any picture can need, dropped");
        m.endAccessUnit();
        if (!m.firstAuDone && !m.sawMvc)
            throw NoSecondView();
        m.sets.reportUnused();
        for (auto& v : m.views)
            v->flushOutput();
        m.threads->retire(true);
        for (auto& v : m.views)
            v->collect(true);
        if (m.queue[0].size() != m.queue[1].size())
            m.error(-1, "the views end with an unequal number of pictures");
    } catch (const NoSecondView&) {
        m.failedNoSecondView = true;
        m.stop();
        throw;
    } catch (const UnsupportedFeature& e) {
        m.failure = e.what();
        m.stop();
        throw;
    }
}

bool MvcDecoder::hasPair() const { return !impl_->pairs.empty(); }

OutputPair MvcDecoder::takePair()
{
    OutputPair p = std::move(impl_->pairs.front());
    impl_->pairs.pop_front();
    return p;
}

void MvcDecoder::recycle(OutputPair&& pair)
{
    for (OutputPicture* o : {&pair.base, &pair.second}) {
        ViewDecoder::giveBack(*o);
        // One push can output many pairs (a chunk of several access units): keeping as many
        // buffers as were in use at once saves allocating and clearing megabytes per picture.
        if (impl_->spare.size() < 32 && !o->data.empty())
            impl_->spare.push_back(std::move(o->data));
    }
}

std::vector<DecodeError> MvcDecoder::takeErrors()
{
    std::vector<DecodeError> e;
    e.swap(impl_->errors);
    return e;
}

uint64_t MvcDecoder::errorCount() const { return impl_->errorTotal; }
uint64_t MvcDecoder::pairCount() const { return impl_->pairTotal; }
uint64_t MvcDecoder::concealedPairCount() const { return impl_->concealedPairs; }

uint64_t MvcDecoder::concealedCount(int view) const
{
    return view == 0 || view == 1 ? impl_->concealedView[view] : 0;
}

void MvcDecoder::lendPictures()
{
    for (auto& v : impl_->views)
        v->lend = true;
}

int MvcDecoder::threads() const { return impl_->threads->threads(); }

} // namespace h264
