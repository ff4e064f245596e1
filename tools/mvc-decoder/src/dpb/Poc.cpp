/*
 * Derives each frame's output position from its slice header and from state left by earlier
 * pictures. decode() computes the POC and keeps the intermediate pocMsb_ and frameNumOffset_;
 * finish() then turns these into the prev values that the next decode() predicts from. The two
 * must alternate, because there is room for the intermediate values of one picture only. Frames
 * inferred for a gap go through decodeNonExisting(), which updates the prev values itself.
 */
#include "dpb/Poc.h"

#include <algorithm>

namespace h264 {

namespace {

// Keeps every POC inside a range where differences cannot overflow, whatever the stream says.
int32_t clampPoc(int64_t v)
{
    return int32_t(std::clamp<int64_t>(v, -(int64_t(1) << 30), int64_t(1) << 30));
}

} // namespace

void PocDecoder::decode(const Sps& sps, const SliceHeader& sh, Picture& pic)
{
    uint32_t maxFrameNum = sps.maxFrameNum();
    bool isRef = sh.nal.refIdc != 0;
    if (sps.pocType == 0) {
        // 8.2.1.1
        int32_t prevMsb = sh.idr ? 0 : prevPocMsb_;
        int32_t prevLsb = sh.idr ? 0 : prevPocLsb_;
        int32_t maxLsb = int32_t(1u << sps.log2MaxPocLsb);
        int32_t lsb = int32_t(sh.pocLsb);
        int32_t msb;
        // The low bits wrap, so a jump of half the range or more is read as a wrap. With maxLsb 16
        // and prevMsb 0, going from lsb 14 to 2 gives msb 16 and POC 18; from there, lsb 14 after
        // lsb 2 steps back to msb 0 and POC 14.
        if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
            msb = prevMsb + maxLsb;
        else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
            msb = prevMsb - maxLsb;
        else
            msb = prevMsb;
        pocMsb_ = msb;
        pic.topPoc = clampPoc(int64_t(msb) + lsb);
        pic.bottomPoc = clampPoc(int64_t(pic.topPoc) + sh.deltaPocBottom);
    } else {
        // 8.2.1.2 / 8.2.1.3: FrameNumOffset
        int64_t prevOffset = prevHadMmco5_ ? 0 : prevFrameNumOffset_;
        // A frame_num lower than the previous one means that it wrapped: with maxFrameNum 16,
        // going from 15 to 0 raises the offset by 16, and the sum of the two keeps growing.
        if (sh.idr)
            frameNumOffset_ = 0;
        else if (prevFrameNum_ > sh.frameNum)
            frameNumOffset_ = prevOffset + maxFrameNum;
        else
            frameNumOffset_ = prevOffset;
        if (sps.pocType == 1) {
            int64_t n = int64_t(sps.offsetForRefFrame.size());
            // An empty offset table gives 0 here, which also keeps the division by n below from
            // being reached.
            int64_t absFrameNum = n != 0 ? frameNumOffset_ + sh.frameNum : 0;
            if (!isRef && absFrameNum > 0)
                --absFrameNum;
            int64_t expected = 0;
            if (absFrameNum > 0) {
                int64_t deltaCycle = 0;
                for (int32_t o : sps.offsetForRefFrame)
                    deltaCycle += o;
                // Whole cycles are added at once, then the entries of the started one. With
                // offsets {2, 4} and absFrameNum 5, two cycles give 12 and the first entry 2 more,
                // so 14.
                int64_t cycleCnt = (absFrameNum - 1) / n;
                int64_t inCycle = (absFrameNum - 1) % n;
                expected = cycleCnt * deltaCycle;
                for (int64_t i = 0; i <= inCycle; ++i)
                    expected += sps.offsetForRefFrame[size_t(i)];
            }
            if (!isRef)
                expected += sps.offsetForNonRefPic;
            int64_t top = expected + sh.deltaPoc[0];
            int64_t bottom = top + sps.offsetForTopToBottomField + sh.deltaPoc[1];
            pic.topPoc = clampPoc(top);
            pic.bottomPoc = clampPoc(bottom);
        } else {
            // Output follows decoding order: at a sum of 16 a reference frame gets 32 and a
            // non-reference frame 31.
            int64_t temp = sh.idr ? 0
                                  : (isRef ? 2 * (frameNumOffset_ + sh.frameNum)
                                           : 2 * (frameNumOffset_ + sh.frameNum) - 1);
            pic.topPoc = pic.bottomPoc = clampPoc(temp);
        }
    }
    pic.poc = std::min(pic.topPoc, pic.bottomPoc);
}

void PocDecoder::decodeNonExisting(const Sps& sps, uint32_t frameNum, Picture& pic)
{
    SliceHeader sh;
    sh.nal.refIdc = 1;
    sh.frameNum = frameNum;
    if (sps.pocType == 0) {
        // The POC of a non-existing frame is not used for output; keep the type 0 state as is.
        pic.topPoc = pic.bottomPoc = pic.poc = 0;
        prevFrameNum_ = frameNum;
        return;
    }
    decode(sps, sh, pic);
    // Saved here as finish() would do for a reference frame, so that a frame_num wrap inside a gap
    // is counted once and carried on.
    prevFrameNum_ = frameNum;
    prevFrameNumOffset_ = frameNumOffset_;
    prevHadMmco5_ = false;
}

void PocDecoder::finish(Picture& pic, bool isReference, bool hadMmco5)
{
    if (hadMmco5) {
        // 8.2.1: tempPicOrderCnt = Min(top, bottom) is taken off both fields.
        int32_t temp = std::min(pic.topPoc, pic.bottomPoc);
        pic.topPoc -= temp;
        pic.bottomPoc -= temp;
        pic.poc = std::min(pic.topPoc, pic.bottomPoc);
    }
    // Only reference pictures move the type 0 prediction, whereas the frame_num state below
    // follows every picture. The rebase above has to come first: with top 21 and bottom 20 it
    // leaves 1 and 0, and prevPocLsb_ must become that 1.
    if (isReference) {
        if (hadMmco5) {
            prevPocMsb_ = 0;
            prevPocLsb_ = pic.topPoc;
        } else {
            prevPocMsb_ = pocMsb_;
            prevPocLsb_ = pic.topPoc - pocMsb_;
        }
    }
    prevFrameNum_ = hadMmco5 ? 0 : pic.frameNum;
    prevFrameNumOffset_ = frameNumOffset_;
    prevHadMmco5_ = hadMmco5;
}

} // namespace h264
