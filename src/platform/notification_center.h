#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <mutex>

namespace ltf {

// Named notifications with an optional object (usually a guid).  Observers
// always run on the main thread: a post made there is delivered at once, a
// post from any other thread is queued onto the main loop.
class NotificationCenter {
public:
    using Handler = std::function<void(const QVariant& object)>;

    static NotificationCenter& defaultCenter();

    // When a context object is given, the observation ends with it.
    int addObserver(const QString& name, Handler handler, QObject* context = nullptr);
    void removeObserver(int token);
    void post(const QString& name, const QVariant& object = QVariant());

private:
    void deliver(const QString& name, const QVariant& object);

    struct Observer {
        QString name;
        Handler handler;
        QPointer<QObject> context;
        bool hasContext = false;
    };
    std::mutex m_mutex;
    std::map<int, Observer> m_observers;
    int m_nextToken = 1;
};

} // namespace ltf
