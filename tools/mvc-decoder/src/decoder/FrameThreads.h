// Pictures in flight: the threads that decode pictures while the calling thread parses the
// next ones, and the wait of one picture for the rows of another that it predicts from.
//
// The calling thread does everything that depends on the order of the stream (headers,
// activation, reference lists, marking, output order) and hands each picture's slices to a
// PictureJob. Jobs start in decoding order and each runs on one thread from its first slice to
// its end, so a job only ever waits for rows of pictures whose jobs are already running:
// nothing can wait in a circle. With one thread the jobs run at once on the calling thread.
#pragma once

#include "dpb/Picture.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace h264 {

struct JobScratch;
struct PictureJob;
struct SliceWork;

// Row progress of pictures (Picture::readyRows) and the wait for it.
class RowSync {
public:
    static int complete(const Picture& p) { return p.heightMbs + 1; }
    static int ready(const Picture& p)
    {
        return std::atomic_ref<int32_t>(const_cast<int32_t&>(p.readyRows))
            .load(std::memory_order_acquire);
    }
    // Rows [0, rows) of `p` are final (complete(p): everything, borders included).
    static void publish(Picture& p, int rows);
    // Returns once rows [0, rows) of `p` are final.
    void wait(const Picture& p, int rows)
    {
        if (ready(p) < rows)
            block(p, rows);
    }
    void waitComplete(const Picture& p) { wait(p, complete(p)); }

private:
    static void block(const Picture& p, int rows);
};

class FrameThreads {
public:
    // threads <= 1: every job runs on the calling thread as its work is posted.
    explicit FrameThreads(int threads);
    // Finishes the jobs still open and waits for all of them.
    ~FrameThreads();
    FrameThreads(const FrameThreads&) = delete;
    FrameThreads& operator=(const FrameThreads&) = delete;

    int threads() const { return threads_; }
    bool threaded() const { return threads_ > 1; }
    RowSync& rows() { return rows_; }

    // A new job, after the ones started before it. Blocks while too many are in flight.
    void start(PictureJob* job);
    void postSlice(PictureJob* job, std::unique_ptr<SliceWork> work);
    // The job has all its slices: it conceals what is missing and completes the picture.
    void postFinish(PictureJob* job);
    // Hands the completed jobs at the front back to their owners (ViewDecoder::retire), in
    // the order they started; with `all`, waits for every job to complete first.
    void retire(bool all);

private:
    void workerLoop();
    static void decodeHeld(PictureJob* job);
    bool frontDone();

    int threads_ = 1;
    size_t maxUndone_ = 1;   // jobs started and not yet done
    size_t maxInFlight_ = 1; // jobs started and not yet retired
    size_t undone_ = 0;
    RowSync rows_;
    std::mutex m_;
    std::condition_variable jobCv_;  // workers: a job was queued (or the threads stop)
    std::condition_variable doneCv_; // the calling thread: a job is done
    std::deque<PictureJob*> queued_; // started, not yet taken by a thread
    std::deque<PictureJob*> active_; // started, not yet retired (decoding order)
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    // One thread: the workspaces of the jobs (workers keep their own), and those not in use.
    std::vector<std::unique_ptr<JobScratch>> scratch_;
    std::vector<JobScratch*> spareScratch_;
};

} // namespace h264
