#include "decoder/FrameThreads.h"

#include "decoder/PictureJob.h"
#include "decoder/ViewDecoder.h"

#include <exception>

namespace h264 {

void RowSync::publish(Picture& p, int rows)
{
    {
        std::lock_guard<std::mutex> lock(m_);
        std::atomic_ref<int32_t>(p.readyRows).store(rows, std::memory_order_release);
    }
    cv_.notify_all();
}

void RowSync::block(const Picture& p, int rows)
{
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return ready(p) >= rows; });
}

FrameThreads::FrameThreads(int threads) : threads_(std::max(threads, 1))
{
    // A picture or two beyond the threads keeps every thread fed while the calling thread
    // parses; more would only hold memory.
    maxInFlight_ = size_t(threads_) + 2;
    if (threads_ > 1)
        for (int i = 0; i < threads_; ++i)
            workers_.emplace_back([this] { workerLoop(); });
}

FrameThreads::~FrameThreads()
{
    {
        std::lock_guard<std::mutex> lock(m_);
        for (PictureJob* j : active_)
            j->finishPosted = true; // a job left open by an error ends with what it has
        stopping_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : workers_)
        t.join();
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
        job->begin();
        active_.push_back(job);
        return;
    }
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] {
        return active_.size() < maxInFlight_ || (!active_.empty() && active_.front()->done);
    });
    lock.unlock();
    retire(false);
    lock.lock();
    cv_.wait(lock, [&] { return active_.size() < maxInFlight_; });
    active_.push_back(job);
    queued_.push_back(job);
    lock.unlock();
    cv_.notify_all();
}

void FrameThreads::postSlice(PictureJob* job, std::unique_ptr<SliceWork> work)
{
    if (!threaded()) {
        SliceWork* w = work.get();
        try {
            job->decodeSlice(*w);
        } catch (const std::exception& e) {
            job->errors.push_back({job->pic->id, e.what()});
            job->decodeDamaged = true;
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        job->slices.push_back(std::move(work));
    }
    cv_.notify_all();
}

void FrameThreads::postFinish(PictureJob* job)
{
    if (!threaded()) {
        runGuarded(job, [](PictureJob* j) { j->finish(); });
        job->done = true;
        retire(false);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_);
        job->finishPosted = true;
    }
    cv_.notify_all();
}

bool FrameThreads::frontDone() { return !active_.empty() && active_.front()->done; }

void FrameThreads::retire(bool all)
{
    for (;;) {
        PictureJob* job = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_);
            if (all)
                cv_.wait(lock, [&] { return active_.empty() || active_.front()->done; });
            if (!frontDone())
                return;
            job = active_.front();
            active_.pop_front();
        }
        cv_.notify_all();
        job->owner->retire(*job);
    }
}

void FrameThreads::workerLoop()
{
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cv_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
        if (queued_.empty())
            return;
        PictureJob* job = queued_.front();
        queued_.pop_front();
        lock.unlock();
        runGuarded(job, [](PictureJob* j) { j->begin(); });
        lock.lock();
        for (;;) {
            cv_.wait(lock, [&] { return !job->slices.empty() || job->finishPosted; });
            if (job->slices.empty())
                break;
            std::unique_ptr<SliceWork> w = std::move(job->slices.front());
            job->slices.pop_front();
            lock.unlock();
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
        runGuarded(job, [](PictureJob* j) { j->finish(); });
        lock.lock();
        job->done = true;
        cv_.notify_all();
    }
}

} // namespace h264
