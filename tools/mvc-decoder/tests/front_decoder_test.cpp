// The decoder's picture flow on streams written bit by bit: one-macroblock pictures of
// I_PCM samples, so each picture is known by its sample value. MMCO 5 and
// no_output_of_prior_pics_flag change which pictures come out and in what order.
#include "common/Error.h"
#include "decoder/Decoder.h"
#include "front_streams.h"

#include <gtest/gtest.h>

using namespace front_test;

namespace {

std::vector<uint8_t> sps()
{
    BitWriter w;
    w.u(8, 77); // Main
    w.u(8, 0);
    w.u(8, 30);
    w.ue(0); // seq_parameter_set_id
    w.ue(0); // log2_max_frame_num_minus4: 4 bits
    w.ue(0); // pic_order_cnt_type 0
    w.ue(0); // log2_max_pic_order_cnt_lsb_minus4: 4 bits
    w.ue(4); // max_num_ref_frames
    w.u(1, 0);
    w.ue(0);   // one macroblock wide
    w.ue(0);   // and high
    w.u(1, 1); // frame_mbs_only_flag
    w.u(1, 1);
    w.u(1, 0);
    w.u(1, 0);
    return w.nal(0x67);
}

std::vector<uint8_t> pps()
{
    BitWriter w;
    w.ue(0);
    w.ue(0);
    w.u(1, 0); // CAVLC
    w.u(1, 0);
    w.ue(0);
    w.ue(0);
    w.ue(0);
    w.u(1, 0);
    w.u(2, 0);
    w.se(0);
    w.se(0);
    w.se(0);
    w.u(1, 1); // deblocking_filter_control_present_flag
    w.u(1, 0);
    w.u(1, 0);
    return w.nal(0x68);
}

struct Pic {
    bool idr;
    int refIdc;
    uint32_t frameNum;
    uint32_t pocLsb;
    uint8_t fill;
    bool mmco5 = false;
    bool noOutputOfPriorPics = false;
    uint32_t idrPicId = 0;
};

// An I slice of one I_PCM macroblock whose luma samples are all `fill`.
std::vector<uint8_t> slice(const Pic& p)
{
    BitWriter w;
    w.ue(0); // first_mb_in_slice
    w.ue(7); // I
    w.ue(0); // pic_parameter_set_id
    w.u(4, p.frameNum);
    if (p.idr)
        w.ue(p.idrPicId);
    w.u(4, p.pocLsb);
    if (p.refIdc) {
        if (p.idr) {
            w.u(1, p.noOutputOfPriorPics ? 1 : 0);
            w.u(1, 0);
        } else if (p.mmco5) {
            w.u(1, 1); // adaptive_ref_pic_marking_mode_flag
            w.ue(5);
            w.ue(0);
        } else {
            w.u(1, 0);
        }
    }
    w.se(0);  // slice_qp_delta
    w.ue(1);  // disable_deblocking_filter_idc
    w.ue(25); // I_PCM
    while (w.size() % 8)
        w.u(1, 0); // pcm_alignment_zero_bit
    for (int i = 0; i < 256; ++i)
        w.u(8, p.fill);
    for (int i = 0; i < 128; ++i)
        w.u(8, 128);
    return w.nal(uint8_t((p.refIdc << 5) | (p.idr ? 5 : 1)));
}

std::vector<int> decodeFills(const std::vector<Pic>& pics, uint64_t* errors = nullptr)
{
    std::vector<uint8_t> s = sps(), p = pps();
    s.insert(s.end(), p.begin(), p.end());
    for (const Pic& pic : pics) {
        std::vector<uint8_t> n = slice(pic);
        s.insert(s.end(), n.begin(), n.end());
    }
    h264::Decoder d;
    std::vector<int> fills;
    d.push(s.data(), s.size());
    d.flush();
    while (d.hasPicture()) {
        h264::OutputPicture o = d.takePicture();
        fills.push_back(o.width == 16 && o.height == 16 ? o.y()[0] : -1);
    }
    if (errors)
        *errors = d.errorCount();
    return fills;
}

} // namespace

TEST(FrontDecoderFlow, Mmco5OutputsEarlierPicturesFirstAndRestartsPoc)
{
    // POC 0, 8, then 4 with MMCO 5 (its POC becomes 0), then 2 and a non-reference 1.
    // Everything before the MMCO 5 picture comes out before it, whatever its POC.
    std::vector<Pic> pics = {{true, 3, 0, 0, 10},
                             {false, 2, 1, 8, 20},
                             {false, 2, 2, 4, 30, true},
                             {false, 2, 1, 2, 40},
                             {false, 0, 2, 1, 50}};
    uint64_t errors = 0;
    EXPECT_EQ(decodeFills(pics, &errors), (std::vector<int>{10, 20, 30, 50, 40}));
    EXPECT_EQ(errors, 0u);
}

TEST(FrontDecoderFlow, NoOutputOfPriorPicsDropsWaitingPictures)
{
    // Sixteen frame buffers: nothing is bumped before the second IDR, which drops them.
    std::vector<Pic> pics = {{true, 3, 0, 0, 10},
                             {false, 2, 1, 4, 20},
                             {true, 3, 0, 0, 30, false, true, 1},
                             {false, 2, 1, 2, 40}};
    EXPECT_EQ(decodeFills(pics), (std::vector<int>{30, 40}));
    pics[2].noOutputOfPriorPics = false;
    EXPECT_EQ(decodeFills(pics), (std::vector<int>{10, 20, 30, 40}));
}
