// The picture flow of one view: parameter-set activation, the start of a picture (IDR,
// frame_num gaps, POC), the reference lists of each slice, the end of a picture (marking,
// the DPB and output by bumping) and the concealment of a missing picture. The macroblocks
// of each picture are decoded by a PictureJob, on another thread when FrameThreads has
// several; everything here runs on the calling thread in stream order. `Decoder` drives one
// view, `MvcDecoder` two (H.8.1: each view has its own DPB, frame_num, POC and marking).
#pragma once

#include "decoder/Decoder.h"
#include "decoder/FrameThreads.h"
#include "decoder/PictureJob.h"
#include "dpb/PictureStore.h"
#include "dpb/Poc.h"
#include "dpb/RefLists.h"
#include "dpb/RefMarking.h"
#include "syntax/ParameterSets.h"
#include "syntax/SliceHeader.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace h264 {

class ViewDecoder {
public:
    // voIdx: view order index (0 base view, 1 second view). Picture ids are
    // n * idStride + voIdx, so they stay unique over the views of one decoder.
    ViewDecoder(FrameThreads& threads, int voIdx, int idStride);
    ViewDecoder(const ViewDecoder&) = delete;
    ViewDecoder& operator=(const ViewDecoder&) = delete;

    // Errors (the picture they hit, -1 for none) and decoded pictures in output order.
    std::function<void(int32_t picture, std::string message)> onError;
    std::function<void(OutputPicture&& picture)> onOutput;
    std::vector<std::vector<uint8_t>>* spare = nullptr; // buffers for output pictures
    bool lend = false; // output pictures are lent (no copy), held until giveBack()

    uint16_t viewId = 0;              // base view: the view_id its pictures carry
    Picture* interViewBase = nullptr; // second view: the base picture of the access unit

    bool open() const { return cur_ != nullptr; }
    Picture* current() const { return cur_; }
    const std::shared_ptr<const Sps>& activeSps() const { return activeSps_; }
    const std::shared_ptr<const Sps>& currentSps() const { return curSps_; }
    const SliceHeader& lastSliceHeader() const { return lastSh_; }

    // The first slice of a new picture: false when the picture cannot be decoded (reported).
    bool startPicture(const SliceHeader& sh, const std::shared_ptr<const Sps>& sps,
                      const std::shared_ptr<const Pps>& pps);
    // A slice of the open picture; `rbsp` is the slice NAL unit's RBSP.
    void decodeSlice(const SliceHeader& sh, const std::shared_ptr<const Sps>& sps,
                     const std::shared_ptr<const Pps>& pps, const uint8_t* rbsp, size_t size);
    // The open picture lost a slice (its header did not parse).
    void markDamaged()
    {
        if (cur_)
            curDamaged_ = true;
    }
    // Ends the open picture: marking, into the DPB, output by bumping. Returns it (or nullptr).
    Picture* finishPicture();
    // A picture this view lacks in an access unit: a copy of the last picture decoded
    // (intra, not a reference), with the given POC, output in its place. `otherSps` activates
    // the view when it has no sequence yet.
    void concealMissingPicture(int32_t poc, const std::shared_ptr<const Sps>& otherSps);
    // End of the stream: every picture still waiting is output.
    void flushOutput();
    // Hands decoded pictures waiting for output to onOutput, in order; with `wait`, all of
    // them (waiting for their decoding to end).
    void collect(bool wait);
    // Drops the open picture without ending it (decoding stops).
    void abandon();

    // A lent output picture is no longer read.
    static void giveBack(OutputPicture& o);

    // A job of this view completed (FrameThreads::retire).
    void retire(PictureJob& job);

    uint64_t decodedCount() const { return decoded_; }
    uint64_t concealedCount() const { return concealed_; }

private:
    struct Crop {
        int left = 0, top = 0, width = 0, height = 0;
    };
    struct Pending {
        Picture* pic;
        int32_t poc;
        Crop crop;
    };
    // The output copy of a picture decoded by a job (PictureJob::out), until it is output.
    struct OutputCopy {
        Picture* pic = nullptr;
        std::vector<uint8_t> data;
    };

    void error(int32_t picture, std::string message)
    {
        if (onError)
            onError(picture, std::move(message));
    }
    bool activate(const std::shared_ptr<const Sps>& sps, bool idr);
    Picture* acquire(const Sps& sps);
    std::vector<uint8_t>* outputCopy(Picture* p);
    std::vector<uint8_t> takeBuffer(size_t size);
    static OutputPicture describeOutput(const Pending& e);
    OutputPicture copyForOutput(const Pending& e);
    static OutputPicture lendForOutput(const Pending& e);
    Picture* greyPicture(int wMbs, int hMbs);
    void fillFrameNumGap(const Sps& sps, uint32_t frameNum);
    void buildLists(SliceContext& sc, const SliceHeader& sh);
    void pin(Picture* p);
    void emit(Picture& p);
    PictureStore::OutputFn outFn()
    {
        return [this](Picture& p) { emit(p); };
    }

    FrameThreads& threads_;
    const int voIdx_;
    const int idStride_;
    int32_t idCount_ = 0;

    std::shared_ptr<const Sps> activeSps_;
    Crop crop_;
    PictureStore store_;
    PocDecoder poc_;
    RefMarking marking_;
    uint32_t prevRefFrameNum_ = 0;
    bool havePrevRef_ = false;
    std::unique_ptr<Picture> grey_; // reference of last resort for a slice whose references are lost
    int32_t lastDecodedId_ = -1;    // the last picture decoded (source for a missing picture)

    // The open picture.
    Picture* cur_ = nullptr;
    PictureJob* job_ = nullptr;
    std::shared_ptr<const Sps> curSps_;
    std::shared_ptr<const Pps> curPps_;
    SliceHeader firstSh_;
    SliceHeader lastSh_;
    int sliceCount_ = 0;
    std::vector<Picture*> refs_;
    Picture* concealRef_ = nullptr;
    bool curDamaged_ = false;
    int lastQp_ = 26;

    std::vector<std::unique_ptr<PictureJob>> jobs_;
    std::vector<PictureJob*> spareJobs_;
    std::deque<Pending> pending_; // output order; pinned until copied
    std::vector<std::unique_ptr<OutputCopy>> copies_;

    uint64_t decoded_ = 0;
    uint64_t concealed_ = 0;
};

} // namespace h264
