// The decoded picture buffer as storage (C.4): frame buffers whose memory is reused, the
// frames held for reference or output, and output order by bumping (C.4.5.3). It knows no
// view's marking rules; those act on frames() (RefMarking) and on the list builders (RefLists).
#pragma once

#include "dpb/Picture.h"

#include <functional>
#include <memory>
#include <vector>

namespace h264 {

class PictureStore {
public:
    using OutputFn = std::function<void(Picture&)>;

    // Frame buffers of the DPB (dpbFrames of the SPS), and the VUI's num_reorder_frames
    // (-1 when the stream does not say).
    void configure(int capacity, int numReorderFrames);
    int capacity() const { return capacity_; }

    // A free picture of the given size with a fresh id; not in the DPB until store(). Pinned
    // pictures are never handed out.
    Picture* acquire(int wMbs, int hMbs);
    // Gives back a picture from acquire() that was never stored.
    void discard(Picture* p);

    // Stores the decoded current picture (C.4.5.1, C.4.5.2), outputting by bumping while no
    // frame buffer is free. `out` receives pictures in output order.
    void store(Picture* p, const OutputFn& out);
    // Outputs every waiting picture in POC order and empties the store of unused frames
    // (IDR without no_output_of_prior_pics, MMCO 5, end of stream).
    void flushOutput(const OutputFn& out);
    // Drops every frame without output (no_output_of_prior_pics_flag).
    void clear();
    // Frees the frames that are neither referenced nor waiting for output.
    void removeUnused();

    // Frames in the DPB (decoding order).
    const std::vector<Picture*>& frames() const { return frames_; }
    // The most recently stored reference frame that holds decoded samples, or nullptr.
    Picture* latestReference() const;

private:
    bool bump(const OutputFn& out);

    std::vector<std::unique_ptr<Picture>> pool_;
    std::vector<Picture*> free_;
    std::vector<Picture*> frames_;
    // A freed frame that is still pinned (Picture::pins) is not handed out until it is unpinned.
    void recycle(Picture* p) { free_.push_back(p); }
    int capacity_ = 16;
    int numReorder_ = -1;
    int32_t nextId_ = 0;
};

} // namespace h264
