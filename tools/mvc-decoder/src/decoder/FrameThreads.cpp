#include "decoder/FrameThreads.h"

#include "decoder/PictureJob.h"
#include "decoder/ThreadStats.h"
#include "decoder/ViewDecoder.h"

#include <cstdint>
#include <exception>
#include <limits>

#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace h264 {

namespace {

#ifdef __linux__
// The wait and wake on a picture's row counter go straight to the futex: the standard
// library's wait spins and yields first and shares its count of sleepers among unrelated
// counters, so a publish woke the kernel for threads that wait on other pictures.
void sleepWhile(int32_t* word, int32_t seen)
{
    ::syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}
void wakeAll(int32_t* word)
{
    ::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}
#else
void sleepWhile(int32_t* word, int32_t seen)
{
    std::atomic_ref<int32_t>(*word).wait(seen, std::memory_order_seq_cst);
}
void wakeAll(int32_t* word) { std::atomic_ref<int32_t>(*word).notify_all(); }
#endif

} // namespace

void RowSync::publish(Picture& p, int rows)
{
    // Sequentially consistent, as is the sleeper's wish: either this sees the wish, or the
    // sleeper sees the new rows before it sleeps (and the kernel checks the counter again as
    // it puts it to sleep). Only a wish now met wakes anyone: a thread waits for rows well
    // below the picture's decoding position, and woken at every row it went back to sleep.
    std::atomic_ref<int32_t>(p.readyRows).store(rows, std::memory_order_seq_cst);
    std::atomic_ref<int32_t> wakeAt(p.wakeAt);
    if (wakeAt.load(std::memory_order_seq_cst) > rows)
        return;
    // Every sleeper wakes and states its wish again, so wishes of more rows are not lost.
    wakeAt.exchange(INT32_MAX, std::memory_order_seq_cst);
    wakeAll(&p.readyRows);
}

void RowSync::block(const Picture& p, int rows)
{
    stats::Timer t(stats::WaitRef);
    Picture& q = const_cast<Picture&>(p);
    std::atomic_ref<int32_t> ready(q.readyRows);
    std::atomic_ref<int32_t> wakeAt(q.wakeAt);
    for (;;) {
        int32_t wish = wakeAt.load(std::memory_order_relaxed);
        while (wish > rows
               && !wakeAt.compare_exchange_weak(wish, rows, std::memory_order_seq_cst,
                                                std::memory_order_relaxed)) {}
        const int32_t seen = ready.load(std::memory_order_seq_cst);
        if (seen >= rows)
            return;
        sleepWhile(&q.readyRows, seen);
    }
}

FrameThreads::FrameThreads(int threads) : threads_(std::max(threads, 1))
{
    // A picture or two beyond the threads keeps every thread fed while the calling thread
    // parses. Pictures done behind a slower one at the front still hold a slot until it
    // retires; with room for only a few of them, threads ran out of work while the front
    // picture ended, so the done ones may fill as many slots again as there are threads.
    maxUndone_ = size_t(threads_) + 2;
    maxInFlight_ = 2 * size_t(threads_) + 4;
    if (threads_ > 1)
        for (int i = 0; i < threads_; ++i)
            workers_.emplace_back([this] { workerLoop(); });
}

FrameThreads::~FrameThreads()
{
    {
        std::lock_guard<std::mutex> lock(m_);
        for (PictureJob* j : active_) {
            j->finishPosted = true; // a job left open by an error ends with what it has
            j->posted.notify_one();
        }
        stopping_ = true;
    }
    jobCv_.notify_all();
    for (std::thread& t : workers_)
        t.join();
    stats::flushThread("caller");
    stats::printAll();
}

namespace {

void runGuarded(PictureJob* job, void (*step)(PictureJob*))
{
    try {
        step(job);
    } catch (const std::exception& e) {
        job->errors.push_back({job->pic->id, e.what()});
        job->decodeDamaged = true;
    }
}

} // namespace

void FrameThreads::start(PictureJob* job)
{
    if (!threaded()) {
        job->handover = nullptr;
        // Jobs run on this thread; each open one takes a workspace from a pool, in case two
        // are ever open at once.
        if (spareScratch_.empty()) {
            scratch_.push_back(std::make_unique<JobScratch>());
            spareScratch_.push_back(scratch_.back().get());
        }
        job->scratch = spareScratch_.back();
        spareScratch_.pop_back();
        job->begin();
        active_.push_back(job);
        return;
    }
    std::unique_lock<std::mutex> lock(m_);
    stats::sampleInFlight(active_.size());
    // Jobs retire in the order they started, so one slow picture at the front holds the slots
    // of those done behind it: only jobs still decoding count against the threads, and the
    // done ones against a looser bound on the pictures held.
    auto room = [&] { return undone_ < maxUndone_ && active_.size() < maxInFlight_; };
    for (;;) {
        {
            stats::Timer t(stats::WaitSlot);
            doneCv_.wait(lock, [&] { return room() || frontDone(); });
        }
        if (!frontDone())
            break;
        lock.unlock();
        retire(false);
        lock.lock();
    }
    job->handover = &m_;
    active_.push_back(job);
    queued_.push_back(job);
    ++undone_;
    lock.unlock();
    jobCv_.notify_one();
}

void FrameThreads::postSlice(PictureJob* job, std::unique_ptr<SliceWork> work)
{
    if (!threaded()) {
        // The slice before this one is decoded now that the macroblocks it may keep are known.
        job->finalMbs = int(work->sh.firstMbInSlice);
        decodeHeld(job);
        job->held = std::move(work);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        job->slices.push_back(std::move(work));
    }
    job->posted.notify_one();
}

void FrameThreads::decodeHeld(PictureJob* job)
{
    if (!job->held)
        return;
    try {
        job->decodeSlice(*job->held);
    } catch (const std::exception& e) {
        job->errors.push_back({job->pic->id, e.what()});
        job->decodeDamaged = true;
    }
    job->held.reset();
}

void FrameThreads::postFinish(PictureJob* job)
{
    if (!threaded()) {
        job->finalMbs = std::numeric_limits<int>::max();
        decodeHeld(job);
        runGuarded(job, [](PictureJob* j) { j->finish(); });
        spareScratch_.push_back(job->scratch);
        job->scratch = nullptr;
        job->done = true;
        retire(false);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        job->finishPosted = true;
    }
    job->posted.notify_one();
}

bool FrameThreads::frontDone() { return !active_.empty() && active_.front()->done; }

void FrameThreads::retire(bool all)
{
    for (;;) {
        PictureJob* job = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_);
            if (all)
                doneCv_.wait(lock, [&] { return active_.empty() || active_.front()->done; });
            if (!frontDone())
                return;
            job = active_.front();
            active_.pop_front();
        }
        job->owner->retire(*job);
    }
}

void FrameThreads::workerLoop()
{
    JobScratch scratch;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        {
            stats::Timer t(stats::WaitJob);
            jobCv_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
        }
        if (queued_.empty()) {
            stats::flushThread("worker");
            return;
        }
        PictureJob* job = queued_.front();
        queued_.pop_front();
        lock.unlock();
        job->scratch = &scratch;
        runGuarded(job, [](PictureJob* j) { j->begin(); });
        lock.lock();
        for (;;) {
            {
                stats::Timer t(stats::WaitSlice);
                job->posted.wait(lock, [&] { return !job->slices.empty() || job->finishPosted; });
            }
            if (job->slices.empty())
                break;
            std::unique_ptr<SliceWork> w = std::move(job->slices.front());
            job->slices.pop_front();
            lock.unlock();
            stats::Timer busy(stats::Busy);
            try {
                job->decodeSlice(*w);
            } catch (const std::exception& e) {
                job->errors.push_back({job->pic->id, e.what()});
                job->decodeDamaged = true;
            }
            w.reset();
            lock.lock();
        }
        lock.unlock();
        {
            stats::Timer busy(stats::Busy);
            runGuarded(job, [](PictureJob* j) { j->finish(); });
        }
        job->scratch = nullptr;
        lock.lock();
        job->done = true;
        --undone_;
        doneCv_.notify_one(); // only the calling thread waits for jobs to end
    }
}

} // namespace h264
