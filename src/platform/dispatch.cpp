/*
 * Routes work to the main Qt event loop, to a shared background pool, to private serial threads,
 * or counts it with a group. Main-thread calls post to the QCoreApplication object, and without
 * one they run inline or are dropped. Background work passes a gate in one Finishing state shared
 * with finishBackground and the cancel handlers. SerialQueue drains a mutex-guarded deque on its
 * own std::thread, and DispatchGroup copies share a counted State that hands waiting blocks to
 * onMain once the count reaches zero.
 */
#include "platform/dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <map>
#include <vector>

namespace ltf {

namespace {

QThreadPool& backgroundPool()
{
    // SSH connections and host look-ups block; give them more threads than cores.
    static QThreadPool* pool = [] {
        // The pool is allocated once and never deleted, so it outlives static destruction; idle
        // threads end after 10 s.
        auto* p = new QThreadPool();
        p->setMaxThreadCount(32);
        p->setExpiryTimeout(10000);
        return p;
    }();
    return *pool;
}

// Whether background work is accepted, and who wants to hear that it must
// stop.  Lives as long as the process, like the pool.
struct Finishing {
    std::mutex mutex;
    bool refusing = false;
    std::map<int, std::function<void()>> cancelHandlers;
    int nextHandler = 1;
};

Finishing& finishing()
{
    // This state is never deleted either, so late calls after static destruction still find a live
    // mutex.
    static auto* state = new Finishing();
    return *state;
}

} // namespace

bool Dispatch::isMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void Dispatch::onMain(std::function<void()> fn)
{
    auto* app = QCoreApplication::instance();
    // With no application object, fn runs inline before the call returns.
    if (!app) {
        fn();
        return;
    }
    // The call is queued even on the main thread, so fn runs only after the current caller returns
    // to the loop.
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void Dispatch::syncOnMain(const std::function<void()>& fn)
{
    auto* app = QCoreApplication::instance();
    // On the main thread fn runs inline, because a blocking queued call to its own thread would
    // wait forever.
    if (!app || isMainThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

void Dispatch::afterOnMain(int milliseconds, std::function<void()> fn)
{
    auto* app = QCoreApplication::instance();
    // With no application object the block is silently dropped, unlike onMain.
    if (!app)
        return;
    if (isMainThread()) {
        QTimer::singleShot(milliseconds, app, std::move(fn));
        return;
    }
    // The timer is started from the main loop, so the delay counts from when that loop handles
    // this posted call.
    QMetaObject::invokeMethod(app, [milliseconds, app, fn = std::move(fn)]() mutable {
        QTimer::singleShot(milliseconds, app, std::move(fn));
    }, Qt::QueuedConnection);
}

void Dispatch::background(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock(finishing().mutex);
        // Refused work vanishes without any notice to the caller.
        if (finishing().refusing)
            return;
    }
    backgroundPool().start(std::move(fn));
}

bool Dispatch::finishBackground(int timeoutMilliseconds)
{
    // The handlers are copied out and run after the lock is released, so a handler may call
    // removeCancelHandler without deadlocking.
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard<std::mutex> lock(finishing().mutex);
        finishing().refusing = true;
        for (const auto& [id, handler] : finishing().cancelHandlers)
            handlers.push_back(handler);
    }
    for (const auto& handler : handlers)
        handler();
    // clear() drops runnables that have not started, and waitForDone returns false if running work
    // outlasts the timeout.
    backgroundPool().clear();
    return backgroundPool().waitForDone(timeoutMilliseconds);
}

void Dispatch::resumeBackground()
{
    std::lock_guard<std::mutex> lock(finishing().mutex);
    // This only reopens the gate; work dropped by clear() is not brought back.
    finishing().refusing = false;
}

bool Dispatch::isFinishingBackground()
{
    std::lock_guard<std::mutex> lock(finishing().mutex);
    return finishing().refusing;
}

int Dispatch::addCancelHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(finishing().mutex);
    // Ids start at 1 and only grow, so a removed id is never handed out again.
    const int id = finishing().nextHandler++;
    finishing().cancelHandlers.emplace(id, std::move(handler));
    return id;
}

void Dispatch::removeCancelHandler(int handler)
{
    std::lock_guard<std::mutex> lock(finishing().mutex);
    finishing().cancelHandlers.erase(handler);
}

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
    , m_thread([this] { run(); })
{
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // run() returns only once the deque is empty, so blocks queued before this point still run
        // before the join.
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SerialQueue::async(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocks.push_back(std::move(fn));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& fn)
{
    // A queue waiting for its own thread would never finish, so the block runs inline instead.
    if (isCurrent()) {
        fn();
        return;
    }
    // fn and these locals are captured by reference; they stay valid because this call does not
    // return until done is set.
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        fn();
        std::lock_guard<std::mutex> lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock<std::mutex> lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void SerialQueue::waitUntilIdle()
{
    if (isCurrent())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Blocks queued after this call also keep it waiting.
    m_idle.wait(lock, [this] { return m_blocks.empty() && !m_busy; });
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_blocks.empty(); });
            if (m_blocks.empty()) {
                if (m_stopping)
                    return;
                continue;
            }
            block = std::move(m_blocks.front());
            m_blocks.pop_front();
            // m_busy is set under the same lock as the pop, so waitUntilIdle never sees an empty
            // deque while a block is still running.
            m_busy = true;
        }
        // The block runs without the lock held, so it may queue more work on this queue.
        block();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_busy = false;
            if (m_blocks.empty())
                m_idle.notify_all();
        }
    }
}

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable zero;
    int count = 0;
    std::vector<std::function<void()>> waiting;
};

DispatchGroup::DispatchGroup()
    : m_state(std::make_shared<State>())
{
}

void DispatchGroup::enter()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    ++m_state->count;
}

void DispatchGroup::leave()
{
    std::vector<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->count == 0)
            return; // an unbalanced leave is ignored rather than going negative
        // Blocks are swapped out under the lock but posted only after it is released, in the order
        // they were registered.
        if (--m_state->count == 0) {
            ready.swap(m_state->waiting);
            m_state->zero.notify_all();
        }
    }
    for (auto& fn : ready)
        Dispatch::onMain(std::move(fn));
}

void DispatchGroup::notify(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // At zero, fn is still posted through onMain rather than run inline.
        if (m_state->count > 0) {
            m_state->waiting.push_back(std::move(fn));
            return;
        }
    }
    Dispatch::onMain(std::move(fn));
}

bool DispatchGroup::wait(int timeoutMilliseconds)
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // wait_for with a predicate returns the predicate, so the result is true when the count is
    // already zero and false on timeout.
    return m_state->zero.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds),
                                  [this] { return m_state->count == 0; });
}

int DispatchGroup::count() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->count;
}

} // namespace ltf
