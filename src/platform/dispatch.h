#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ltf {

// Where work runs: the main thread's event loop, a shared background pool,
// or a serial queue of one's own.
class Dispatch {
public:
    static bool isMainThread();
    // Runs fn on the main loop later, also when called from the main thread.
    static void onMain(std::function<void()> fn);
    // Runs fn on the main thread and waits for it; runs inline on the main thread.
    static void syncOnMain(const std::function<void()>& fn);
    static void afterOnMain(int milliseconds, std::function<void()> fn);
    // Runs fn on a shared pool of background threads (blocking work allowed).
    // While the background work is being finished, fn is refused (it never
    // runs, nor does anything it would have called).
    static void background(std::function<void()> fn);

    // Ends the background work before the services it uses go (at quit,
    // and in tests between cases): refuses new work, drops what has not
    // started, asks long work to stop (the cancel handlers), and waits for
    // the rest, at most timeoutMilliseconds.  Answers whether no work is
    // left.  Work is refused until resumeBackground().
    static bool finishBackground(int timeoutMilliseconds);
    static void resumeBackground();
    // Whether the background work is being finished: long work checks it
    // between its steps and stops, leaving what it changes as it was.
    static bool isFinishingBackground();
    // Called on the finishing thread when finishBackground begins, so that
    // work that may wait long (an SSH command) stops early.
    static int addCancelHandler(std::function<void()> handler);
    static void removeCancelHandler(int handler);
};

// A queue that runs its blocks one after another on a thread of its own.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue(); // runs what is queued, then stops
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> fn);
    // Waits for fn; runs it inline when called from this queue.
    void sync(const std::function<void()>& fn);
    // Waits until every block queued before the call has finished.
    void waitUntilIdle();
    bool isCurrent() const;
    const QString& label() const { return m_label; }

private:
    void run();

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_blocks;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

// Counts outstanding work; notify blocks run on the main thread once the
// count is back at zero.  Copies share one count.
class DispatchGroup {
public:
    DispatchGroup();
    void enter();
    void leave();
    void notify(std::function<void()> fn);
    bool wait(int timeoutMilliseconds);
    int count() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace ltf
