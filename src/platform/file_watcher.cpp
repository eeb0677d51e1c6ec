#include "platform/file_watcher.h"

#include "platform/log.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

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

} // namespace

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

bool FileWatcher::start()
{
    if (isRunning())
        return true;
    m_incomplete = false;
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        Log::write(QStringLiteral("Unable to watch %1: %2").arg(m_path, QString::fromLocal8Bit(strerror(errno))));
        return false;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FileWatcher::readEvents);
    attach(false);
    return true;
}

void FileWatcher::stop()
{
    if (!isRunning())
        return;
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_fd); // drops every watch with it
    m_fd = -1;
    m_folders.clear();
    m_waitingForFolder = false;
    m_timer->stop();
    m_pending.clear();
    m_pendingSet.clear();
}

bool FileWatcher::addWatch(const QString& folder, quint32 mask)
{
    if (m_watchLimit > 0 && m_folders.size() >= m_watchLimit) {
        leftUnwatched(folder, QStringLiteral("no more than %1 folders are watched here").arg(m_watchLimit));
        return false;
    }
    const int wd = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), mask);
    if (wd < 0) {
        if (errno == ENOSPC)
            leftUnwatched(folder, QStringLiteral("the user's inotify watches (fs.inotify.max_user_watches) are used up"));
        return false;
    }
    m_folders.insert(wd, folder);
    return true;
}

void FileWatcher::leftUnwatched(const QString& folder, const QString& why)
{
    if (m_incomplete)
        return;
    m_incomplete = true;
    Log::write(QStringLiteral("Changes below %1 are not all watched: %2 (%3 and others left out)").arg(m_path, why, folder));
    emit watchLimitReached();
}

void FileWatcher::detachAll()
{
    for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it)
        inotify_rm_watch(m_fd, it.key());
    m_folders.clear();
}

void FileWatcher::attach(bool appeared)
{
    // The way down to the folder may grow while watches are being placed;
    // each round watches what exists now and checks the next step again.
    for (int round = 0; round < 64; ++round) {
        detachAll();
        if (QFileInfo(m_path).isDir() && watchTree(m_path, appeared)) {
            m_waitingForFolder = false;
            if (appeared)
                record(m_path);
            return;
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
            if (ancestor == QLatin1String("/"))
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
    for (auto it = m_folders.begin(); it != m_folders.end();) {
        if (isSameOrBelow(it.value(), folder)) {
            inotify_rm_watch(m_fd, it.key());
            it = m_folders.erase(it);
        } else {
            ++it;
        }
    }
}

void FileWatcher::readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        if (!isRunning())
            return;
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            return; // EAGAIN: everything read
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
            handleEvent(event->wd, event->mask, name);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void FileWatcher::handleEvent(int wd, quint32 mask, const QString& name)
{
    if (mask & IN_Q_OVERFLOW) {
        // Events were lost: look at everything afresh.
        record(m_path);
        attach(true);
        return;
    }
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
