#include "decoder/Decoder.h"

#include "bitstream/AnnexB.h"
#include "common/Error.h"
#include "deblock/Deblock.h"
#include "decoder/SliceDecoder.h"
#include "dpb/Poc.h"
#include "dpb/PictureStore.h"
#include "dpb/RefLists.h"
#include "dpb/RefMarking.h"
#include "inter/Inter.h"
#include "reconstruct/Reconstruct.h"
#include "syntax/ParameterSets.h"
#include "syntax/SliceHeader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace h264 {

namespace {

// Largest frame we allocate: MaxFS of the highest level of Table A-1 (8192x4320 and kin).
constexpr uint32_t maxFrameMbs = 139264;
constexpr uint32_t maxSideMbs = 1055; // Sqrt(MaxFS * 8), A.3.1 item f
constexpr uint32_t maxDpbMbsAnyLevel = 696320; // MaxDpbMbs of that level: bounds the memory a stream can ask for

struct Crop {
    int left = 0, top = 0, width = 0, height = 0;
};

} // namespace

struct Decoder::Impl : ParameterSetLookup {
    AnnexBSplitter splitter;
    std::vector<uint8_t> rbsp;
    std::array<std::shared_ptr<const Sps>, 32> spsById{};
    std::array<std::shared_ptr<const Pps>, 256> ppsById{};

    // Active sequence
    std::shared_ptr<const Sps> activeSps;
    Crop crop;
    PictureStore store;
    PocDecoder poc;
    RefMarking marking;
    uint32_t prevRefFrameNum = 0;
    bool havePrevRef = false;
    std::unique_ptr<Picture> grey; // reference of last resort for a slice whose references are lost

    // Current picture
    Picture *cur = nullptr;
    std::shared_ptr<const Sps> curSps;
    std::shared_ptr<const Pps> curPps;
    SliceHeader firstSh;
    SliceHeader lastSh;
    std::vector<MbRecord> mbs;
    std::vector<SliceFilterParams> filters;
    int filteredRows = 0; // macroblock rows of the current picture already deblocked
    std::vector<Picture *> refs;
    Picture *concealRef = nullptr;
    bool curDamaged = false;
    int lastQp = 26;
    SliceDecoder slices;

    // Results
    std::deque<OutputPicture> output;
    std::vector<std::vector<uint8_t>> spare; // buffers of recycled output pictures
    uint64_t outputCount = 0;
    std::vector<DecodeError> errors;
    uint64_t errorTotal = 0;
    uint64_t concealedTotal = 0;
    uint64_t decodedTotal = 0;
    std::string failure;

    const Pps *pps(uint32_t id, bool mvcView) const override
    {
        (void)mvcView;
        return id < ppsById.size() ? ppsById[id].get() : nullptr;
    }
    const Sps *sps(uint32_t id, bool subset) const override
    {
        if (subset)
            return nullptr;
        return id < spsById.size() ? spsById[id].get() : nullptr;
    }

    void error(int32_t picture, std::string message)
    {
        ++errorTotal;
        if (errors.size() < 10000) // a caller that never takes them keeps a bounded list
            errors.push_back({picture, std::move(message)});
    }

    void onNal(const uint8_t *nal, size_t size);
    void onSlice(const NalHeader &h, const uint8_t *nal, size_t size, size_t headerBytes);
    bool startPicture(const SliceHeader &sh, const std::shared_ptr<const Sps> &sps, const std::shared_ptr<const Pps> &pps);
    bool activate(const std::shared_ptr<const Sps> &sps, bool idr);
    void fillFrameNumGap(const Sps &sps, uint32_t frameNum);
    void buildLists(SliceContext &sc, const SliceHeader &sh);
    void finishPicture();
    bool rowDecoded(int mbY) const;
    void deblockBehind(int mbY);
    void emit(Picture &p);
    Picture *greyPicture(int wMbs, int hMbs);
};

namespace {

// 7.4.1.2.4: the first VCL NAL unit of a new primary picture.
bool newPicture(const SliceHeader &a, const SliceHeader &b, const Sps &sps)
{
    if (b.firstMbInSlice == 0 || b.firstMbInSlice <= a.firstMbInSlice)
        return true;
    if (a.frameNum != b.frameNum || a.ppsId != b.ppsId)
        return true;
    if ((a.nal.refIdc == 0) != (b.nal.refIdc == 0))
        return true;
    if (sps.pocType == 0 && (a.pocLsb != b.pocLsb || a.deltaPocBottom != b.deltaPocBottom))
        return true;
    if (sps.pocType == 1 && (a.deltaPoc[0] != b.deltaPoc[0] || a.deltaPoc[1] != b.deltaPoc[1]))
        return true;
    if (a.idr != b.idr)
        return true;
    if (a.idr && b.idr && a.idrPicId != b.idrPicId)
        return true;
    return false;
}

} // namespace

void Decoder::Impl::onNal(const uint8_t *nal, size_t size)
{
    NalHeader h;
    size_t headerBytes = parseNalHeader(nal, size, h);
    if (headerBytes == 0) {
        error(cur ? cur->id : -1, "damaged NAL unit header");
        return;
    }
    switch (h.type) {
    case NalSlice:
    case NalIdrSlice:
        onSlice(h, nal, size, headerBytes);
        break;
    case NalSliceA:
    case NalSliceB:
    case NalSliceC:
        throw UnsupportedFeature("Data partitioning is not supported.");
    case NalSps:
    case NalPps: {
        finishPicture();
        unescapeRbsp(nal, size, headerBytes, rbsp);
        BitReader br(rbsp.data(), rbsp.size());
        try {
            if (h.type == NalSps) {
                auto s = std::make_shared<Sps>(parseSps(br, false));
                if (s->id < spsById.size())
                    spsById[s->id] = std::move(s);
            } else {
                auto p = std::make_shared<Pps>(parsePps(br));
                if (p->id < ppsById.size())
                    ppsById[p->id] = std::move(p);
            }
        } catch (const CorruptData &e) {
            error(-1, std::string(h.type == NalSps ? "sequence parameter set: " : "picture parameter set: ") + e.what());
        }
        break;
    }
    case NalAud:
    case NalEndOfSequence:
    case NalEndOfStream:
        finishPicture();
        break;
    default:
        // SEI, filler, the MVC units of the second view (14, 15, 20) and reserved types.
        break;
    }
}

void Decoder::Impl::onSlice(const NalHeader &h, const uint8_t *nal, size_t size, size_t headerBytes)
{
    unescapeRbsp(nal, size, headerBytes, rbsp);
    BitReader br(rbsp.data(), rbsp.size());
    SliceHeader sh;
    try {
        sh = parseSliceHeader(br, h, *this);
    } catch (const CorruptData &e) {
        error(cur ? cur->id : -1, std::string("slice header: ") + e.what());
        if (cur)
            curDamaged = true;
        return;
    }
    std::shared_ptr<const Pps> pps = sh.ppsId < ppsById.size() ? ppsById[sh.ppsId] : nullptr;
    std::shared_ptr<const Sps> sps = pps && pps->spsId < spsById.size() ? spsById[pps->spsId] : nullptr;
    if (!pps || !sps) {
        error(cur ? cur->id : -1, "slice refers to a missing parameter set");
        return;
    }
    if (cur && (newPicture(lastSh, sh, *curSps) || sps != curSps))
        finishPicture();
    if (!cur && !startPicture(sh, sps, pps))
        return;
    if (pps != curPps && pps->spsId != curPps->spsId) {
        error(cur->id, "slices of one picture refer to different sequence parameter sets");
        curDamaged = true;
        return;
    }
    lastSh = sh;

    SliceContext sc;
    sc.sps = sps.get();
    sc.pps = pps.get();
    sc.sh = &sh;
    sc.sliceNum = int(filters.size());
    sc.cur = cur;
    sc.mbs = mbs.data();
    sc.widthMbs = cur->widthMbs;
    sc.heightMbs = cur->heightMbs;
    if (filters.size() > size_t(cur->widthMbs) * size_t(cur->heightMbs)) {
        error(cur->id, "more slices than macroblocks");
        return;
    }
    buildLists(sc, sh);
    sc.scaling = resolveScaling(*sps, *pps);
    prepareDequant(sc);
    prepareInter(sc);
    SliceFilterParams f;
    f.disableIdc = uint8_t(sh.disableDeblockingFilterIdc);
    f.alphaC0Offset = int8_t(sh.sliceAlphaC0Offset);
    f.betaOffset = int8_t(sh.sliceBetaOffset);
    f.chromaQpIndexOffset[0] = int8_t(pps->chromaQpIndexOffset);
    f.chromaQpIndexOffset[1] = int8_t(pps->secondChromaQpIndexOffset);
    filters.push_back(f);
    lastQp = sh.sliceQp;
    SliceOutcome r = slices.decode(sc, rbsp.data(), rbsp.size(), [this](int mbY) { deblockBehind(mbY); });
    if (r.damaged) {
        error(cur->id, r.error);
        curDamaged = true;
    }
}

bool Decoder::Impl::activate(const std::shared_ptr<const Sps> &sps, bool idr)
{
    if (sps->widthMbs == 0 || sps->heightMbs == 0 || sps->widthMbs > maxSideMbs || sps->heightMbs > maxSideMbs ||
        sps->widthMbs * sps->heightMbs > maxFrameMbs) {
        error(-1, "picture size out of range");
        return false;
    }
    if (sps->cropLeft + sps->cropRight >= sps->widthSamples() || sps->cropTop + sps->cropBottom >= sps->heightSamples()) {
        error(-1, "cropping window out of range");
        return false;
    }
    Crop c;
    c.left = int(sps->cropLeft);
    c.top = int(sps->cropTop);
    c.width = int(sps->croppedWidth());
    c.height = int(sps->croppedHeight());
    uint32_t frameMbs = sps->widthMbs * sps->heightMbs;
    int capacity = int(std::min<uint32_t>(std::max<uint32_t>({sps->dpbFrames(), sps->maxNumRefFrames, 1}),
                                          std::max<uint32_t>(maxDpbMbsAnyLevel / frameMbs, 1)));
    int reorder = sps->vui.bitstreamRestriction ? int(sps->vui.numReorderFrames) : -1;
    bool sameShape = activeSps && activeSps->widthMbs == sps->widthMbs && activeSps->heightMbs == sps->heightMbs &&
                     crop.left == c.left && crop.top == c.top && crop.width == c.width && crop.height == c.height;
    if (activeSps && !sameShape && !idr) {
        error(-1, "the picture size changes without an IDR picture");
        return false;
    }
    if (!sameShape) {
        // A new sequence: what the old one still holds is output first (C.4.4).
        store.flushOutput([this](Picture &p) { emit(p); });
        store.clear();
        havePrevRef = false;
        poc.reset();
        marking.reset();
        crop = c;
    }
    activeSps = sps;
    store.configure(capacity, reorder);
    return true;
}

bool Decoder::Impl::startPicture(const SliceHeader &sh, const std::shared_ptr<const Sps> &sps,
                                 const std::shared_ptr<const Pps> &pps)
{
    if (sps != activeSps && !activate(sps, sh.idr))
        return false;
    const Sps &s = *sps;
    auto out = [this](Picture &p) { emit(p); };
    if (sh.idr) {
        // C.4.4: an IDR picture ends the previous sequence's references and output.
        for (Picture *p : store.frames())
            p->ref = RefMark::Unused;
        if (sh.noOutputOfPriorPics)
            store.clear();
        else
            store.flushOutput(out);
        havePrevRef = false;
    } else if (havePrevRef && sh.frameNum != prevRefFrameNum && sh.frameNum != (prevRefFrameNum + 1) % s.maxFrameNum()) {
        fillFrameNumGap(s, sh.frameNum);
    }
    cur = store.acquire(int(s.widthMbs), int(s.heightMbs));
    curSps = sps;
    curPps = pps;
    cur->frameNum = sh.frameNum;
    cur->idr = sh.idr;
    cur->neededForOutput = true;
    poc.decode(s, sh, *cur);
    firstSh = sh;
    lastSh = sh;
    const size_t total = size_t(s.widthMbs) * s.heightMbs;
    if (mbs.size() != total)
        mbs.assign(total, MbRecord{});
    else
        for (MbRecord &r : mbs)
            r.sliceNum = -1; // the slice loop resets each record it decodes
    filters.clear();
    filteredRows = 0;
    curDamaged = false;
    concealRef = nullptr;
    return true;
}

Picture *Decoder::Impl::greyPicture(int wMbs, int hMbs)
{
    if (!grey || grey->widthMbs != wMbs || grey->heightMbs != hMbs) {
        grey = std::make_unique<Picture>();
        grey->allocate(wMbs, hMbs);
        grey->id = 0x7fffffff;
        for (Plane *p : {&grey->luma, &grey->cb, &grey->cr})
            std::fill(p->storage.begin(), p->storage.end(), uint8_t(128));
        std::fill(grey->mbIntra.begin(), grey->mbIntra.end(), uint8_t(1));
        grey->nonExisting = true;
    }
    return grey.get();
}

void Decoder::Impl::fillFrameNumGap(const Sps &sps, uint32_t frameNum)
{
    // 8.2.5.2: the frames that would carry the missing frame_num values are inferred as
    // "non-existing" short-term references. Their samples copy the latest reference, so a
    // picture that does refer to them (a lost picture) shows something close.
    if (!sps.gapsInFrameNumAllowed)
        error(-1, "frame_num gap: reference pictures are missing");
    const uint32_t maxFrameNum = sps.maxFrameNum();
    uint32_t missing = (frameNum + maxFrameNum - prevRefFrameNum - 1) % maxFrameNum;
    uint32_t keep = std::max<uint32_t>(sps.maxNumRefFrames, 1);
    Picture scratch;
    for (uint32_t i = 0; i < missing; ++i) {
        uint32_t fn = (prevRefFrameNum + 1 + i) % maxFrameNum;
        if (missing - i > keep) {
            // Pushed out by the sliding window before the gap ends: only the POC state matters.
            poc.decodeNonExisting(sps, fn, scratch);
            continue;
        }
        const Picture *src = store.latestReference();
        Picture *p = store.acquire(int(sps.widthMbs), int(sps.heightMbs));
        if (src && src->widthMbs == p->widthMbs && src->heightMbs == p->heightMbs) {
            // Row by row, border included: the two buffers need not start at the same alignment.
            const Plane *from[3] = {&src->luma, &src->cb, &src->cr};
            Plane *to[3] = {&p->luma, &p->cb, &p->cr};
            for (int k = 0; k < 3; ++k)
                for (int y = -to[k]->border; y < to[k]->height + to[k]->border; ++y)
                    std::memcpy(to[k]->row(y) - to[k]->border, from[k]->row(y) - from[k]->border,
                                size_t(to[k]->width + 2 * to[k]->border));
        } else {
            for (Plane *pl : {&p->luma, &p->cb, &p->cr})
                std::fill(pl->storage.begin(), pl->storage.end(), uint8_t(128));
        }
        for (int l = 0; l < 2; ++l) {
            std::fill(p->refIdx[l].begin(), p->refIdx[l].end(), int8_t(-1));
            std::fill(p->refPicId[l].begin(), p->refPicId[l].end(), -1);
            std::fill(p->mv[l].begin(), p->mv[l].end(), Mv{});
        }
        std::fill(p->mbIntra.begin(), p->mbIntra.end(), uint8_t(1));
        p->frameNum = fn;
        p->nonExisting = true;
        p->neededForOutput = false;
        poc.decodeNonExisting(sps, fn, *p);
        computeFrameNumWrap(store.frames(), fn, maxFrameNum);
        marking.slidingWindow(sps.maxNumRefFrames, store.frames());
        p->ref = RefMark::ShortTerm;
        store.store(p, [this](Picture &q) { emit(q); });
    }
    prevRefFrameNum = (frameNum + maxFrameNum - 1) % maxFrameNum;
}

void Decoder::Impl::buildLists(SliceContext &sc, const SliceHeader &sh)
{
    refs.clear();
    for (Picture *p : store.frames())
        if (p->ref != RefMark::Unused && !p->interViewOnly)
            refs.push_back(p);
    const uint32_t maxFrameNum = sc.sps->maxFrameNum();
    computeFrameNumWrap(refs, sh.frameNum, maxFrameNum);
    int lists = sh.isB() ? 2 : sh.isP() ? 1 : 0;
    int count[2] = {0, 0};
    if (sh.isP())
        count[0] = initListP(refs, sc.refList[0]);
    else if (sh.isB())
        initListsB(refs, cur->poc, sc.refList[0], count[0], sc.refList[1], count[1]);
    bool missing = false;
    for (int l = 0; l < lists; ++l) {
        RefList &list = sc.refList[size_t(l)];
        int active = int(std::clamp<uint32_t>(sh.numRefIdxActive[l], 1, 32));
        for (int i = std::min(count[l], active); i < 33; ++i)
            list[size_t(i)] = nullptr; // 8.2.4.2: entries past num_ref_idx_active are discarded
        if (sh.refPicListModificationFlag[l] &&
            !modifyList(list, active, sh.refPicListModification[l], refs, int32_t(sh.frameNum), int32_t(maxFrameNum)))
            missing = true;
        list[size_t(active)] = nullptr;
        // An entry with no picture (lost references, a damaged stream) takes the list's first
        // picture, or the latest reference, so prediction always reads real samples.
        Picture *fill = nullptr;
        for (int i = 0; i < active && !fill; ++i)
            fill = list[size_t(i)];
        for (int i = 0; i < active; ++i) {
            if (list[size_t(i)])
                continue;
            if (i < count[l] || sh.refPicListModificationFlag[l] || !fill)
                missing = missing || i < count[l] || !fill;
            if (!fill)
                fill = store.latestReference();
            if (!fill)
                fill = greyPicture(cur->widthMbs, cur->heightMbs);
            list[size_t(i)] = fill;
        }
        sc.numRef[size_t(l)] = active;
        for (int i = 0; i < active; ++i)
            sc.refIsLongTerm[size_t(l)][size_t(i)] = list[size_t(i)]->ref == RefMark::LongTerm;
    }
    if (missing) {
        error(cur->id, "reference picture missing");
        curDamaged = true;
    }
    if (lists > 0 && !concealRef)
        concealRef = sc.refList[0][0];
}

bool Decoder::Impl::rowDecoded(int mbY) const
{
    const int w = cur->widthMbs;
    for (int x = 0; x < w; ++x)
        if (mbs[size_t(mbY * w + x)].sliceNum < 0)
            return false;
    return true;
}

// 8.7 filters macroblocks in raster order; a row may be filtered once the row below it is
// decoded, since intra prediction of that row reads the unfiltered samples above it. Filtering
// right behind decoding finds the rows still in the cache. Rows stop at the first incomplete one,
// so the order never changes.
void Decoder::Impl::deblockBehind(int mbY)
{
    while (filteredRows < mbY && rowDecoded(filteredRows) && rowDecoded(filteredRows + 1)) {
        deblockRows(*cur, mbs.data(), filters, filteredRows, filteredRows + 1);
        ++filteredRows;
    }
}

void Decoder::Impl::finishPicture()
{
    if (!cur)
        return;
    Picture *pic = cur;
    const Sps &sps = *curSps;
    const int total = pic->widthMbs * pic->heightMbs;
    int missing = 0;
    for (int i = 0; i < total; ++i)
        missing += mbs[size_t(i)].sliceNum < 0 ? 1 : 0;
    if (missing) {
        const Picture *ref = concealRef ? concealRef : store.latestReference();
        SliceFilterParams off;
        off.disableIdc = 1;
        int sliceNum = int(filters.size());
        filters.push_back(off);
        concealMissing(*pic, mbs.data(), ref && !ref->nonExisting ? ref : nullptr, sliceNum, lastQp);
        error(pic->id, std::to_string(missing) + " of " + std::to_string(total) + " macroblocks missing or damaged, concealed");
        curDamaged = true;
    }
    if (curDamaged) {
        pic->concealed = true;
        ++concealedTotal;
    }
    // Rows not yet filtered behind decoding (after a damaged row, or the last one), in order.
    deblockRows(*pic, mbs.data(), filters, filteredRows, pic->heightMbs);
    pic->luma.extendBorders();
    pic->cb.extendBorders();
    pic->cr.extendBorders();

    auto out = [this](Picture &p) { emit(p); };
    bool isRef = firstSh.nal.refIdc != 0;
    if (isRef) {
        if (!marking.mark(firstSh, sps.maxNumRefFrames, sps.maxFrameNum(), store.frames(), *pic))
            error(pic->id, "reference marking names a picture that is not there");
        if (pic->hadMmco5) // C.4.5.3: every earlier picture is output before this one
            store.flushOutput(out);
    } else {
        pic->ref = RefMark::Unused;
    }
    poc.finish(*pic, isRef, pic->hadMmco5);
    if (pic->hadMmco5)
        pic->frameNum = 0;
    if (isRef) {
        prevRefFrameNum = pic->frameNum;
        havePrevRef = true;
    }
    cur = nullptr;
    ++decodedTotal;
    store.store(pic, out);
}

void Decoder::Impl::emit(Picture &p)
{
    if (p.nonExisting)
        return;
    OutputPicture o;
    o.width = crop.width;
    o.height = crop.height;
    o.chromaWidth = crop.width / 2;
    o.chromaHeight = crop.height / 2;
    o.poc = p.poc;
    o.outputIndex = outputCount++;
    o.pictureNumber = p.id;
    o.concealed = p.concealed;
    if (!spare.empty()) {
        o.data = std::move(spare.back());
        spare.pop_back();
    }
    o.data.resize(size_t(o.width) * size_t(o.height) + 2 * size_t(o.chromaWidth) * size_t(o.chromaHeight));
    uint8_t *d = o.data.data();
    for (int y = 0; y < o.height; ++y, d += o.width)
        std::memcpy(d, p.luma.row(crop.top + y) + crop.left, size_t(o.width));
    for (const Plane *pl : {&p.cb, &p.cr})
        for (int y = 0; y < o.chromaHeight; ++y, d += o.chromaWidth)
            std::memcpy(d, pl->row(crop.top / 2 + y) + crop.left / 2, size_t(o.chromaWidth));
    output.push_back(std::move(o));
}

Decoder::Decoder() : impl_(std::make_unique<Impl>()) {}
Decoder::~Decoder() = default;

void Decoder::push(const uint8_t *data, size_t size)
{
    if (!impl_->failure.empty())
        throw UnsupportedFeature(impl_->failure);
    try {
        impl_->splitter.push(data, size, [this](const uint8_t *nal, size_t n) { impl_->onNal(nal, n); });
    } catch (const UnsupportedFeature &e) {
        impl_->failure = e.what();
        impl_->cur = nullptr;
        throw;
    }
}

void Decoder::flush()
{
    if (!impl_->failure.empty())
        throw UnsupportedFeature(impl_->failure);
    try {
        impl_->splitter.flush([this](const uint8_t *nal, size_t n) { impl_->onNal(nal, n); });
        if (impl_->splitter.oversized())
            impl_->error(-1, "NAL unit larger than any picture can need, dropped");
        impl_->finishPicture();
        impl_->store.flushOutput([this](Picture &p) { impl_->emit(p); });
    } catch (const UnsupportedFeature &e) {
        impl_->failure = e.what();
        impl_->cur = nullptr;
        throw;
    }
}

bool Decoder::hasPicture() const { return !impl_->output.empty(); }

OutputPicture Decoder::takePicture()
{
    OutputPicture p = std::move(impl_->output.front());
    impl_->output.pop_front();
    return p;
}

void Decoder::recycle(OutputPicture &&picture)
{
    if (impl_->spare.size() < 4 && !picture.data.empty())
        impl_->spare.push_back(std::move(picture.data));
}

std::vector<DecodeError> Decoder::takeErrors()
{
    std::vector<DecodeError> e;
    e.swap(impl_->errors);
    return e;
}

uint64_t Decoder::errorCount() const { return impl_->errorTotal; }
uint64_t Decoder::concealedCount() const { return impl_->concealedTotal; }
uint64_t Decoder::decodedCount() const { return impl_->decodedTotal; }

} // namespace h264
