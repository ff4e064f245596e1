// Picture order count, reference marking, reference lists and output order of the DPB.
#include "dpb/PictureStore.h"
#include "dpb/Poc.h"
#include "dpb/RefLists.h"
#include "dpb/RefMarking.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

using namespace h264;

namespace {

SliceHeader header(uint32_t frameNum, bool ref, bool idr = false)
{
    SliceHeader sh;
    sh.frameNum = frameNum;
    sh.nal.refIdc = ref ? 1 : 0;
    sh.idr = idr;
    return sh;
}

// Decodes the POC of each picture in turn and returns them.
std::vector<int32_t> pocs(const Sps& sps, const std::vector<SliceHeader>& headers)
{
    PocDecoder d;
    std::vector<int32_t> out;
    for (const SliceHeader& sh : headers) {
        Picture p;
        p.frameNum = sh.frameNum;
        d.decode(sps, sh, p);
        d.finish(p, sh.nal.refIdc != 0, false);
        out.push_back(p.poc);
    }
    return out;
}

// Frames standing in the DPB: short-term by frame_num, long-term by LongTermFrameIdx.
struct Frames {
    std::deque<Picture> store;
    std::vector<Picture*> refs;
    Picture* shortTerm(uint32_t frameNum, int32_t poc = 0)
    {
        Picture& p = store.emplace_back();
        p.frameNum = frameNum;
        p.poc = poc;
        p.ref = RefMark::ShortTerm;
        refs.push_back(&p);
        return &p;
    }
    Picture* longTerm(int32_t idx, int32_t poc = 0)
    {
        Picture* p = shortTerm(0, poc);
        p->ref = RefMark::LongTerm;
        p->longTermFrameIdx = idx;
        return p;
    }
};

std::vector<Picture*> entries(const RefList& l, int n)
{
    return std::vector<Picture*>(l.begin(), l.begin() + n);
}

} // namespace

TEST(FrontPoc, TypesZeroOneAndTwo)
{
    Sps sps;
    sps.log2MaxFrameNum = 4;
    sps.log2MaxPocLsb = 4;
    sps.pocType = 0;
    // pic_order_cnt_lsb wraps at 16: the MSB follows (8.2.1.1); a non-reference picture does not move prevPocLsb.
    std::vector<SliceHeader> t0 = {header(0, true, true), header(1, true),  header(2, true),
                                   header(3, true),       header(4, false), header(4, true),
                                   header(5, true)};
    const uint32_t lsbs[] = {0, 6, 12, 2, 14, 8, 14};
    for (size_t i = 0; i < t0.size(); ++i)
        t0[i].pocLsb = lsbs[i];
    EXPECT_EQ(pocs(sps, t0), (std::vector<int32_t>{0, 6, 12, 18, 14, 24, 30}));

    // Type 2: 2 * FrameNumOffset + frame_num, minus 1 for non-reference pictures, across a frame_num wrap.
    sps.pocType = 2;
    std::vector<SliceHeader> t2 = {header(0, true, true), header(1, true), header(2, false),
                                   header(15, true),      header(0, true), header(1, false)};
    EXPECT_EQ(pocs(sps, t2), (std::vector<int32_t>{0, 2, 3, 30, 32, 33}));

    // Type 1: a cycle of two reference frames (offsets 2, 4), non-reference offset -3, delta_pic_order_cnt[0].
    sps.pocType = 1;
    sps.offsetForRefFrame = {2, 4};
    sps.offsetForNonRefPic = -3;
    std::vector<SliceHeader> t1 = {header(0, true, true), header(1, true), header(2, true),
                                   header(3, false), header(3, true)};
    t1[4].deltaPoc[0] = 1;
    EXPECT_EQ(pocs(sps, t1), (std::vector<int32_t>{0, 2, 6, 3, 9}));
}

TEST(FrontRefLists, PAndBInitialisation)
{
    Frames f;
    Picture *s14 = f.shortTerm(14), *s15 = f.shortTerm(15), *s0 = f.shortTerm(0),
            *s1 = f.shortTerm(1);
    Picture *l3 = f.longTerm(3), *l1 = f.longTerm(1);
    computeFrameNumWrap(f.refs, 2, 16);
    RefList list{};
    int n = initListP(f.refs, list);
    EXPECT_EQ(entries(list, n), (std::vector<Picture*>{s1, s0, s15, s14, l1, l3}));

    Frames b;
    Picture *p0 = b.shortTerm(0, 0), *p4 = b.shortTerm(1, 4), *p8 = b.shortTerm(2, 8),
            *p16 = b.shortTerm(3, 16);
    Picture* lt = b.longTerm(0, 2);
    RefList l0{}, l1list{};
    int n0 = 0, n1 = 0;
    initListsB(b.refs, 6, l0, n0, l1list, n1);
    EXPECT_EQ(entries(l0, n0), (std::vector<Picture*>{p4, p0, p8, p16, lt}));
    EXPECT_EQ(entries(l1list, n1), (std::vector<Picture*>{p8, p16, p4, p0, lt}));

    // Only earlier pictures: both lists are equal, so list 1 starts with its second entry (8.2.4.2.3).
    Frames e;
    Picture *q0 = e.shortTerm(0, 0), *q4 = e.shortTerm(1, 4);
    initListsB(e.refs, 8, l0, n0, l1list, n1);
    EXPECT_EQ(entries(l0, n0), (std::vector<Picture*>{q4, q0}));
    EXPECT_EQ(entries(l1list, n1), (std::vector<Picture*>{q0, q4}));
}

TEST(FrontRefLists, Modification)
{
    Frames f;
    Picture *s14 = f.shortTerm(14), *s15 = f.shortTerm(15), *s0 = f.shortTerm(0),
            *s1 = f.shortTerm(1);
    Picture* l3 = f.longTerm(3);
    computeFrameNumWrap(f.refs, 2, 16);
    RefList list{};
    initListP(f.refs, list); // 1, 0, 15, 14, LT3
    for (int i = 3; i < 33; ++i)
        list[size_t(i)] = nullptr;
    // picNumPred 2 - 3 = -1 (frame 15) to the front, then long-term 3, then 2 + ... wraps: 15 + 15 = 30 - 16 = 14.
    std::vector<RefPicListModification> mods = {{0, 2}, {2, 3}, {1, 14}};
    ASSERT_TRUE(modifyList(list, 3, mods, f.refs, 2, 16));
    EXPECT_EQ(entries(list, 3), (std::vector<Picture*>{s15, l3, s14}));
    (void)s0;
    (void)s1;

    std::vector<RefPicListModification> missing = {{2, 7}};
    EXPECT_FALSE(modifyList(list, 3, missing, f.refs, 2, 16));
}

TEST(FrontRefMarking, SlidingWindowAndEveryMmco)
{
    RefMarking m;
    Frames f;
    Picture *s3 = f.shortTerm(3), *s4 = f.shortTerm(4);
    Picture cur;
    SliceHeader sh = header(5, true);
    // Sliding window with max_num_ref_frames 2: frame 3 goes.
    ASSERT_TRUE(m.mark(sh, 2, 16, f.refs, cur));
    EXPECT_EQ(s3->ref, RefMark::Unused);
    EXPECT_EQ(s4->ref, RefMark::ShortTerm);
    EXPECT_EQ(cur.ref, RefMark::ShortTerm);

    // MMCO 4 (allow indices 0..1), 3 (frame 4 -> long-term 1), 6 (current -> long-term 0).
    Frames g;
    Picture *a = g.shortTerm(4), *b = g.shortTerm(5);
    Picture cur2;
    SliceHeader sh2 = header(6, true);
    sh2.adaptiveRefPicMarking = true;
    sh2.mmcos = {Mmco{4, 0, 0, 0, 2}, Mmco{3, 2, 0, 1, 0}, Mmco{6, 0, 0, 0, 0}};
    ASSERT_TRUE(m.mark(sh2, 4, 16, g.refs, cur2));
    EXPECT_EQ(a->ref, RefMark::LongTerm);
    EXPECT_EQ(a->longTermFrameIdx, 1);
    EXPECT_EQ(b->ref, RefMark::ShortTerm);
    EXPECT_EQ(cur2.ref, RefMark::LongTerm);
    EXPECT_EQ(cur2.longTermFrameIdx, 0);

    // MMCO 1 (frame 5), 2 (long-term 1), and a long-term index taken over by MMCO 6.
    g.refs.push_back(&cur2);
    Picture cur3;
    SliceHeader sh3 = header(7, true);
    sh3.adaptiveRefPicMarking = true;
    sh3.mmcos = {Mmco{1, 2, 0, 0, 0}, Mmco{2, 0, 1, 0, 0}, Mmco{6, 0, 0, 0, 0}};
    ASSERT_TRUE(m.mark(sh3, 4, 16, g.refs, cur3));
    EXPECT_EQ(b->ref, RefMark::Unused);
    EXPECT_EQ(a->ref, RefMark::Unused);
    EXPECT_EQ(cur2.ref, RefMark::Unused);
    EXPECT_EQ(cur3.ref, RefMark::LongTerm);

    // MMCO 5 empties everything; MMCO 4 with 0 removes every long-term frame.
    Frames h;
    Picture* c = h.shortTerm(1);
    Picture* lt = h.longTerm(0);
    Picture cur4;
    SliceHeader sh4 = header(2, true);
    sh4.adaptiveRefPicMarking = true;
    sh4.mmcos = {Mmco{5, 0, 0, 0, 0}};
    ASSERT_TRUE(m.mark(sh4, 4, 16, h.refs, cur4));
    EXPECT_EQ(c->ref, RefMark::Unused);
    EXPECT_EQ(lt->ref, RefMark::Unused);
    EXPECT_TRUE(cur4.hadMmco5);
    EXPECT_EQ(cur4.ref, RefMark::ShortTerm);

    // An operation naming a missing picture is reported.
    Frames k;
    Picture cur5;
    SliceHeader sh5 = header(3, true);
    sh5.adaptiveRefPicMarking = true;
    sh5.mmcos = {Mmco{1, 1, 0, 0, 0}};
    EXPECT_FALSE(m.mark(sh5, 4, 16, k.refs, cur5));
}

TEST(FrontPictureStore, OutputOrderByBumping)
{
    // I0 P6 b2 b4 P12 b8 b10 in decoding order, three frame buffers, references kept.
    PictureStore store;
    store.configure(3, -1);
    std::vector<int32_t> out;
    auto emit = [&](Picture& p) { out.push_back(p.poc); };
    const struct {
        int32_t poc;
        bool ref;
    } order[] = {{0, true}, {6, true}, {2, false}, {4, false}, {12, true}, {8, false}, {10, false}};
    for (const auto& o : order) {
        Picture* p = store.acquire(1, 1);
        p->poc = o.poc;
        p->ref = o.ref ? RefMark::ShortTerm : RefMark::Unused;
        p->neededForOutput = true;
        store.store(p, emit);
        EXPECT_LE(store.frames().size(), 3u);
    }
    store.flushOutput(emit);
    EXPECT_EQ(out, (std::vector<int32_t>{0, 2, 4, 6, 8, 10, 12}));

    // num_reorder_frames 0: every picture goes out as soon as it is stored.
    PictureStore direct;
    direct.configure(4, 0);
    out.clear();
    Picture* p = direct.acquire(1, 1);
    p->poc = 4;
    p->ref = RefMark::ShortTerm;
    p->neededForOutput = true;
    direct.store(p, emit);
    EXPECT_EQ(out, (std::vector<int32_t>{4}));
}
