/*
 * Keeps observers keyed by an increasing token and calls the ones matching a posted name on the
 * main thread. Observers whose context object is gone are dropped at the next delivery. Handlers
 * run outside the lock, so a handler may add or remove observers during a post.
 */
#include "platform/notification_center.h"

#include "platform/dispatch.h"

#include <vector>

namespace ltf {

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

// Tokens start from m_nextToken and are never reused, so removing an old token cannot remove a
// newer observer.
int NotificationCenter::addObserver(const QString& name, Handler handler, QObject* context)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int token = m_nextToken++;
    m_observers[token] = Observer{name, std::move(handler), QPointer<QObject>(context), context != nullptr};
    return token;
}

void NotificationCenter::removeObserver(int token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observers.erase(token);
}

void NotificationCenter::post(const QString& name, const QVariant& object)
{
    if (Dispatch::isMainThread()) {
        deliver(name, object);
        return;
    }
    // A post from another thread copies name and object and is delivered later on the main thread.
    Dispatch::onMain([this, name, object] { deliver(name, object); });
}

void NotificationCenter::deliver(const QString& name, const QVariant& object)
{
    std::vector<std::pair<int, Handler>> targets;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Entries with a context whose object has been destroyed are erased here; observers
        // without a context stay until removed.
        for (auto it = m_observers.begin(); it != m_observers.end();) {
            if (it->second.hasContext && !it->second.context) {
                it = m_observers.erase(it);
                continue;
            }
            if (it->second.name == name)
                targets.emplace_back(it->first, it->second.handler);
            ++it;
        }
    }
    for (auto& [token, handler] : targets) {
        {
            // An observer removed by an earlier handler of this post is skipped.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_observers.count(token))
                continue;
        }
        // The lock is released before the call, since a handler may call addObserver or
        // removeObserver, which take the same mutex.
        handler(object);
    }
}

} // namespace ltf
