/*
 * Provides a counting wait group and a fixed pool of threads. async() puts a task at the back of
 * the queue and wakes one worker, and work() takes tasks from the front. The two are not linked,
 * so callers place enter() and leave() around their tasks themselves.
 */
#include "Dispatch.h"

#include "avfoundation/SignalsBlocked.h"

namespace lumivex::dispatch {

void DispatchGroup::enter()
{
    std::lock_guard lock(m_mutex);
    ++m_pending;
}

void DispatchGroup::leave()
{
    std::lock_guard lock(m_mutex);
    // A leave() without a matching enter() is ignored, so the count stays at zero or above.
    if (m_pending > 0 && --m_pending == 0)
        m_done.notify_all();
}

void DispatchGroup::wait()
{
    std::unique_lock lock(m_mutex);
    m_done.wait(lock, [&] { return m_pending == 0; });
}

GlobalQueue::GlobalQueue(std::size_t workers)
{
    av::SignalsBlocked blocked;
    for (std::size_t i = 0; i < workers; ++i)
        m_threads.emplace_back([this] { work(); });
}

GlobalQueue::~GlobalQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

void GlobalQueue::async(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void GlobalQueue::work()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_tasks.empty(); });
            // Stopping alone does not end a worker; tasks still queued are run first.
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs with the lock released, so other workers can proceed and the task can itself call
        // async().
        task();
    }
}

GlobalQueue& globalUserInitiatedQueue()
{
    // Two workers: the frame loop never has more than the two eye reads in flight.
    static GlobalQueue queue(2);
    return queue;
}

} // namespace lumivex::dispatch
