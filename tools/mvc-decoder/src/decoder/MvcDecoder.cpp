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
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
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
            int32_t num = modifiedPicNum(m, maxPicNum, currPicNum, picNumPred);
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
    std::deque<OutputPicture> queue; // output waiting for its pair (under Impl::sync)

    uint64_t au = 0;            // access unit of the task at hand
    Picture *ivBase = nullptr;  // second view: the base picture of its access unit
    bool haveIvBase = false;    // second view: ivBase was looked up for this access unit
    int32_t idCount = 0;        // picture ids: even for the base view, odd for the second
    std::unique_ptr<Picture> grey;
    std::vector<std::pair<uint64_t, Picture *>> heldBases; // base view: pictures the second view may still read
};

struct MvcDecoder::Impl : ParameterSetLookup {
    AnnexBSplitter splitter;
    std::vector<uint8_t> rbsp;
    std::array<std::shared_ptr<const Sps>, 32> spsById{};
    std::array<std::shared_ptr<const Sps>, 32> subsetSpsById{};
    std::array<std::shared_ptr<const Pps>, 256> ppsById{};
    std::array<MvcViewState, 2> views;
    int threads = 1;

    // Access units as the parser sees them (this thread). Each view's pictures are decoded by
    // tasks run in order per view: on this thread with one thread, else on a thread per view,
    // the second view's picture of access unit n beside the base picture of n + 1.
    struct Track {
        bool open = false;      // a picture of this view is being received
        bool doneInAu = false;  // this view has a picture in the current access unit
        SliceHeader lastSh;
        std::shared_ptr<const Sps> sps;
    };
    std::array<Track, 2> track;
    uint64_t auSeq = 0;
    bool baseFinishSent = false;
    bool auOpen = false;
    uint16_t baseViewId = 0;     // view_id of the base view (prefix NAL unit, else the subset SPS)

    // Between the views (under sync)
    struct ViewInfo {
        Picture *pic = nullptr;  // base view: the finished picture (nullptr when missing)
        bool has = false;
        int32_t poc = 0;
        std::shared_ptr<const Sps> sps;
    };
    std::map<uint64_t, ViewInfo> baseDone;   // published by the base view's task that ends its picture
    std::map<uint64_t, ViewInfo> secondDone; // published by the second view at the end of an access unit
    uint64_t secondDoneUpTo = 0;             // access units before this one are finished in the second view
    static constexpr uint64_t maxLead = 3;   // access units the base view may run ahead

    // Task queues
    std::mutex qm;
    std::condition_variable qcv;
    std::deque<std::function<void()>> tasks[2];
    bool busy[2] = {false, false};
    std::atomic<bool> stopping{false};
    std::thread workers[2];
    bool sawMvc = false;         // a subset SPS or a slice extension was seen
    bool firstAuDone = false;
    bool notedSkippedViews = false;

    // Results (under sync)
    mutable std::mutex sync;
    std::condition_variable syncCv;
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
        std::lock_guard<std::mutex> lock(sync);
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
    void concealMissingPicture(MvcViewState &v, int32_t poc, const std::shared_ptr<const Sps> &otherSps);
    void endAccessUnit();
    void sendBaseFinish();
    void decodeSlice(MvcViewState &v, std::shared_ptr<SliceHeader> sh, std::shared_ptr<const Sps> sps,
                     std::shared_ptr<const Pps> pps, std::shared_ptr<std::vector<uint8_t>> data);
    void waitForBase(MvcViewState &v);
    void releaseBases(MvcViewState &v);
    void endViewAu(MvcViewState &v);
    void dispatch(int view, std::function<void()> task);
    void runTask(const std::function<void()> &task);
    void workerLoop(int view);
    void drain();
    void stopWorkers();
    void rethrow(); // the error that ended decoding, again
    void emit(MvcViewState &v, Picture &p);
    void formPairs();
    Picture *acquire(MvcViewState &v, const Sps &sps)
    {
        Picture *p = v.store.acquire(int(sps.widthMbs), int(sps.heightMbs));
        // Unique over both views (deblocking and direct compare pictures by id), and the same
        // for every thread count.
        p->id = v.idCount * 2 + v.index;
        v.idCount = (v.idCount + 1) & 0x1fffffff;
        p->voIdx = v.index;
        p->viewId = v.index == 0 ? baseViewId : 0;
        return p;
    }
    Picture *greyPicture(MvcViewState &v, int wMbs, int hMbs);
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
        error(-1, std::string("slice header: ") + e.what());
        // The picture it belongs to is damaged: counted once it is finished.
        if (track[ext ? 1 : 0].open)
            dispatch(ext ? 1 : 0, [this, ext] { views[ext ? 1 : 0].curDamaged = true; });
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
    const int vi = ext ? 1 : 0;
    Track &t = track[size_t(vi)];
    if (!ext) {
        // A base-view slice starts a new access unit when it starts a new base picture or
        // follows the second view's picture (H.7.4.1.2.3).
        bool starts = track[1].doneInAu || (t.open ? (newPicture(t.lastSh, sh, *t.sps) || sps != t.sps) : t.doneInAu);
        if (starts)
            endAccessUnit();
    } else {
        bool starts = t.open ? (newPicture(t.lastSh, sh, *t.sps) || sps != t.sps) : t.doneInAu;
        if (starts) // a second picture of the second view in one access unit: its base is lost
            endAccessUnit();
        // The base picture ends before the second view reads it.
        sendBaseFinish();
    }
    auOpen = true;
    t.open = true;
    t.doneInAu = true;
    t.lastSh = sh;
    t.sps = sps;
    auto header = std::make_shared<SliceHeader>(std::move(sh));
    auto data = std::make_shared<std::vector<uint8_t>>(rbsp);
    const uint64_t au = auSeq;
    dispatch(vi, [this, vi, au, header, sps, pps, data] {
        MvcViewState &v = views[size_t(vi)];
        v.au = au;
        decodeSlice(v, header, sps, pps, data);
    });
}

void MvcDecoder::Impl::decodeSlice(MvcViewState &v, std::shared_ptr<SliceHeader> shp, std::shared_ptr<const Sps> sps,
                                   std::shared_ptr<const Pps> pps, std::shared_ptr<std::vector<uint8_t>> data)
{
    const SliceHeader &sh = *shp;
    if (v.index == 0) {
        releaseBases(v);
        if (!v.cur && threads > 1) {
            // The base view runs at most maxLead access units ahead of the second.
            std::unique_lock<std::mutex> lock(sync);
            syncCv.wait(lock, [&] { return secondDoneUpTo + maxLead >= v.au || stopping; });
        }
    } else {
        waitForBase(v);
    }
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
    SliceOutcome r = v.slices.decode(sc, data->data(), data->size());
    if (r.damaged) {
        error(v.cur->id, r.error);
        v.curDamaged = true;
    }
}

void MvcDecoder::Impl::waitForBase(MvcViewState &v)
{
    if (v.haveIvBase)
        return;
    std::unique_lock<std::mutex> lock(sync);
    syncCv.wait(lock, [&] { return baseDone.count(v.au) || stopping; });
    auto it = baseDone.find(v.au);
    v.ivBase = it != baseDone.end() ? it->second.pic : nullptr;
    v.haveIvBase = true;
}

void MvcDecoder::Impl::releaseBases(MvcViewState &v)
{
    if (v.heldBases.empty())
        return;
    uint64_t upTo;
    {
        std::lock_guard<std::mutex> lock(sync);
        upTo = secondDoneUpTo;
    }
    bool any = false;
    for (size_t i = 0; i < v.heldBases.size();) {
        if (v.heldBases[i].first < upTo) {
            v.heldBases[i].second->held = false;
            v.heldBases.erase(v.heldBases.begin() + ptrdiff_t(i));
            any = true;
        } else {
            ++i;
        }
    }
    if (any)
        v.store.releaseHeld();
}

void MvcDecoder::Impl::sendBaseFinish()
{
    if (baseFinishSent)
        return;
    baseFinishSent = true;
    track[0].open = false;
    const uint64_t au = auSeq;
    dispatch(0, [this, au] {
        MvcViewState &v = views[0];
        v.au = au;
        releaseBases(v);
        Picture *pic = v.cur;
        finishPicture(v);
        ViewInfo info;
        if (pic && v.doneInAu) {
            // Kept from reuse until the second view has ended this access unit.
            pic->held = true;
            v.heldBases.emplace_back(au, pic);
            info.pic = pic;
            info.has = true;
            info.poc = pic->poc;
        }
        info.sps = v.activeSps;
        std::lock_guard<std::mutex> lock(sync);
        baseDone[au] = info;
        syncCv.notify_all();
    });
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

Picture *MvcDecoder::Impl::greyPicture(MvcViewState &v, int wMbs, int hMbs)
{
    std::unique_ptr<Picture> &grey = v.grey;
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
                Picture *p = id == sc.sps->views[0].viewId ? v.ivBase : nullptr;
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
                fill = greyPicture(v, v.cur->widthMbs, v.cur->heightMbs);
            list[size_t(i)] = fill;
        }
        sc.numRef[size_t(l)] = active;
        for (int i = 0; i < active; ++i) {
            Picture *p = list[size_t(i)];
            sc.refIsLongTerm[size_t(l)][size_t(i)] = (v.index == 0 || p != v.ivBase) && p->ref == RefMark::LongTerm;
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
    v.store.store(pic, out);
}

void MvcDecoder::Impl::concealMissingPicture(MvcViewState &v, int32_t poc, const std::shared_ptr<const Sps> &otherSps)
{
    std::shared_ptr<const Sps> sps = v.activeSps;
    if (!sps) {
        if (!otherSps || !activate(v, otherSps, true))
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

// The end of an access unit in one view: its picture finished, or concealed when the other
// view has one and this view none, so that every access unit gives one pair.
void MvcDecoder::Impl::endViewAu(MvcViewState &v)
{
    if (v.index == 1) {
        waitForBase(v);
        finishPicture(v);
        ViewInfo base;
        {
            std::lock_guard<std::mutex> lock(sync);
            auto it = baseDone.find(v.au);
            if (it != baseDone.end()) {
                base = it->second;
                baseDone.erase(it);
            }
        }
        if (!v.doneInAu && base.has)
            concealMissingPicture(v, base.poc, base.sps);
        ViewInfo mine;
        mine.has = v.doneInAu;
        mine.poc = v.auPoc;
        mine.sps = v.activeSps;
        v.doneInAu = false;
        v.haveIvBase = false;
        v.ivBase = nullptr;
        std::lock_guard<std::mutex> lock(sync);
        secondDone[v.au] = mine;
        secondDoneUpTo = v.au + 1;
        syncCv.notify_all();
    } else {
        finishPicture(v);
        if (!v.doneInAu) {
            ViewInfo second;
            {
                std::unique_lock<std::mutex> lock(sync);
                syncCv.wait(lock, [&] { return secondDone.count(v.au) || stopping; });
                second = secondDone[v.au];
            }
            if (second.has)
                concealMissingPicture(v, second.poc, second.sps);
        }
        v.doneInAu = false;
        std::lock_guard<std::mutex> lock(sync);
        secondDone.erase(secondDone.begin(), secondDone.upper_bound(v.au));
    }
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
    sendBaseFinish();
    const uint64_t au = auSeq;
    dispatch(1, [this, au] {
        views[1].au = au;
        endViewAu(views[1]);
    });
    dispatch(0, [this, au] {
        views[0].au = au;
        endViewAu(views[0]);
    });
    for (Track &t : track) {
        t.open = false;
        t.doneInAu = false;
    }
    baseFinishSent = false;
    auOpen = false;
    ++auSeq;
}

void MvcDecoder::Impl::dispatch(int view, std::function<void()> task)
{
    if (threads <= 1) {
        runTask(task);
        return;
    }
    std::unique_lock<std::mutex> lock(qm);
    qcv.wait(lock, [&] { return tasks[view].size() < 64; }); // bounds the memory of units waiting
    tasks[view].push_back(std::move(task));
    qcv.notify_all();
}

void MvcDecoder::Impl::runTask(const std::function<void()> &task)
{
    {
        std::lock_guard<std::mutex> lock(sync);
        if (!failure.empty())
            return;
    }
    try {
        task();
    } catch (const UnsupportedFeature &e) {
        std::lock_guard<std::mutex> lock(sync);
        if (failure.empty())
            failure = e.what();
    } catch (const std::exception &e) {
        error(-1, e.what());
    }
}

void MvcDecoder::Impl::workerLoop(int view)
{
    std::unique_lock<std::mutex> lock(qm);
    for (;;) {
        qcv.wait(lock, [&] { return stopping || !tasks[view].empty(); });
        if (tasks[view].empty())
            return;
        std::function<void()> task = std::move(tasks[view].front());
        tasks[view].pop_front();
        busy[view] = true;
        qcv.notify_all();
        lock.unlock();
        runTask(task);
        lock.lock();
        busy[view] = false;
        qcv.notify_all();
    }
}

void MvcDecoder::Impl::drain()
{
    if (threads <= 1)
        return;
    std::unique_lock<std::mutex> lock(qm);
    qcv.wait(lock, [&] { return tasks[0].empty() && tasks[1].empty() && !busy[0] && !busy[1]; });
}

void MvcDecoder::Impl::stopWorkers()
{
    if (threads <= 1)
        return;
    {
        std::lock_guard<std::mutex> lock(qm);
        stopping = true;
        tasks[0].clear();
        tasks[1].clear();
        qcv.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(sync);
        syncCv.notify_all();
    }
    for (std::thread &t : workers)
        if (t.joinable())
            t.join();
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
    {
        std::lock_guard<std::mutex> lock(sync);
        if (!spare.empty()) {
            o.data = std::move(spare.back());
            spare.pop_back();
        }
    }
    o.data.resize(size_t(o.width) * size_t(o.height) + 2 * size_t(o.chromaWidth) * size_t(o.chromaHeight));
    uint8_t *d = o.data.data();
    for (int y = 0; y < o.height; ++y, d += o.width)
        std::memcpy(d, p.luma.row(v.crop.top + y) + v.crop.left, size_t(o.width));
    for (const Plane *pl : {&p.cb, &p.cr})
        for (int y = 0; y < o.chromaHeight; ++y, d += o.chromaWidth)
            std::memcpy(d, pl->row(v.crop.top / 2 + y) + v.crop.left / 2, size_t(o.chromaWidth));
    std::lock_guard<std::mutex> lock(sync);
    v.queue.push_back(std::move(o));
    formPairs();
}

void MvcDecoder::Impl::formPairs() // under sync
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
    Impl &m = *impl_;
    m.views[1].index = 1;
    if (threads <= 0) // one thread per view when the machine has the cores
        threads = std::thread::hardware_concurrency() >= 2 ? 2 : 1;
    // Two views give two pictures in flight; more threads would wait.
    m.threads = std::min(threads, 2);
    if (m.threads > 1)
        for (int v = 0; v < 2; ++v)
            m.workers[v] = std::thread([&m, v] { m.workerLoop(v); });
}

MvcDecoder::~MvcDecoder() { impl_->stopWorkers(); }

void MvcDecoder::Impl::rethrow()
{
    Impl &m = *this;
    if (m.failedNoSecondView)
        throw NoSecondView();
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(m.sync);
        failure = m.failure;
    }
    if (!failure.empty())
        throw UnsupportedFeature(failure);
}

void MvcDecoder::push(const uint8_t *data, size_t size)
{
    Impl &m = *impl_;
    m.rethrow();
    try {
        m.splitter.push(data, size, [&m](const uint8_t *nal, size_t n) { m.onNal(nal, n); });
    } catch (const NoSecondView &) {
        m.failedNoSecondView = true;
        throw;
    } catch (const UnsupportedFeature &e) {
        std::lock_guard<std::mutex> lock(m.sync);
        m.failure = e.what();
        throw;
    }
    m.rethrow();
}

void MvcDecoder::flush()
{
    Impl &m = *impl_;
    m.rethrow();
    try {
        m.splitter.flush([&m](const uint8_t *nal, size_t n) { m.onNal(nal, n); });
        if (m.splitter.oversized())
            m.error(-1, "NAL unit larger than any picture can need, dropped");
        m.endAccessUnit();
        if (!m.firstAuDone && !m.sawMvc)
            throw NoSecondView();
        for (int v = 0; v < 2; ++v)
            m.dispatch(v, [&m, v] { m.views[size_t(v)].store.flushOutput(m.outFn(m.views[size_t(v)])); });
        m.drain();
        std::lock_guard<std::mutex> lock(m.sync);
        m.formPairs();
        if (m.views[0].queue.size() != m.views[1].queue.size()) {
            ++m.errorTotal;
            m.errors.push_back({-1, "the views end with an unequal number of pictures"});
        }
    } catch (const NoSecondView &) {
        m.failedNoSecondView = true;
        throw;
    } catch (const UnsupportedFeature &e) {
        std::lock_guard<std::mutex> lock(m.sync);
        m.failure = e.what();
        throw;
    }
    m.rethrow();
}

bool MvcDecoder::hasPair() const
{
    std::lock_guard<std::mutex> lock(impl_->sync);
    return !impl_->pairs.empty();
}

OutputPair MvcDecoder::takePair()
{
    std::lock_guard<std::mutex> lock(impl_->sync);
    OutputPair p = std::move(impl_->pairs.front());
    impl_->pairs.pop_front();
    return p;
}

void MvcDecoder::recycle(OutputPair &&pair)
{
    std::lock_guard<std::mutex> lock(impl_->sync);
    for (OutputPicture *o : {&pair.base, &pair.second})
        if (impl_->spare.size() < 8 && !o->data.empty())
            impl_->spare.push_back(std::move(o->data));
}

std::vector<DecodeError> MvcDecoder::takeErrors()
{
    std::lock_guard<std::mutex> lock(impl_->sync);
    std::vector<DecodeError> e;
    e.swap(impl_->errors);
    return e;
}

uint64_t MvcDecoder::errorCount() const
{
    std::lock_guard<std::mutex> lock(impl_->sync);
    return impl_->errorTotal;
}

uint64_t MvcDecoder::pairCount() const
{
    std::lock_guard<std::mutex> lock(impl_->sync);
    return impl_->pairTotal;
}

uint64_t MvcDecoder::concealedPairCount() const
{
    std::lock_guard<std::mutex> lock(impl_->sync);
    return impl_->concealedPairs;
}

uint64_t MvcDecoder::concealedCount(int view) const
{
    std::lock_guard<std::mutex> lock(impl_->sync);
    return view == 0 || view == 1 ? impl_->concealedView[view] : 0;
}

int MvcDecoder::threads() const { return impl_->threads; }

} // namespace h264
