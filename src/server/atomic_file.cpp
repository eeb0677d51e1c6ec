/*
 * Replaces files so that readers never see a partial write, in three ways: QSaveFile for ordinary
 * files, mkostemp plus rename for private ones, and AtomicFileBatch. AtomicFileBatch writes a
 * temporary beside each target, synchronises the file system once, then renames every temporary
 * into place and syncs the parent folders. The POSIX paths write through a loop that retries
 * interrupted writes. On every failure path the temporary is unlinked, so only the old target or
 * the new one remains.
 */
#include "server/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ltf {

bool writeFileAtomically(const QString& path, const QByteArray& contents)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write cancels, so QSaveFile discards its temporary and the target stays untouched.
    if (file.write(contents) != contents.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

namespace {

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        // Interrupted by a signal before writing: retry.
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as a failure, so the loop cannot spin forever.
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return true;
}

// The file-creation mask, read without changing it (umask() would, for a
// moment, for every thread).
mode_t processUmask()
{
    // Computed once per process. A line such as "Umask:\t0022" is parsed as octal, giving 022.
    static const mode_t mask = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("Umask:"))
                    return static_cast<mode_t>(line.mid(6).trimmed().toUInt(nullptr, 8));
        }
        // Fallback when the status file cannot be read or has no Umask line.
        return static_cast<mode_t>(022);
    }();
    return mask;
}

} // namespace

bool writePrivateFileAtomically(const QString& path, const QByteArray& contents)
{
    // mkostemp creates the file with mode 0600, whatever the umask.
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = writeAll(fd, contents) && ::fsync(fd) == 0;
    // The descriptor is closed even after a failed write, and a failing close also counts as a
    // failure.
    written = ::close(fd) == 0 && written;
    // rename swaps the complete file in with one step; on any failure the temporary is removed.
    if (!written || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

AtomicFileBatch::~AtomicFileBatch()
{
    for (const Pending& pending : m_pending)
        ::unlink(pending.temporary.constData());
}

bool AtomicFileBatch::add(const QString& path, const QByteArray& contents)
{
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    // mkstemp creates the file with mode 0600, so fchmod below sets the mode the target should
    // have.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        m_failed = true;
        return false;
    }
    // A replaced file keeps its mode; a new one gets the usual mode.
    struct stat existing {};
    const QByteArray target = QFile::encodeName(path);
    mode_t mode = 0666;
    // An existing 0644 target keeps 0644. A new file gets 0666 minus the umask, so 0644 under the
    // usual 022.
    if (::stat(target.constData(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        mode &= ~processUmask();
    }
    const bool written = ::fchmod(fd, mode) == 0 && writeAll(fd, contents);
    ::close(fd);
    if (!written) {
        ::unlink(temporary.constData());
        m_failed = true;
        return false;
    }
    m_pending.push_back({std::move(temporary), target});
    return true;
}

bool AtomicFileBatch::commit()
{
    bool ok = !m_failed;
    if (!m_pending.empty()) {
        // One synchronisation of the file system that holds the new files.
        const int fd = ::open(m_pending.front().temporary.constData(), O_RDONLY | O_CLOEXEC);
        // A failed sync makes commit return false, but the renames below still happen.
        if (fd < 0 || ::syncfs(fd) != 0)
            ok = false;
        if (fd >= 0)
            ::close(fd);
    }
    QSet<QByteArray> folders;
    for (const Pending& pending : m_pending) {
        if (::rename(pending.temporary.constData(), pending.target.constData()) != 0) {
            ::unlink(pending.temporary.constData());
            ok = false;
            continue;
        }
        // Parent folders go into a set, so a folder shared by several targets is synced once.
        folders.insert(QFile::encodeName(QFileInfo(QFile::decodeName(pending.target)).absolutePath()));
    }
    m_pending.clear();
    // The renames themselves reach the disk with their folders.
    for (const QByteArray& folder : folders) {
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    // The failure flag is reset, so the batch can take new files after commit.
    m_failed = false;
    return ok;
}

} // namespace ltf
