#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QSocketNotifier;
class QTimer;

namespace ltf {

// Watches one folder and everything below it for changes from the moment it
// starts (changes made before are not reported).  Changes are gathered for
// `latency` milliseconds after the first one and then handed, as the list of
// changed paths, to the block on the thread that owns the watcher (the main
// thread).  Folders created below the watched folder later are watched too.
// The folder need not exist yet: the nearest existing ancestor is watched
// until it appears, and the folder is picked up again when it is removed and
// made anew.
//
// A watch limit caps the folders watched (inotify watches are a budget the
// user's programs share): the folders nearest the top are watched first, the
// rest are not, and watchLimitReached() says so once.
//
// Built on inotify, read through a QSocketNotifier on the owning thread.
class FileWatcher : public QObject {
    Q_OBJECT
public:
    using Block = std::function<void(const QStringList& paths)>;

    FileWatcher(QString path, int latencyMilliseconds, Block block, QObject* parent = nullptr);
    ~FileWatcher() override; // stops

    // Answers whether watching has begun (false only when inotify itself is
    // unavailable).  Starting a running watcher does nothing.
    bool start();
    // Stops watching; changes gathered but not yet delivered are dropped.
    void stop();
    bool isRunning() const { return m_fd >= 0; }

    const QString& path() const { return m_path; }
    int latency() const { return m_latency; }

    // At most this many folders are watched (0, the default: no limit).
    // Set before start().
    void setWatchLimit(int folders) { m_watchLimit = folders; }
    int watchedFolderCount() const { return static_cast<int>(m_folders.size()); }
    // False once a folder was left unwatched, for the limit or because the
    // system's inotify budget was used up.
    bool isComplete() const { return !m_incomplete; }

signals:
    // A folder was left unwatched (once until the next start).
    void watchLimitReached();

private:
    void readEvents();
    void handleEvent(int wd, quint32 mask, const QString& name);
    // Watches the folder when it exists, otherwise its nearest existing
    // ancestor.  With appeared set, a folder found is reported as changed
    // together with everything in it.
    void attach(bool appeared);
    void detachAll();
    // Adds watches for folder and every folder below it; with report set,
    // what is found inside is recorded as changed (it appeared unseen).
    // Answers whether folder itself is watched.
    bool watchTree(const QString& folder, bool report);
    void unwatchTree(const QString& folder);
    bool addWatch(const QString& folder, quint32 mask);
    void leftUnwatched(const QString& folder, const QString& why);
    void record(const QString& changedPath);
    void deliver();

    const QString m_path;
    const int m_latency;
    Block m_block;

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_timer = nullptr;
    QHash<int, QString> m_folders; // watch descriptor -> watched folder
    bool m_waitingForFolder = false; // only an ancestor is watched
    int m_watchLimit = 0;
    bool m_incomplete = false;
    QStringList m_pending; // in the order first seen
    QSet<QString> m_pendingSet;
};

} // namespace ltf
