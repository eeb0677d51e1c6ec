#include "platform/file_watcher.h"

#include "platform/environment.h"
#include "platform/log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <sys/inotify.h>
#include <unistd.h>

namespace ltf {

namespace {

// Inside the watched folder: every change of an entry or of the folder itself.
constexpr quint32 kTreeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB
    | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// On an ancestor while the folder does not exist: only what could bring it.
constexpr quint32 kAncestorMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

QString normalised(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool isSameOrBelow(const QString& path, const QString& folder)
{
    if (path == folder)
        return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

// What the system allows the user's programs in all; read once.
int systemWatchLimit()
{
    static const int limit = [] {
        QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
        bool ok = false;
        const int value = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt(&ok) : 0;
        return ok && value > 0 ? value : 8192; // the kernel's smallest default
    }();
    return limit;
}

const char* describe(FileWatcher::Shortage shortage)
{
    switch (shortage) {
    case FileWatcher::Shortage::WatcherLimit: return "no more folders are watched here";
    case FileWatcher::Shortage::ProgramBudget: return "the program watches as many folders as it allows itself";
    case FileWatcher::Shortage::System:
        return "the user's inotify watches (fs.inotify.max_user_watches) are used up";
    case FileWatcher::Shortage::None: break;
    }
    return "";
}

} // namespace

// The one inotify instance of the program, shared by every FileWatcher.
// inotify answers the same watch descriptor for a folder watched twice, so
// each descriptor keeps the list of watchers that asked for it, and goes
// when the last of them lets go.  The instance is closed once no watcher
// runs.  Lives on the main thread; never deleted.
class InotifyHub : public QObject {
public:
    static InotifyHub& instance()
    {
        static InotifyHub* hub = new InotifyHub;
        Q_ASSERT(QThread::currentThread() == hub->thread());
        return *hub;
    }

    // Registers a running watcher, opening the instance when needed.
    bool join(FileWatcher* watcher)
    {
        if (m_fd < 0 && !open())
            return false;
        m_watchers.insert(watcher);
        return true;
    }

    // Unregisters a watcher that has let go of its watches.
    void leave(FileWatcher* watcher)
    {
        m_watchers.remove(watcher);
        if (m_watchers.isEmpty())
            // Not at once: this may run while events are being read.
            QMetaObject::invokeMethod(this, [this] { closeWhenUnused(); }, Qt::QueuedConnection);
    }

    // The watch descriptor of folder for the watcher, or -1 (shortage says
    // why when a cap was met, otherwise the folder cannot be watched).
    int addWatch(FileWatcher* watcher, const QString& folder, quint32 mask, FileWatcher::Shortage* shortage)
    {
        *shortage = FileWatcher::Shortage::None;
        const int wd = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), mask | IN_MASK_ADD);
        if (wd < 0) {
            if (errno == ENOSPC)
                *shortage = FileWatcher::Shortage::System;
            return -1;
        }
        auto it = m_watches.find(wd);
        if (it == m_watches.end()) {
            // A folder nobody watched yet: it counts against the budget.
            const int budget = FileWatcher::programWatchBudget();
            const int limit = watcher->m_onDemand ? budget - budget / 16 : budget;
            if (m_watches.size() >= limit) {
                inotify_rm_watch(m_fd, wd);
                *shortage = FileWatcher::Shortage::ProgramBudget;
                return -1;
            }
            it = m_watches.insert(wd, {});
        }
        if (!it->contains(watcher))
            it->append(watcher);
        return wd;
    }

    void removeWatch(FileWatcher* watcher, int wd)
    {
        const auto it = m_watches.find(wd);
        if (it == m_watches.end())
            return;
        it->removeOne(watcher);
        if (it->isEmpty()) {
            m_watches.erase(it);
            inotify_rm_watch(m_fd, wd);
        }
    }

    int watchCount() const { return static_cast<int>(m_watches.size()); }

private:
    bool open()
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0)
            return false;
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &InotifyHub::readEvents);
        return true;
    }

    void closeWhenUnused()
    {
        if (!m_watchers.isEmpty() || m_fd < 0)
            return;
        delete m_notifier;
        m_notifier = nullptr;
        ::close(m_fd); // drops every watch left with it
        m_fd = -1;
        m_watches.clear();
    }

    void readEvents()
    {
        alignas(inotify_event) char buffer[16 * 1024];
        for (;;) {
            if (m_fd < 0)
                return;
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0)
                return; // EAGAIN: everything read
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
                dispatch(event->wd, event->mask, name);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    // Hands the event to every watcher of its descriptor (to all of them
    // when events were lost).  A watcher may stop, and watches may come and
    // go, while this runs.
    void dispatch(int wd, quint32 mask, const QString& name)
    {
        if (mask & IN_Q_OVERFLOW) {
            const QList<FileWatcher*> everyone(m_watchers.cbegin(), m_watchers.cend());
            for (FileWatcher* watcher : everyone)
                if (m_watchers.contains(watcher))
                    watcher->overflowed();
            return;
        }
        const QList<FileWatcher*> watchers = m_watches.value(wd);
        for (FileWatcher* watcher : watchers)
            if (m_watchers.contains(watcher))
                watcher->handleEvent(wd, mask, name);
        if (mask & IN_IGNORED)
            m_watches.remove(wd); // the kernel dropped it
    }

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QSet<FileWatcher*> m_watchers;            // running
    QHash<int, QList<FileWatcher*>> m_watches; // descriptor -> its watchers
};

FileWatcher::FileWatcher(QString path, int latencyMilliseconds, Block block, QObject* parent)
    : QObject(parent)
    , m_path(normalised(path))
    , m_latency(latencyMilliseconds < 0 ? 0 : latencyMilliseconds)
    , m_block(std::move(block))
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &FileWatcher::deliver);
}

FileWatcher::~FileWatcher()
{
    stop();
}

int FileWatcher::programWatchBudget()
{
    return std::max(1, std::min(Environment::shared().fileWatchMaxWatches, systemWatchLimit() / 4));
}

int FileWatcher::programWatchCount()
{
    return InotifyHub::instance().watchCount();
}

bool FileWatcher::start()
{
    if (isRunning())
        return true;
    m_incomplete = false;
    m_shortage = Shortage::None;
    if (!InotifyHub::instance().join(this)) {
        const int error = errno;
        if (error == EMFILE || error == ENFILE || error == ENOMEM)
            m_shortage = Shortage::System; // the user's inotify instances are used up
        Log::write(QStringLiteral("Unable to watch %1: %2").arg(m_path, QString::fromLocal8Bit(strerror(error))));
        return false;
    }
    m_running = true;
    attach(false);
    if (m_folders.isEmpty()) {
        if (m_shortage == Shortage::None) // a shortage was logged as it was met
            Log::write(QStringLiteral("Unable to watch %1: no folder on its way can be read").arg(m_path));
        stop();
        return false;
    }
    return true;
}

void FileWatcher::stop()
{
    if (!isRunning())
        return;
    detachAll();
    InotifyHub::instance().leave(this);
    m_running = false;
    m_waitingForFolder = false;
    m_timer->stop();
    m_pending.clear();
    m_pendingSet.clear();
}

bool FileWatcher::addWatch(const QString& folder, quint32 mask)
{
    m_refused = Shortage::None;
    if (m_watchLimit > 0 && m_folders.size() >= m_watchLimit)
        m_refused = Shortage::WatcherLimit;
    const int wd = m_refused == Shortage::None ? InotifyHub::instance().addWatch(this, folder, mask, &m_refused) : -1;
    if (wd < 0) {
        if (m_refused != Shortage::None)
            leftUnwatched(folder, m_refused);
        return false;
    }
    // The same folder reached twice (a bind mount inside the tree) is
    // watched and walked once.
    if (m_folders.contains(wd))
        return false;
    m_folders.insert(wd, folder);
    return true;
}

void FileWatcher::leftUnwatched(const QString& folder, Shortage shortage)
{
    if (m_incomplete)
        return;
    m_incomplete = true;
    m_shortage = shortage;
    Log::write(QStringLiteral("Changes below %1 are not all watched: %2 (%3 and others left out)")
                   .arg(m_path, QLatin1String(describe(shortage)), folder));
    emit watchLimitReached();
}

void FileWatcher::detachAll()
{
    InotifyHub& hub = InotifyHub::instance();
    for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it)
        hub.removeWatch(this, it.key());
    m_folders.clear();
}

void FileWatcher::attach(bool appeared)
{
    // The way down to the folder may grow while watches are being placed;
    // each round watches what exists now and checks the next step again.
    for (int round = 0; round < 64; ++round) {
        detachAll();
        if (QFileInfo(m_path).isDir()) {
            if (watchTree(m_path, appeared)) {
                m_waitingForFolder = false;
                if (appeared)
                    record(m_path);
                return;
            }
            if (m_refused != Shortage::None) {
                detachAll(); // the folder is there but cannot be watched
                return;
            }
        }
        detachAll();
        m_waitingForFolder = true;
        QString next = m_path;
        QString ancestor = parentOf(next);
        bool watching = false;
        for (;;) {
            if (QFileInfo(ancestor).isDir() && addWatch(ancestor, kAncestorMask)) {
                watching = true;
                break;
            }
            if (ancestor == QLatin1String("/") || m_refused != Shortage::None)
                break;
            next = ancestor;
            ancestor = parentOf(ancestor);
        }
        if (!watching || !QFileInfo(next).isDir())
            return;
        appeared = true;
    }
}

bool FileWatcher::watchTree(const QString& folder, bool report)
{
    if (!addWatch(folder, kTreeMask))
        return false;
    // Breadth first: under a watch limit the folders nearest the top are
    // the ones watched, and nothing below an unwatched folder is read.
    QStringList folders{folder};
    for (qsizetype next = 0; next < folders.size(); ++next) {
        const QString current = folders[next];
        QDirIterator entries(current, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (entries.hasNext()) {
            entries.next();
            const QFileInfo info = entries.fileInfo();
            const QString path = current + QLatin1Char('/') + info.fileName();
            if (report)
                record(path);
            // Links are reported but not followed, so a link cannot lead the
            // watch out of the folder or round in a circle.
            if (info.isDir() && !info.isSymLink() && addWatch(path, kTreeMask))
                folders.append(path);
        }
    }
    return true;
}

void FileWatcher::unwatchTree(const QString& folder)
{
    InotifyHub& hub = InotifyHub::instance();
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (isSameOrBelow(it.value(), folder)) {
            hub.removeWatch(this, it.key());
            it = m_folders.erase(it);
        } else {
            ++it;
        }
    }
}

void FileWatcher::overflowed()
{
    // Events were lost: look at everything afresh.
    record(m_path);
    attach(true);
}

void FileWatcher::handleEvent(int wd, quint32 mask, const QString& name)
{
    if (mask & IN_IGNORED) {
        m_folders.remove(wd);
        return;
    }
    const auto found = m_folders.constFind(wd);
    if (found == m_folders.cend())
        return; // a watch dropped earlier in this batch
    const QString folder = found.value();
    const QString path = name.isEmpty() ? folder : folder + QLatin1Char('/') + name;

    if (m_waitingForFolder) {
        if (mask & (IN_DELETE_SELF | IN_MOVE_SELF))
            attach(true); // the ancestor went away: watch one further up
        else if ((mask & (IN_CREATE | IN_MOVED_TO)) && isSameOrBelow(m_path, path))
            attach(true); // a step on the way to the folder appeared
        return;
    }

    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        if (folder == m_path) {
            record(m_path);
            attach(true); // wait for the folder to come back
        } else if (mask & IN_MOVE_SELF) {
            unwatchTree(folder);
        }
        return;
    }
    record(path);
    if (mask & IN_ISDIR) {
        if (mask & (IN_CREATE | IN_MOVED_TO))
            watchTree(path, true);
        else if (mask & IN_MOVED_FROM)
            unwatchTree(path);
    }
}

void FileWatcher::record(const QString& changedPath)
{
    if (!m_pendingSet.contains(changedPath)) {
        m_pendingSet.insert(changedPath);
        m_pending.append(changedPath);
    }
    if (!m_timer->isActive())
        m_timer->start(m_latency);
}

void FileWatcher::deliver()
{
    if (m_pending.isEmpty())
        return;
    const QStringList paths = std::exchange(m_pending, {});
    m_pendingSet.clear();
    // The block may stop or even delete this watcher.
    const Block block = m_block;
    if (block)
        block(paths);
}

} // namespace ltf
