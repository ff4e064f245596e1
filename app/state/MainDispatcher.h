#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <utility>

namespace veltrine {

// True on the thread of the application object (the "main queue"); also
// true while no application object exists.
inline bool isMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Hops work onto the main thread from any thread.
//
// Calls posted from one thread run in the order they were posted, also when
// they go to different context objects of the main thread: the console relies
// on receiving a text before the output parser does. Posting never waits for
// the main thread (a worker blocked on it would deadlock against a main thread
// that waits for that worker at quit), and once the application is about to
// quit, posting does nothing, so a late call from a detached thread touches
// nothing that is being destroyed.
class MainDispatcher : public QObject {
    Q_OBJECT
public:
    // The process-wide dispatcher: created on first use, moved to the main
    // thread, never destroyed; it closes itself at aboutToQuit.
    static MainDispatcher& instance();

    // A separate dispatcher (tests). Lives on the thread that creates it.
    explicit MainDispatcher(QObject* parent = nullptr);

    // Queues `fn` to run on `context`'s thread (the main thread for every
    // context of this application). The call is dropped when `context` is
    // destroyed before it runs, or when the dispatcher is closed.
    template <class F>
    void post(QObject* context, F&& fn)
    {
        if (m_closed.load(std::memory_order_acquire))
            return;
        QMetaObject::invokeMethod(context, std::forward<F>(fn), Qt::QueuedConnection);
    }

    template <class F>
    void post(F&& fn)
    {
        post(this, std::forward<F>(fn));
    }

    // From now on, post() does nothing. Safe from any thread.
    void close() { m_closed.store(true, std::memory_order_release); }
    bool isClosed() const { return m_closed.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_closed{false};
};

} // namespace veltrine
