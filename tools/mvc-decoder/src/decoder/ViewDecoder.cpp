#include "decoder/ViewDecoder.h"

#include "decoder/ThreadStats.h"
#include "inter/Inter.h"
#include "reconstruct/Reconstruct.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace h264 {

namespace {

// Largest frame we allocate: MaxFS of the highest level of Table A-1 (8192x4320 and kin).
constexpr uint32_t maxFrameMbs = 139264;
constexpr uint32_t maxSideMbs = 1055; // Sqrt(MaxFS * 8), A.3.1 item f
constexpr uint32_t maxDpbMbsAnyLevel
    = 696320; // MaxDpbMbs of that level: bounds the memory a stream can ask for

// A picture made of another's samples, with no motion: intra for deblocking and direct.
void copyAsIntra(Picture& p, const Picture* src)
{
    if (src && src->widthMbs == p.widthMbs && src->heightMbs == p.heightMbs) {
        // Row by row, border included: the two buffers need not start at the same alignment.
        for (auto [d, o] : {std::pair{&p.luma, &src->luma}, std::pair{&p.cb, &src->cb},
                            std::pair{&p.cr, &src->cr}})
            for (int y = -d->border; y < d->height + d->border; ++y)
                std::memcpy(d->row(y) - d->border, o->row(y) - o->border,
                            size_t(d->width + 2 * d->border));
    } else {
        for (Plane* pl : {&p.luma, &p.cb, &p.cr})
            pl->fill(128);
    }
    p.storeIntraMotion();
    p.readyRows = RowSync::complete(p);
}

// H.8.2.4.3: modification of a list that may hold inter-view references. Commands 0 to 2
// act as in 8.2.4.3.1/8.2.4.3.2 on the view's temporal references; 4 and 5 pick an entry
// of `interView` (the anchor or non-anchor references of this list, in order) by
// picViewIdx, predicted from the previous one and wrapping modulo their number.
bool modifyListMvc(RefList& list, int numActive, const std::vector<RefPicListModification>& mods,
                   const std::vector<Picture*>& refs, const std::vector<Picture*>& interView,
                   int32_t currPicNum, int32_t maxPicNum)
{
    int32_t picNumPred = currPicNum;
    int32_t picViewIdxPred = -1;
    int refIdx = 0;
    for (const RefPicListModification& m : mods) {
        if (refIdx >= numActive)
            return false;
        Picture* pic = nullptr;
        if (m.idc == 0 || m.idc == 1) {
            int32_t num = modifiedPicNum(m, maxPicNum, currPicNum, picNumPred);
            for (Picture* p : refs)
                if (p->ref == RefMark::ShortTerm && p->frameNumWrap == num)
                    pic = p;
        } else if (m.idc == 2) {
            for (Picture* p : refs)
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

ViewDecoder::ViewDecoder(FrameThreads& threads, int voIdx, int idStride)
    : threads_(threads)
    , voIdx_(voIdx)
    , idStride_(idStride)
{}

Picture* ViewDecoder::acquire(const Sps& sps)
{
    Picture* p = store_.acquire(int(sps.widthMbs), int(sps.heightMbs));
    // A copy made for a previous use of this buffer that was never output (the DPB dropped it).
    for (size_t i = 0; i < copies_.size(); ++i)
        if (copies_[i]->pic == p) {
            if (spare && spare->size() < 32)
                spare->push_back(std::move(copies_[i]->data));
            copies_.erase(copies_.begin() + ptrdiff_t(i));
            break;
        }
    // Unique over the views (deblocking and direct compare pictures by id), and the same for
    // every thread count.
    p->id = idCount_ * idStride_ + voIdx_;
    idCount_ = (idCount_ + 1) & 0x1fffffff;
    p->voIdx = voIdx_;
    p->viewId = viewId;
    return p;
}

std::vector<uint8_t> ViewDecoder::takeBuffer(size_t size)
{
    std::vector<uint8_t> b;
    if (spare && !spare->empty()) {
        b = std::move(spare->back());
        spare->pop_back();
    }
    b.resize(size);
    return b;
}

std::vector<uint8_t>* ViewDecoder::outputCopy(Picture* p)
{
    auto c = std::make_unique<OutputCopy>();
    c->pic = p;
    c->data = takeBuffer(size_t(crop_.width) * size_t(crop_.height)
                         + 2 * size_t(crop_.width / 2) * size_t(crop_.height / 2));
    copies_.push_back(std::move(c));
    return &copies_.back()->data;
}

void ViewDecoder::pin(Picture* p)
{
    if (!p || std::find(job_->pinned.begin(), job_->pinned.end(), p) != job_->pinned.end())
        return;
    ++p->pins;
    job_->pinned.push_back(p);
}

bool ViewDecoder::activate(const std::shared_ptr<const Sps>& sps, bool idr)
{
    if (sps->widthMbs == 0 || sps->heightMbs == 0 || sps->widthMbs > maxSideMbs
        || sps->heightMbs > maxSideMbs || sps->widthMbs * sps->heightMbs > maxFrameMbs) {
        error(-1, "picture size out of range");
        return false;
    }
    if (sps->cropLeft + sps->cropRight >= sps->widthSamples()
        || sps->cropTop + sps->cropBottom >= sps->heightSamples()) {
        error(-1, "cropping window out of range");
        return false;
    }
    Crop c;
    c.left = int(sps->cropLeft);
    c.top = int(sps->cropTop);
    c.width = int(sps->croppedWidth());
    c.height = int(sps->croppedHeight());
    uint32_t frameMbs = sps->widthMbs * sps->heightMbs;
    // Each view has a DPB of its own, sized as a single view's (C.4; per view, H.8.5).
    int capacity = int(
        std::min<uint32_t>(std::max<uint32_t>({sps->dpbFrames(), sps->maxNumRefFrames, 1}),
                           std::max<uint32_t>(maxDpbMbsAnyLevel / frameMbs, 1)));
    int reorder = sps->vui.bitstreamRestriction ? int(sps->vui.numReorderFrames) : -1;
    bool sameShape = activeSps_ && activeSps_->widthMbs == sps->widthMbs
                     && activeSps_->heightMbs == sps->heightMbs && crop_.left == c.left
                     && crop_.top == c.top && crop_.width == c.width && crop_.height == c.height;
    if (activeSps_ && !sameShape && !idr) {
        error(-1, "the picture size changes without an IDR picture");
        return false;
    }
    if (!sameShape) {
        // A new sequence: what the old one still holds is output first (C.4.4).
        store_.flushOutput(outFn());
        store_.clear();
        havePrevRef_ = false;
        poc_.reset();
        marking_.reset();
        crop_ = c;
    }
    activeSps_ = sps;
    store_.configure(capacity, reorder);
    return true;
}

bool ViewDecoder::startPicture(const SliceHeader& sh, const std::shared_ptr<const Sps>& sps,
                               const std::shared_ptr<const Pps>& pps)
{
    if (sps != activeSps_ && !activate(sps, sh.idr))
        return false;
    const Sps& s = *sps;
    if (sh.idr) {
        // C.4.4: an IDR picture ends the previous sequence's references and output.
        for (Picture* p : store_.frames())
            p->ref = RefMark::Unused;
        if (sh.noOutputOfPriorPics)
            store_.clear();
        else
            store_.flushOutput(outFn());
        havePrevRef_ = false;
    } else if (havePrevRef_ && sh.frameNum != prevRefFrameNum_
               && sh.frameNum != (prevRefFrameNum_ + 1) % s.maxFrameNum()) {
        fillFrameNumGap(s, sh.frameNum);
    }
    cur_ = acquire(s);
    if (voIdx_ > 0)
        cur_->viewId = sh.nal.viewId;
    curSps_ = sps;
    curPps_ = pps;
    cur_->frameNum = sh.frameNum;
    cur_->idr = sh.idr;
    cur_->neededForOutput = true;
    poc_.decode(s, sh, *cur_);
    firstSh_ = sh;
    lastSh_ = sh;
    sliceCount_ = 0;
    curDamaged_ = false;
    concealRef_ = nullptr;

    if (spareJobs_.empty()) {
        jobs_.push_back(std::make_unique<PictureJob>());
        spareJobs_.push_back(jobs_.back().get());
    }
    job_ = spareJobs_.back();
    spareJobs_.pop_back();
    job_->owner = this;
    job_->pic = cur_;
    job_->rows = &threads_.rows();
    job_->pinned.clear();
    job_->slices.clear();
    job_->finishPosted = false;
    job_->finalMbs = 0;
    job_->held.reset();
    job_->done = false;
    job_->damaged = false;
    job_->concealRef = nullptr;
    // With threads the copy for output is made by the job, off the calling thread; with one
    // thread it is made at output, into a buffer just given back and still in the cache (one
    // per picture waiting for output would be written cold).
    job_->out = threads_.threaded() && !lend ? outputCopy(cur_) : nullptr;
    job_->cropLeft = crop_.left;
    job_->cropTop = crop_.top;
    job_->cropWidth = crop_.width;
    job_->cropHeight = crop_.height;
    pin(cur_);
    threads_.start(job_);
    return true;
}

Picture* ViewDecoder::greyPicture(int wMbs, int hMbs)
{
    if (!grey_ || grey_->widthMbs != wMbs || grey_->heightMbs != hMbs) {
        grey_ = std::make_unique<Picture>();
        grey_->allocate(wMbs, hMbs);
        grey_->id = 0x7fffffff;
        for (Plane* p : {&grey_->luma, &grey_->cb, &grey_->cr})
            p->fill(128);
        grey_->nonExisting = true;
        grey_->readyRows = RowSync::complete(*grey_);
    }
    return grey_.get();
}

void ViewDecoder::fillFrameNumGap(const Sps& sps, uint32_t frameNum)
{
    // 8.2.5.2: the frames that would carry the missing frame_num values are inferred as
    // "non-existing" short-term references. Their samples copy the latest reference, so a
    // picture that does refer to them (a lost picture) shows something close.
    if (!sps.gapsInFrameNumAllowed)
        error(-1, "frame_num gap: reference pictures are missing");
    const uint32_t maxFrameNum = sps.maxFrameNum();
    uint32_t missing = (frameNum + maxFrameNum - prevRefFrameNum_ - 1) % maxFrameNum;
    uint32_t keep = std::max<uint32_t>(sps.maxNumRefFrames, 1);
    Picture scratch;
    for (uint32_t i = 0; i < missing; ++i) {
        uint32_t fn = (prevRefFrameNum_ + 1 + i) % maxFrameNum;
        if (missing - i > keep) {
            // Pushed out by the sliding window before the gap ends: only the POC state matters.
            poc_.decodeNonExisting(sps, fn, scratch);
            continue;
        }
        const Picture* src = store_.latestReference();
        if (src)
            threads_.rows().waitComplete(*src);
        Picture* p = acquire(sps);
        copyAsIntra(*p, src);
        p->frameNum = fn;
        p->nonExisting = true;
        p->neededForOutput = false;
        poc_.decodeNonExisting(sps, fn, *p);
        computeFrameNumWrap(store_.frames(), fn, maxFrameNum);
        marking_.slidingWindow(sps.maxNumRefFrames, store_.frames());
        p->ref = RefMark::ShortTerm;
        store_.store(p, outFn());
    }
    prevRefFrameNum_ = (frameNum + maxFrameNum - 1) % maxFrameNum;
}

void ViewDecoder::buildLists(SliceContext& sc, const SliceHeader& sh)
{
    refs_.clear();
    for (Picture* p : store_.frames())
        if (p->ref != RefMark::Unused && !p->interViewOnly)
            refs_.push_back(p);
    const uint32_t maxFrameNum = sc.sps->maxFrameNum();
    computeFrameNumWrap(refs_, sh.frameNum, maxFrameNum);
    int lists = sh.isB() ? 2 : sh.isP() ? 1 : 0;
    int count[2] = {0, 0};
    if (sh.isP())
        count[0] = initListP(refs_, sc.refList[0]);
    else if (sh.isB())
        initListsB(refs_, cur_->poc, sc.refList[0], count[0], sc.refList[1], count[1]);
    bool missing = false;
    std::vector<Picture*> interView[2];
    if (voIdx_ == 1 && lists > 0) {
        // H.8.2.4.1/H.8.2.4.2: the inter-view references of this view (anchor or non-anchor
        // lists of the SPS MVC extension, in order) follow the temporal ones. Only the base
        // view is decoded besides this one; a reference to another view stays empty.
        const Sps::MvcView& mv = sc.sps->views[1];
        for (int l = 0; l < lists; ++l) {
            const std::vector<uint16_t>& ids = sh.nal.anchorPic ? mv.anchorRefs[l]
                                                                : mv.nonAnchorRefs[l];
            for (uint16_t id : ids) {
                Picture* p = id == sc.sps->views[0].viewId ? interViewBase : nullptr;
                interView[l].push_back(p);
                if (count[l] < 32)
                    sc.refList[size_t(l)][size_t(count[l]++)] = p;
                if (!p)
                    missing = true;
            }
        }
    }
    for (int l = 0; l < lists; ++l) {
        RefList& list = sc.refList[size_t(l)];
        int active = int(std::clamp<uint32_t>(sh.numRefIdxActive[l], 1, 32));
        for (int i = std::min(count[l], active); i < 33; ++i)
            list[size_t(i)] = nullptr; // 8.2.4.2: entries past num_ref_idx_active are discarded
        if (sh.refPicListModificationFlag[l]) {
            bool ok = voIdx_ == 0
                          ? modifyList(list, active, sh.refPicListModification[l], refs_,
                                       int32_t(sh.frameNum), int32_t(maxFrameNum))
                          : modifyListMvc(list, active, sh.refPicListModification[l], refs_,
                                          interView[l], int32_t(sh.frameNum), int32_t(maxFrameNum));
            missing = missing || !ok;
        }
        list[size_t(active)] = nullptr;
        // An entry with no picture (lost references, a damaged stream) takes the list's first
        // picture, or the latest reference, so prediction always reads real samples.
        Picture* fill = nullptr;
        for (int i = 0; i < active && !fill; ++i)
            fill = list[size_t(i)];
        for (int i = 0; i < active; ++i) {
            if (list[size_t(i)])
                continue;
            if (i < count[l] || sh.refPicListModificationFlag[l] || !fill)
                missing = missing || i < count[l] || !fill;
            if (!fill)
                fill = store_.latestReference();
            if (!fill)
                fill = greyPicture(cur_->widthMbs, cur_->heightMbs);
            list[size_t(i)] = fill;
        }
        sc.numRef[size_t(l)] = active;
        for (int i = 0; i < active; ++i) {
            Picture* p = list[size_t(i)];
            // An inter-view reference never counts as long-term.
            sc.refIsLongTerm[size_t(l)][size_t(i)] = (voIdx_ == 0 || p != interViewBase)
                                                     && p->ref == RefMark::LongTerm;
            pin(p);
        }
    }
    if (missing) {
        error(cur_->id, "reference picture missing");
        curDamaged_ = true;
    }
    if (lists > 0 && !concealRef_)
        concealRef_ = sc.refList[0][0];
}

void ViewDecoder::decodeSlice(const SliceHeader& sh, const std::shared_ptr<const Sps>& sps,
                              const std::shared_ptr<const Pps>& pps, const uint8_t* rbsp,
                              size_t size)
{
    if (pps != curPps_ && pps->spsId != curPps_->spsId) {
        error(cur_->id, "slices of one picture refer to different sequence parameter sets");
        curDamaged_ = true;
        return;
    }
    lastSh_ = sh;
    if (size_t(sliceCount_) > size_t(cur_->widthMbs) * size_t(cur_->heightMbs)) {
        error(cur_->id, "more slices than macroblocks");
        return;
    }
    auto w = std::make_unique<SliceWork>();
    w->sh = sh;
    w->sps = sps;
    w->pps = pps;
    w->rbsp.assign(rbsp, rbsp + size);
    SliceContext& sc = w->sc;
    sc.sps = w->sps.get();
    sc.pps = w->pps.get();
    sc.sh = &w->sh;
    sc.sliceNum = sliceCount_++;
    sc.cur = cur_;
    sc.widthMbs = cur_->widthMbs;
    sc.heightMbs = cur_->heightMbs;
    sc.rows = threads_.threaded() ? &threads_.rows() : nullptr;
    buildLists(sc, w->sh);
    sc.scaling = resolveScaling(*sps, *pps);
    prepareDequant(sc);
    prepareInter(sc);
    SliceFilterParams& f = w->filter;
    f.disableIdc = uint8_t(sh.disableDeblockingFilterIdc);
    f.alphaC0Offset = int8_t(sh.sliceAlphaC0Offset);
    f.betaOffset = int8_t(sh.sliceBetaOffset);
    f.chromaQpIndexOffset[0] = int8_t(pps->chromaQpIndexOffset);
    f.chromaQpIndexOffset[1] = int8_t(pps->secondChromaQpIndexOffset);
    lastQp_ = sh.sliceQp;
    threads_.postSlice(job_, std::move(w));
}

Picture* ViewDecoder::finishPicture()
{
    if (!cur_)
        return nullptr;
    Picture* pic = cur_;
    const Sps& sps = *curSps_;
    // The job conceals what no slice delivered from a reference of the picture, else from
    // the latest reference before it.
    job_->damaged = curDamaged_;
    job_->concealRef = concealRef_ ? concealRef_ : store_.latestReference();
    pin(const_cast<Picture*>(job_->concealRef));
    job_->lastQp = lastQp_;
    bool mmco5 = false;
    for (const Mmco& m : firstSh_.mmcos)
        mmco5 = mmco5 || m.op == 5;
    threads_.postFinish(job_); // with one thread the job is retired here
    job_ = nullptr;
    cur_ = nullptr;
    // MMCO 5 changes the picture's POC, which its own decoding reads (temporal direct).
    if (mmco5)
        threads_.rows().waitComplete(*pic);

    auto out = outFn();
    bool isRef = firstSh_.nal.refIdc != 0;
    if (isRef) {
        if (!marking_.mark(firstSh_, sps.maxNumRefFrames, sps.maxFrameNum(), store_.frames(), *pic))
            error(pic->id, "reference marking names a picture that is not there");
        if (pic->hadMmco5) // C.4.5.3: every earlier picture is output before this one
            store_.flushOutput(out);
    } else {
        pic->ref = RefMark::Unused;
    }
    poc_.finish(*pic, isRef, pic->hadMmco5);
    if (pic->hadMmco5)
        pic->frameNum = 0;
    if (isRef) {
        prevRefFrameNum_ = pic->frameNum;
        havePrevRef_ = true;
    }
    lastDecodedId_ = pic->id;
    ++decoded_;
    store_.store(pic, out);
    collect(false);
    return pic;
}

void ViewDecoder::concealMissingPicture(int32_t poc, const std::shared_ptr<const Sps>& otherSps)
{
    std::shared_ptr<const Sps> sps = activeSps_;
    if (!sps) {
        if (!otherSps || !activate(otherSps, true))
            return;
        sps = activeSps_;
    }
    const Picture* src = nullptr;
    for (Picture* p : store_.frames())
        if (p->id == lastDecodedId_ && !p->nonExisting)
            src = p;
    if (!src)
        src = store_.latestReference();
    if (src && src->nonExisting)
        src = nullptr;
    if (src)
        threads_.rows().waitComplete(*src);
    Picture* p = acquire(*sps);
    copyAsIntra(*p, src);
    p->poc = p->topPoc = p->bottomPoc = poc;
    p->ref = RefMark::Unused;
    p->neededForOutput = true;
    p->concealed = true;
    error(p->id, voIdx_ == 0 ? "base-view picture missing, concealed"
                             : "second-view picture missing, concealed");
    store_.store(p, outFn());
    collect(false);
}

void ViewDecoder::flushOutput() { store_.flushOutput(outFn()); }

void ViewDecoder::abandon()
{
    if (job_)
        threads_.postFinish(job_);
    job_ = nullptr;
    cur_ = nullptr;
}

void ViewDecoder::emit(Picture& p)
{
    if (p.nonExisting)
        return;
    ++p.pins; // until its samples are copied out
    pending_.push_back({&p, p.poc, crop_});
}

// What both output forms carry besides the samples.
OutputPicture ViewDecoder::describeOutput(const Pending& e)
{
    OutputPicture o;
    o.width = e.crop.width;
    o.height = e.crop.height;
    o.chromaWidth = e.crop.width / 2;
    o.chromaHeight = e.crop.height / 2;
    o.poc = e.poc;
    o.pictureNumber = e.pic->id;
    o.concealed = e.pic->concealed;
    return o;
}

OutputPicture ViewDecoder::copyForOutput(const Pending& e)
{
    Picture& p = *e.pic;
    OutputPicture o = describeOutput(e);
    for (size_t i = 0; i < copies_.size(); ++i)
        if (copies_[i]->pic == &p) {
            // Made by the picture's job as its rows became final.
            o.data = std::move(copies_[i]->data);
            copies_.erase(copies_.begin() + ptrdiff_t(i));
            return o;
        }
    // One thread, or a picture no job decoded (a concealed copy).
    o.data = takeBuffer(size_t(o.width) * size_t(o.height)
                        + 2 * size_t(o.chromaWidth) * size_t(o.chromaHeight));
    uint8_t* d = o.data.data();
    for (int y = 0; y < o.height; ++y, d += o.width)
        std::memcpy(d, p.luma.row(e.crop.top + y) + e.crop.left, size_t(o.width));
    for (const Plane* pl : {&p.cb, &p.cr})
        for (int y = 0; y < o.chromaHeight; ++y, d += o.chromaWidth)
            std::memcpy(d, pl->row(e.crop.top / 2 + y) + e.crop.left / 2, size_t(o.chromaWidth));
    return o;
}

// The picture's own planes, cropped; its pin (emit) is kept until giveBack().
OutputPicture ViewDecoder::lendForOutput(const Pending& e)
{
    Picture& p = *e.pic;
    OutputPicture o = describeOutput(e);
    o.plane = {p.luma.row(e.crop.top) + e.crop.left, p.cb.row(e.crop.top / 2) + e.crop.left / 2,
               p.cr.row(e.crop.top / 2) + e.crop.left / 2};
    o.stride = {p.luma.stride, p.cb.stride, p.cr.stride};
    o.lease = &p;
    return o;
}

void ViewDecoder::giveBack(OutputPicture& o)
{
    if (!o.lease)
        return;
    --static_cast<Picture*>(o.lease)->pins;
    o.lease = nullptr;
    o.plane = {};
}

void ViewDecoder::collect(bool wait)
{
    while (!pending_.empty()) {
        Pending& e = pending_.front();
        Picture& p = *e.pic;
        if (RowSync::ready(p) < RowSync::complete(p)) {
            if (!wait)
                return;
            threads_.rows().waitComplete(p);
        }
        OutputPicture o;
        if (lend) {
            o = lendForOutput(e);
        } else {
            stats::Timer t(stats::Output);
            o = copyForOutput(e);
            --p.pins;
        }
        pending_.pop_front();
        if (onOutput)
            onOutput(std::move(o));
    }
}

void ViewDecoder::retire(PictureJob& job)
{
    if (job.pic->concealed)
        ++concealed_;
    for (Picture* p : job.pinned)
        --p->pins;
    job.pinned.clear();
    for (DecodeError& e : job.errors)
        error(e.pictureNumber, std::move(e.message));
    job.errors.clear();
    job.slices.clear();
    spareJobs_.push_back(&job);
}

} // namespace h264
