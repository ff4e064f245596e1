// The decoding of one picture's macroblocks: its slices in order, deblocking right behind
// them, concealment of what no slice delivered, and the picture's borders. Runs on one thread
// (FrameThreads); the calling thread prepares each slice (SliceWork) and reads the job's
// results only once it has completed.
#pragma once

#include "deblock/Deblock.h"
#include "decoder/Decoder.h"
#include "decoder/SliceDecoder.h"
#include "macroblock/SliceContext.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace h264 {

class RowSync;
class ViewDecoder;

// One slice, ready to decode: its header, parameter sets, reference lists and data.
struct SliceWork {
    SliceHeader sh;
    std::shared_ptr<const Sps> sps;
    std::shared_ptr<const Pps> pps;
    SliceContext sc; // sc.sh, sc.sps, sc.pps point at the members above
    std::vector<uint8_t> rbsp;
    SliceFilterParams filter;
};

// What a thread needs while it decodes a picture's macroblocks: the macroblock records and
// the slice loop's buffers. Held by the thread, not by each picture in flight: records are
// read only until the picture is complete, and a job's own set (3 MB at 1080p) was cold by the
// time a thread picked the job up again, with many more jobs in flight than threads.
struct JobScratch {
    std::vector<MbRecord> mbs;
    SliceDecoder decoder;
};

struct PictureJob {
    // Set by the owner before start().
    ViewDecoder* owner = nullptr;
    Picture* pic = nullptr;
    RowSync* rows = nullptr;
    std::vector<Picture*> pinned; // pictures this one reads (owner's side)

    // Set by the owner before postFinish().
    bool damaged = false; // the owner saw damage (headers, references)
    const Picture* concealRef
        = nullptr;   // source for missing macroblocks (a reference of the picture)
    int lastQp = 26; // QP of the last slice, for concealed macroblocks

    // Set by the owner before start(): where the cropped I420 copy for output goes (nullptr:
    // none). It is made row by row as rows become final, while they are still in the cache.
    std::vector<uint8_t>* out = nullptr;
    int cropLeft = 0, cropTop = 0, cropWidth = 0, cropHeight = 0;

    // Handed over between the threads (FrameThreads' lock).
    std::deque<std::unique_ptr<SliceWork>> slices;
    bool finishPosted = false;
    std::condition_variable posted; // a slice or the finish was posted
    std::mutex* handover = nullptr; // FrameThreads' lock over the above; nullptr with one thread
    // One thread: the slice posted last, decoded once the next one's start is known (finalMbs).
    std::unique_ptr<SliceWork> held;
    int finalMbs = 0;
    bool done = false;

    // The decoding thread's.
    JobScratch* scratch = nullptr; // set by FrameThreads before begin(), until finish()
    std::vector<SliceFilterParams> filters;
    int filteredRows = 0;  // macroblock rows already deblocked
    int publishedRows = 0; // rows announced final (Picture::readyRows)
    int sliceStart = 0;    // first_mb_in_slice of the slice being decoded
    int finalLimit = 0;    // last known finalMbsNow()
    // Where the slices so far end while each was whole and began where the one before ended
    // (-1 once one was not): at the end of the picture, no macroblock is missing.
    int tiledTo = 0;
    bool decodeDamaged = false;
    std::vector<DecodeError> errors; // handed to the owner when the job retires

    void begin();
    void decodeSlice(SliceWork& w);
    void finish();

private:
    void markUndecoded(int from);
    bool rowDecoded(int mbY) const;
    int finalMbsNow();
    void deblockBehind(int mbY);
    void publish(int rows);
    void copyOut(int y0, int y1);
};

} // namespace h264
