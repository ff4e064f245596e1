#include "decoder/MvcDecoder.h"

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
#include <deque>
#include <utility>

namespace h264 {

namespace {

constexpr uint32_t maxFrameMbs = 139264;
constexpr uint32_t maxSideMbs = 1055;
constexpr uint32_t maxDpbMbsAnyLevel = 696320;

struct Crop {
    int left = 0, top = 0, width = 0, height = 0;
};

// 7.4.1.2.4 (H.7.4.1.2.4 within one view): the first VCL NAL unit of a new picture of a view.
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

// H.8.2.4.3: modification of a list that may hold inter-view references. Commands 0 to 2
// act as in 8.2.4.3.1/8.2.4.3.2 on the view's temporal references; 4 and 5 pick an entry
// of `interView` (the anchor or non-anchor references of this list, in order) by
// picViewIdx, predicted from the previous one and wrapping modulo their number.
bool modifyListMvc(RefList &list, int numActive, const std::vector<RefPicListModification> &mods,
                   const std::vector<Picture *> &refs, const std::vector<Picture *> &interView, int32_t currPicNum,
                   int32_t maxPicNum)
{
    int32_t picNumPred = currPicNum;
    int32_t picViewIdxPred = -1;
    int refIdx = 0;
    for (const RefPicListModification &m : mods) {
        if (refIdx >= numActive)
            return false;
        Picture *pic = nullptr;
        if (m.idc == 0 || m.idc == 1) {
            int32_t absDiff = int32_t(std::min<uint32_t>(m.value, uint32_t(maxPicNum))) + 1;
            int32_t noWrap;
            if (m.idc == 0) {
                noWrap = picNumPred - absDiff;
                if (noWrap < 0)
                    noWrap += maxPicNum;
            } else {
                noWrap = picNumPred + absDiff;
                if (noWrap >= maxPicNum)
                    noWrap -= maxPicNum;
            }
            picNumPred = noWrap;
            int32_t num = noWrap > currPicNum ? noWrap - maxPicNum : noWrap;
            for (Picture *p : refs)
                if (p->ref == RefMark::ShortTerm && p->frameNumWrap == num)
                    pic = p;
        } else if (m.idc == 2) {
            for (Picture *p : refs)
                if (p->ref == RefMark::LongTerm && p->longTermFrameIdx == int32_t(m.value))
                    pic = p;
        } else if (m.idc == 4 || m.idc == 5) {
            const int32_t n = int32_t(interView.size());
            if (n == 0 || m.value >= uint32_t(n))
                return false;
            const int32_t absDiff = int32_t(m.value) + 1;
            int32_t idx = m.idc == 4 ? picViewIdxPred - absDiff : picViewIdxPred + absDiff;
            if (idx < 0)
                idx += n;
            else if (idx >= n)
                idx -= n;
            if (idx < 0 || idx >= n)
                return false;
            picViewIdxPred = idx;
            pic = interView[size_t(idx)];
        } else {
            return false;
        }
        if (!pic)
            return false;
        for (int c = numActive; c > refIdx; --c)
            list[size_t(c)] = list[size_t(c - 1)];
        list[size_t(refIdx++)] = pic;
        int n = refIdx;
        for (int c = refIdx; c <= numActive; ++c)
            if (list[size_t(c)] != pic)
                list[size_t(n++)] = list[size_t(c)];
    }
    return true;
}

} // namespace

// The decoding state of one view: its own DPB, POC, marking and frame_num (H.8.1).
struct MvcViewState {
    int index = 0; // view order index: 0 base, 1 second
    PictureStore store;
    PocDecoder poc;
    RefMarking marking;
    uint32_t prevRefFrameNum = 0;
    bool havePrevRef = false;
    std::shared_ptr<const Sps> activeSps;
    Crop crop;

    Picture *cur = nullptr;
    std::shared_ptr<const Sps> curSps;
    std::shared_ptr<const Pps> curPps;
    SliceHeader firstSh;
    SliceHeader lastSh;
    std::vector<MbRecord> mbs;
    std::vector<SliceFilterParams> filters;
    std::vector<Picture *> refs;
    Picture *concealRef = nullptr;
    bool curDamaged = false;
    int lastQp = 26;
    SliceDecoder slices;

    bool doneInAu = false;      // this view's picture of the current access unit was started
    int32_t auPoc = 0;          // its POC
    int32_t lastDecodedId = -1; // the last picture of this view decoded (concealment source)
    std::deque<OutputPicture> queue;
};

struct MvcDecoder::Impl : ParameterSetLookup {
    AnnexBSplitter splitter;
    std::vector<uint8_t> rbsp;
    std::array<std::shared_ptr<const Sps>, 32> spsById{};
    std::array<std::shared_ptr<const Sps>, 32> subsetSpsById{};
    std::array<std::shared_ptr<const Pps>, 256> ppsById{};
    std::array<MvcViewState, 2> views;
    int32_t nextId = 0;
    std::unique_ptr<Picture> grey;
    int threads = 1;

    // Access unit
    bool auOpen = false;
    Picture *auBase = nullptr;   // the finished base picture of this access unit (inter-view reference)
    uint16_t baseViewId = 0;     // view_id of the base view (prefix NAL unit, else the subset SPS)
    bool sawMvc = false;         // a subset SPS or a slice extension was seen
    bool firstAuDone = false;
    bool notedSkippedViews = false;

    // Results
    std::deque<OutputPair> pairs;
    std::vector<std::vector<uint8_t>> spare;
    uint64_t pairTotal = 0;
    uint64_t concealedPairs = 0;
    uint64_t concealedView[2] = {0, 0};
    std::vector<DecodeError> errors;
    uint64_t errorTotal = 0;
    std::string failure;
    bool failedNoSecondView = false;

    const Pps *pps(uint32_t id, bool) const override { return id < ppsById.size() ? ppsById[id].get() : nullptr; }
    const Sps *sps(uint32_t id, bool subset) const override
    {
        if (id >= 32)
            return nullptr;
        return subset ? subsetSpsById[id].get() : spsById[id].get();
    }

    void error(int32_t picture, std::string message)
    {
        ++errorTotal;
        if (errors.size() < 10000)
            errors.push_back({picture, std::move(message)});
    }

    void onNal(const uint8_t *nal, size_t size);
    void onSlice(const NalHeader &h, const uint8_t *nal, size_t size, size_t headerBytes);
    bool startPicture(MvcViewState &v, const SliceHeader &sh, const std::shared_ptr<const Sps> &sps,
                      const std::shared_ptr<const Pps> &pps);
    bool activate(MvcViewState &v, const std::shared_ptr<const Sps> &sps, bool idr);
    void fillFrameNumGap(MvcViewState &v, const Sps &sps, uint32_t frameNum);
    void buildLists(MvcViewState &v, SliceContext &sc, const SliceHeader &sh);
    void finishPicture(MvcViewState &v);
    void concealMissingPicture(MvcViewState &v, int32_t poc);
    void endAccessUnit();
    void emit(MvcViewState &v, Picture &p);
    void formPairs();
    Picture *acquire(MvcViewState &v, const Sps &sps)
    {
        Picture *p = v.store.acquire(int(sps.widthMbs), int(sps.heightMbs));
        p->id = nextId++; // unique over both views: deblocking and direct compare pictures by id
        if (nextId == 0x7fffffff)
            nextId = 0;
        p->voIdx = v.index;
        p->viewId = v.index == 0 ? baseViewId : 0;
        return p;
    }
    Picture *greyPicture(int wMbs, int hMbs);
    std::function<void(Picture &)> outFn(MvcViewState &v)
    {
        return [this, &v](Picture &p) { emit(v, p); };
    }
};

void MvcDecoder::Impl::onNal(const uint8_t *nal, size_t size)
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
    case NalSliceC:
        throw UnsupportedFeature("Data partitioning is not supported.");
    case NalPrefix:
        // The MVC header of the base view's next slice: its view_id names the base view.
        if (h.hasMvc)
            baseViewId = h.viewId;
        break;
    case NalSps:
    case NalSubsetSps:
    case NalPps: {
        unescapeRbsp(nal, size, headerBytes, rbsp);
        BitReader br(rbsp.data(), rbsp.size());
        try {
            if (h.type == NalPps) {
                auto p = std::make_shared<Pps>(parsePps(br));
                if (p->id < ppsById.size())
                    ppsById[p->id] = std::move(p);
            } else {
                auto s = std::make_shared<Sps>(parseSps(br, h.type == NalSubsetSps));
                if (h.type == NalSubsetSps)
                    sawMvc = true;
                if (s->id < 32)
                    (h.type == NalSubsetSps ? subsetSpsById : spsById)[s->id] = std::move(s);
            }
        } catch (const CorruptData &e) {
            const char *what = h.type == NalSps ? "sequence parameter set: "
                               : h.type == NalSubsetSps ? "subset sequence parameter set: "
                                                        : "picture parameter set: ";
            error(-1, std::string(what) + e.what());
        }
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

void MvcDecoder::Impl::onSlice(const NalHeader &h, const uint8_t *nal, size_t size, size_t headerBytes)
{
    const bool ext = h.type == NalSliceExtension;
    if (ext)
        sawMvc = true;
    unescapeRbsp(nal, size, headerBytes, rbsp);
    BitReader br(rbsp.data(), rbsp.size());
    SliceHeader sh;
    try {
        sh = parseSliceHeader(br, h, *this);
    } catch (const CorruptData &e) {
        MvcViewState &v = views[ext ? 1 : 0];
        error(v.cur ? v.cur->id : -1, std::string("slice header: ") + e.what());
        if (v.cur)
            v.curDamaged = true;
        return;
    }
    std::shared_ptr<const Pps> pps = sh.ppsId < ppsById.size() ? ppsById[sh.ppsId] : nullptr;
    std::shared_ptr<const Sps> sps;
    if (pps && pps->spsId < 32)
        sps = ext ? subsetSpsById[pps->spsId] : spsById[pps->spsId];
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
    MvcViewState &v = views[ext ? 1 : 0];
    if (!ext) {
        // A base-view slice starts a new access unit when it starts a new base picture or
        // follows the second view's picture (H.7.4.1.2.3).
        bool starts = views[1].doneInAu || (v.cur ? (newPicture(v.lastSh, sh, *v.curSps) || sps != v.curSps) : v.doneInAu);
        if (starts)
            endAccessUnit();
    } else {
        if (views[0].cur)
            finishPicture(views[0]);
        bool starts = v.cur ? (newPicture(v.lastSh, sh, *v.curSps) || sps != v.curSps) : v.doneInAu;
        if (starts) // a second picture of the second view in one access unit: its base is lost
            endAccessUnit();
    }
    auOpen = true;
    if (!v.cur && !startPicture(v, sh, sps, pps))
        return;
    if (pps != v.curPps && pps->spsId != v.curPps->spsId) {
        error(v.cur->id, "slices of one picture refer to different sequence parameter sets");
        v.curDamaged = true;
        return;
    }
    v.lastSh = sh;

    SliceContext sc;
    sc.sps = sps.get();
    sc.pps = pps.get();
    sc.sh = &sh;
    sc.sliceNum = int(v.filters.size());
    sc.cur = v.cur;
    sc.mbs = v.mbs.data();
    sc.widthMbs = v.cur->widthMbs;
    sc.heightMbs = v.cur->heightMbs;
    if (v.filters.size() > size_t(v.cur->widthMbs) * size_t(v.cur->heightMbs)) {
        error(v.cur->id, "more slices than macroblocks");
        return;
    }
    buildLists(v, sc, sh);
    sc.scaling = resolveScaling(*sps, *pps);
    prepareDequant(sc);
    prepareInter(sc);
    SliceFilterParams f;
    f.disableIdc = uint8_t(sh.disableDeblockingFilterIdc);
    f.alphaC0Offset = int8_t(sh.sliceAlphaC0Offset);
    f.betaOffset = int8_t(sh.sliceBetaOffset);
    f.chromaQpIndexOffset[0] = int8_t(pps->chromaQpIndexOffset);
    f.chromaQpIndexOffset[1] = int8_t(pps->secondChromaQpIndexOffset);
    v.filters.push_back(f);
    v.lastQp = sh.sliceQp;
    SliceOutcome r = v.slices.decode(sc, rbsp.data(), rbsp.size());
    if (r.damaged) {
        error(v.cur->id, r.error);
        v.curDamaged = true;
    }
}

bool MvcDecoder::Impl::activate(MvcViewState &v, const std::shared_ptr<const Sps> &sps, bool idr)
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
    // Both views of a pair have one size: a second view of another size is damaged data.
    const MvcViewState &other = views[size_t(1 - v.index)];
    if (other.activeSps && (other.crop.width != c.width || other.crop.height != c.height)) {
        error(-1, "the two views differ in size");
        return false;
    }
    uint32_t frameMbs = sps->widthMbs * sps->heightMbs;
    // Each view has a DPB of its own, sized as a single view's (C.4 per view, H.8.5).
    int capacity = int(std::min<uint32_t>(std::max<uint32_t>({sps->dpbFrames(), sps->maxNumRefFrames, 1}),
                                          std::max<uint32_t>(maxDpbMbsAnyLevel / frameMbs, 1)));
    int reorder = sps->vui.bitstreamRestriction ? int(sps->vui.numReorderFrames) : -1;
    bool sameShape = v.activeSps && v.activeSps->widthMbs == sps->widthMbs && v.activeSps->heightMbs == sps->heightMbs &&
                     v.crop.left == c.left && v.crop.top == c.top && v.crop.width == c.width && v.crop.height == c.height;
    if (v.activeSps && !sameShape && !idr) {
        error(-1, "the picture size changes without an IDR picture");
        return false;
    }
    if (!sameShape) {
        v.store.flushOutput(outFn(v));
        v.store.clear();
        v.havePrevRef = false;
        v.poc.reset();
        v.marking.reset();
        v.crop = c;
    }
    v.activeSps = sps;
    v.store.configure(capacity, reorder);
    return true;
}

bool MvcDecoder::Impl::startPicture(MvcViewState &v, const SliceHeader &sh, const std::shared_ptr<const Sps> &sps,
                                    const std::shared_ptr<const Pps> &pps)
{
    if (sps != v.activeSps && !activate(v, sps, sh.idr))
        return false;
    const Sps &s = *sps;
    if (sh.idr) {
        for (Picture *p : v.store.frames())
            p->ref = RefMark::Unused;
        if (sh.noOutputOfPriorPics)
            v.store.clear();
        else
            v.store.flushOutput(outFn(v));
        v.havePrevRef = false;
    } else if (v.havePrevRef && sh.frameNum != v.prevRefFrameNum &&
               sh.frameNum != (v.prevRefFrameNum + 1) % s.maxFrameNum()) {
        fillFrameNumGap(v, s, sh.frameNum);
    }
    v.cur = acquire(v, s);
    if (v.index == 1)
        v.cur->viewId = sh.nal.viewId;
    v.curSps = sps;
    v.curPps = pps;
    v.cur->frameNum = sh.frameNum;
    v.cur->idr = sh.idr;
    v.cur->neededForOutput = true;
    v.poc.decode(s, sh, *v.cur);
    v.auPoc = v.cur->poc;
    v.doneInAu = true;
    v.firstSh = sh;
    v.lastSh = sh;
    const size_t total = size_t(s.widthMbs) * s.heightMbs;
    if (v.mbs.size() != total)
        v.mbs.assign(total, MbRecord{});
    else
        for (MbRecord &r : v.mbs)
            r.sliceNum = -1;
    v.filters.clear();
    v.curDamaged = false;
    v.concealRef = nullptr;
    return true;
}

Picture *MvcDecoder::Impl::greyPicture(int wMbs, int hMbs)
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

namespace {

// A picture made of another's samples, with no motion: intra for deblocking and direct.
void copyAsIntra(Picture &p, const Picture *src)
{
    if (src && src->widthMbs == p.widthMbs && src->heightMbs == p.heightMbs) {
        // Row by row: the buffers' alignment, and so the planes' offsets in them, differ.
        for (auto [d, o] : {std::pair{&p.luma, &src->luma}, std::pair{&p.cb, &src->cb}, std::pair{&p.cr, &src->cr}})
            for (int y = -d->border; y < d->height + d->border; ++y)
                std::memcpy(d->row(y) - d->border, o->row(y) - o->border, size_t(d->width + 2 * d->border));
    } else {
        for (Plane *pl : {&p.luma, &p.cb, &p.cr})
            std::fill(pl->storage.begin(), pl->storage.end(), uint8_t(128));
    }
    for (int l = 0; l < 2; ++l) {
        std::fill(p.refIdx[l].begin(), p.refIdx[l].end(), int8_t(-1));
        std::fill(p.refPicId[l].begin(), p.refPicId[l].end(), -1);
        std::fill(p.mv[l].begin(), p.mv[l].end(), Mv{});
    }
    std::fill(p.mbIntra.begin(), p.mbIntra.end(), uint8_t(1));
}

} // namespace

void MvcDecoder::Impl::fillFrameNumGap(MvcViewState &v, const Sps &sps, uint32_t frameNum)
{
    // 8.2.5.2 within the view: "non-existing" frames copying the view's latest reference.
    if (!sps.gapsInFrameNumAllowed)
        error(-1, "frame_num gap: reference pictures are missing");
    const uint32_t maxFrameNum = sps.maxFrameNum();
    uint32_t missing = (frameNum + maxFrameNum - v.prevRefFrameNum - 1) % maxFrameNum;
    uint32_t keep = std::max<uint32_t>(sps.maxNumRefFrames, 1);
    Picture scratch;
    for (uint32_t i = 0; i < missing; ++i) {
        uint32_t fn = (v.prevRefFrameNum + 1 + i) % maxFrameNum;
        if (missing - i > keep) {
            v.poc.decodeNonExisting(sps, fn, scratch);
            continue;
        }
        const Picture *src = v.store.latestReference();
        Picture *p = acquire(v, sps);
        copyAsIntra(*p, src);
        p->frameNum = fn;
        p->nonExisting = true;
        p->neededForOutput = false;
        v.poc.decodeNonExisting(sps, fn, *p);
        computeFrameNumWrap(v.store.frames(), fn, maxFrameNum);
        v.marking.slidingWindow(sps.maxNumRefFrames, v.store.frames());
        p->ref = RefMark::ShortTerm;
        v.store.store(p, outFn(v));
    }
    v.prevRefFrameNum = (frameNum + maxFrameNum - 1) % maxFrameNum;
}

void MvcDecoder::Impl::buildLists(MvcViewState &v, SliceContext &sc, const SliceHeader &sh)
{
    v.refs.clear();
    for (Picture *p : v.store.frames())
        if (p->ref != RefMark::Unused)
            v.refs.push_back(p);
    const uint32_t maxFrameNum = sc.sps->maxFrameNum();
    computeFrameNumWrap(v.refs, sh.frameNum, maxFrameNum);
    int lists = sh.isB() ? 2 : sh.isP() ? 1 : 0;
    int count[2] = {0, 0};
    if (sh.isP())
        count[0] = initListP(v.refs, sc.refList[0]);
    else if (sh.isB())
        initListsB(v.refs, v.cur->poc, sc.refList[0], count[0], sc.refList[1], count[1]);
    bool missing = false;
    std::vector<Picture *> interView[2];
    if (v.index == 1 && lists > 0) {
        // H.8.2.4.1/H.8.2.4.2: the inter-view references of this view (anchor or non-anchor
        // lists of the SPS MVC extension, in order) follow the temporal ones. Only the base
        // view is decoded besides this one; a reference to another view stays empty.
        const Sps::MvcView &mv = sc.sps->views[1];
        for (int l = 0; l < lists; ++l) {
            const std::vector<uint16_t> &ids = sh.nal.anchorPic ? mv.anchorRefs[l] : mv.nonAnchorRefs[l];
            for (uint16_t id : ids) {
                Picture *p = id == sc.sps->views[0].viewId ? auBase : nullptr;
                interView[l].push_back(p);
                if (count[l] < 32)
                    sc.refList[size_t(l)][size_t(count[l]++)] = p;
                if (!p)
                    missing = true;
            }
        }
    }
    for (int l = 0; l < lists; ++l) {
        RefList &list = sc.refList[size_t(l)];
        int active = int(std::clamp<uint32_t>(sh.numRefIdxActive[l], 1, 32));
        for (int i = std::min(count[l], active); i < 33; ++i)
            list[size_t(i)] = nullptr; // 8.2.4.2: entries past num_ref_idx_active are discarded
        if (sh.refPicListModificationFlag[l] &&
            !modifyListMvc(list, active, sh.refPicListModification[l], v.refs, interView[l], int32_t(sh.frameNum),
                           int32_t(maxFrameNum)))
            missing = true;
        list[size_t(active)] = nullptr;
        Picture *fill = nullptr;
        for (int i = 0; i < active && !fill; ++i)
            fill = list[size_t(i)];
        for (int i = 0; i < active; ++i) {
            if (list[size_t(i)])
                continue;
            if (i < count[l] || sh.refPicListModificationFlag[l] || !fill)
                missing = missing || i < count[l] || !fill;
            if (!fill)
                fill = v.store.latestReference();
            if (!fill)
                fill = greyPicture(v.cur->widthMbs, v.cur->heightMbs);
            list[size_t(i)] = fill;
        }
        sc.numRef[size_t(l)] = active;
        for (int i = 0; i < active; ++i) {
            Picture *p = list[size_t(i)];
            sc.refIsLongTerm[size_t(l)][size_t(i)] = p != auBase && p->ref == RefMark::LongTerm;
        }
    }
    if (missing) {
        error(v.cur->id, "reference picture missing");
        v.curDamaged = true;
    }
    if (lists > 0 && !v.concealRef)
        v.concealRef = sc.refList[0][0];
}

void MvcDecoder::Impl::finishPicture(MvcViewState &v)
{
    if (!v.cur)
        return;
    Picture *pic = v.cur;
    const Sps &sps = *v.curSps;
    const int total = pic->widthMbs * pic->heightMbs;
    int missing = 0;
    for (int i = 0; i < total; ++i)
        missing += v.mbs[size_t(i)].sliceNum < 0 ? 1 : 0;
    if (missing) {
        const Picture *ref = v.concealRef ? v.concealRef : v.store.latestReference();
        SliceFilterParams off;
        off.disableIdc = 1;
        int sliceNum = int(v.filters.size());
        v.filters.push_back(off);
        concealMissing(*pic, v.mbs.data(), ref && !ref->nonExisting ? ref : nullptr, sliceNum, v.lastQp);
        error(pic->id, std::to_string(missing) + " of " + std::to_string(total) + " macroblocks missing or damaged, concealed");
        v.curDamaged = true;
    }
    if (v.curDamaged)
        pic->concealed = true;
    deblockPicture(*pic, v.mbs.data(), v.filters);
    pic->luma.extendBorders();
    pic->cb.extendBorders();
    pic->cr.extendBorders();

    auto out = outFn(v);
    bool isRef = v.firstSh.nal.refIdc != 0;
    if (isRef) {
        if (!v.marking.mark(v.firstSh, sps.maxNumRefFrames, sps.maxFrameNum(), v.store.frames(), *pic))
            error(pic->id, "reference marking names a picture that is not there");
        if (pic->hadMmco5)
            v.store.flushOutput(out);
    } else {
        pic->ref = RefMark::Unused;
    }
    v.poc.finish(*pic, isRef, pic->hadMmco5);
    if (pic->hadMmco5)
        pic->frameNum = 0;
    if (isRef) {
        v.prevRefFrameNum = pic->frameNum;
        v.havePrevRef = true;
    }
    v.cur = nullptr;
    v.lastDecodedId = pic->id;
    if (v.index == 0)
        auBase = pic; // stays intact until the next base picture is acquired
    v.store.store(pic, out);
}

void MvcDecoder::Impl::concealMissingPicture(MvcViewState &v, int32_t poc)
{
    const MvcViewState &other = views[size_t(1 - v.index)];
    std::shared_ptr<const Sps> sps = v.activeSps;
    if (!sps) {
        if (!other.activeSps || !activate(v, other.activeSps, true))
            return;
        sps = v.activeSps;
    }
    const Picture *src = nullptr;
    for (Picture *p : v.store.frames())
        if (p->id == v.lastDecodedId && !p->nonExisting)
            src = p;
    if (!src)
        src = v.store.latestReference();
    if (src && src->nonExisting)
        src = nullptr;
    Picture *p = acquire(v, *sps);
    copyAsIntra(*p, src);
    p->poc = p->topPoc = p->bottomPoc = poc;
    p->ref = RefMark::Unused;
    p->neededForOutput = true;
    p->concealed = true;
    error(p->id, v.index == 0 ? "base-view picture missing, concealed" : "second-view picture missing, concealed");
    v.store.store(p, outFn(v));
}

void MvcDecoder::Impl::endAccessUnit()
{
    if (!auOpen)
        return;
    if (!firstAuDone) {
        firstAuDone = true;
        if (!sawMvc)
            throw NoSecondView();
    }
    MvcViewState &base = views[0];
    MvcViewState &second = views[1];
    finishPicture(base);
    finishPicture(second);
    if (!base.doneInAu && second.doneInAu)
        concealMissingPicture(base, second.auPoc);
    if (!second.doneInAu && base.doneInAu)
        concealMissingPicture(second, base.auPoc);
    base.doneInAu = second.doneInAu = false;
    auBase = nullptr;
    auOpen = false;
    formPairs();
}

void MvcDecoder::Impl::emit(MvcViewState &v, Picture &p)
{
    if (p.nonExisting)
        return;
    OutputPicture o;
    o.width = v.crop.width;
    o.height = v.crop.height;
    o.chromaWidth = v.crop.width / 2;
    o.chromaHeight = v.crop.height / 2;
    o.poc = p.poc;
    o.pictureNumber = p.id;
    o.concealed = p.concealed;
    if (!spare.empty()) {
        o.data = std::move(spare.back());
        spare.pop_back();
    }
    o.data.resize(size_t(o.width) * size_t(o.height) + 2 * size_t(o.chromaWidth) * size_t(o.chromaHeight));
    uint8_t *d = o.data.data();
    for (int y = 0; y < o.height; ++y, d += o.width)
        std::memcpy(d, p.luma.row(v.crop.top + y) + v.crop.left, size_t(o.width));
    for (const Plane *pl : {&p.cb, &p.cr})
        for (int y = 0; y < o.chromaHeight; ++y, d += o.chromaWidth)
            std::memcpy(d, pl->row(v.crop.top / 2 + y) + v.crop.left / 2, size_t(o.chromaWidth));
    v.queue.push_back(std::move(o));
}

void MvcDecoder::Impl::formPairs()
{
    // Each view outputs in its own POC order; the n-th picture of one view belongs with the
    // n-th of the other, since every access unit gives each view exactly one picture.
    while (!views[0].queue.empty() && !views[1].queue.empty()) {
        OutputPair pr;
        pr.base = std::move(views[0].queue.front());
        pr.second = std::move(views[1].queue.front());
        views[0].queue.pop_front();
        views[1].queue.pop_front();
        pr.base.outputIndex = pr.second.outputIndex = pairTotal++;
        concealedView[0] += pr.base.concealed ? 1 : 0;
        concealedView[1] += pr.second.concealed ? 1 : 0;
        concealedPairs += (pr.base.concealed || pr.second.concealed) ? 1 : 0;
        pairs.push_back(std::move(pr));
    }
}

MvcDecoder::MvcDecoder(int threads) : impl_(std::make_unique<Impl>())
{
    (void)threads;
    impl_->threads = 1;
    impl_->views[1].index = 1;
}

MvcDecoder::~MvcDecoder() = default;

void MvcDecoder::push(const uint8_t *data, size_t size)
{
    Impl &m = *impl_;
    if (m.failedNoSecondView)
        throw NoSecondView();
    if (!m.failure.empty())
        throw UnsupportedFeature(m.failure);
    try {
        m.splitter.push(data, size, [&m](const uint8_t *nal, size_t n) { m.onNal(nal, n); });
    } catch (const NoSecondView &) {
        m.failedNoSecondView = true;
        throw;
    } catch (const UnsupportedFeature &e) {
        m.failure = e.what();
        m.views[0].cur = m.views[1].cur = nullptr;
        throw;
    }
}

void MvcDecoder::flush()
{
    Impl &m = *impl_;
    if (m.failedNoSecondView)
        throw NoSecondView();
    if (!m.failure.empty())
        throw UnsupportedFeature(m.failure);
    try {
        m.splitter.flush([&m](const uint8_t *nal, size_t n) { m.onNal(nal, n); });
        if (m.splitter.oversized())
            m.error(-1, "NAL unit larger than any picture can need, dropped");
        m.endAccessUnit();
        if (!m.firstAuDone && !m.sawMvc)
            throw NoSecondView();
        for (MvcViewState &v : m.views)
            v.store.flushOutput(m.outFn(v));
        m.formPairs();
        if (m.views[0].queue.size() != m.views[1].queue.size())
            m.error(-1, "the views end with an unequal number of pictures");
    } catch (const NoSecondView &) {
        m.failedNoSecondView = true;
        throw;
    } catch (const UnsupportedFeature &e) {
        m.failure = e.what();
        m.views[0].cur = m.views[1].cur = nullptr;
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

void MvcDecoder::recycle(OutputPair &&pair)
{
    for (OutputPicture *o : {&pair.base, &pair.second})
        if (impl_->spare.size() < 8 && !o->data.empty())
            impl_->spare.push_back(std::move(o->data));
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
uint64_t MvcDecoder::concealedCount(int view) const { return view == 0 || view == 1 ? impl_->concealedView[view] : 0; }
int MvcDecoder::threads() const { return impl_->threads; }

} // namespace h264
