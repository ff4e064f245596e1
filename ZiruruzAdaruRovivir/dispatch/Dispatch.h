#pragma once

// A stand-in for the two pieces of Grand Central Dispatch the frame loop uses:
// the global concurrent queue and a group to wait for tasks on it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumivex::dispatch {

class DispatchGroup {
public:
    void enter();
    void leave();
    // Blocks until every enter() has been matched by a leave().
    void wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::size_t m_pending = 0;
};

// A fixed set of worker threads that run submitted tasks concurrently.
class GlobalQueue {
public:
    explicit GlobalQueue(std::size_t workers);
    ~GlobalQueue();
    GlobalQueue(const GlobalQueue&) = delete;
    GlobalQueue& operator=(const GlobalQueue&) = delete;

    void async(std::function<void()> task);

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// The process-wide queue of user-initiated priority.
GlobalQueue& globalUserInitiatedQueue();

} // namespace lumivex::dispatch
