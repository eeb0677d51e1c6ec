#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QTimer;

namespace ltf {

class InotifyHub;

// Watches one folder and everything below it for changes from the moment it
// starts (changes made before are not reported).  Changes are gathered for
// `latency` milliseconds after the first one and then handed, as the list of
// changed paths, to the block on the thread that owns the watcher (the main
// thread).  Folders created below the watched folder later are watched too.
// The folder need not exist yet: the nearest existing ancestor is watched
// until it appears, and the folder is picked up again when it is removed and
// made anew.
//
// inotify watches and instances are budgets that all of the user's programs
// share, so every watcher of the program reads one inotify instance, and
// the program watches at most programWatchBudget() folders in all (a folder
// that two watchers watch counts once).  A watch limit caps the folders one
// watcher watches.  Under either cap the folders nearest the top are watched
// first, the rest are not, and watchLimitReached() says so once; shortage()
// says which cap it was.  A watcher that cannot watch its folder at all does
// not start.
//
// Built on inotify, read through a QSocketNotifier on the main thread.
class FileWatcher : public QObject {
    Q_OBJECT
public:
    using Block = std::function<void(const QStringList& paths)>;

    // Why a folder was left unwatched.
    enum class Shortage {
        None,
        WatcherLimit,  // this watcher's watch limit
        ProgramBudget, // the program's budget of watches
        System,        // the user's inotify watches or instances, used up by other programs
    };

    FileWatcher(QString path, int latencyMilliseconds, Block block, QObject* parent = nullptr);
    ~FileWatcher() override; // stops

    // Answers whether watching has begun: false when the folder (or, while
    // it does not exist, an ancestor) cannot be watched at all (shortage()
    // says why; None when inotify itself is unavailable).  Starting a
    // running watcher does nothing.
    bool start();
    // Stops watching and lets go of every watch; changes gathered but not
    // yet delivered are dropped.
    void stop();
    bool isRunning() const { return m_running; }

    const QString& path() const { return m_path; }
    int latency() const { return m_latency; }

    // At most this many folders are watched (0, the default: no limit).
    // Set before start().
    void setWatchLimit(int folders) { m_watchLimit = folders; }
    // Watches made because someone outside asked (a page in a browser)
    // leave the last sixteenth of the program's budget to the program's own
    // watchers.  Set before start().
    void setOnDemand(bool onDemand) { m_onDemand = onDemand; }
    int watchedFolderCount() const { return static_cast<int>(m_folders.size()); }
    // False once a folder was left unwatched.
    bool isComplete() const { return !m_incomplete; }
    Shortage shortage() const { return m_shortage; }

    // The folders the whole program may watch, and how many it watches now.
    static int programWatchBudget();
    static int programWatchCount();

signals:
    // A folder was left unwatched (once until the next start).
    void watchLimitReached();

private:
    friend class InotifyHub;

    void handleEvent(int wd, quint32 mask, const QString& name);
    void overflowed();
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
    void leftUnwatched(const QString& folder, Shortage shortage);
    void record(const QString& changedPath);
    void deliver();

    const QString m_path;
    const int m_latency;
    Block m_block;

    bool m_running = false;
    QTimer* m_timer = nullptr;
    QHash<int, QString> m_folders; // watch descriptor -> watched folder
    bool m_waitingForFolder = false; // only an ancestor is watched
    int m_watchLimit = 0;
    bool m_onDemand = false;
    bool m_incomplete = false;
    Shortage m_shortage = Shortage::None;
    Shortage m_refused = Shortage::None; // why the last watch was not placed
    QStringList m_pending; // in the order first seen
    QSet<QString> m_pendingSet;
};

} // namespace ltf
