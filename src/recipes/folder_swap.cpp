/*
 * Replaces a website folder in stages. New content is prepared in a hidden sibling folder made by
 * makeStagingFolder. replaceContents then swaps it in atomically with renameat2 RENAME_EXCHANGE,
 * while mergeContents instead moves its entries into the existing folder one by one. removeTree
 * deletes what a swap or merge leaves behind without following links. removeLeftovers removes
 * sibling staging folders that match the staging name pattern and were changed before a moment
 * taken with fileSystemTime. Failures produce an error text made of the errno message plus, for
 * known codes, a hint from advice.
 */
#include "recipes/folder_swap.h"

#include "platform/dispatch.h"
#include "platform/log.h"
#include "platform/unique_fd.h"
#include "recipes/keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace ltf {

namespace {

// Every tag a staging folder is made with.
const char* const kStagingTags[] = {"restore", "install", "old"};

// Hidden and system entries are listed too, so dot-files are also moved and merged.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// This is a rename, not a copy, so a move works only within one file system; errno becomes the
// error text.
bool move(const QString& from, const QString& to, QString* error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = QStringLiteral("Cannot move %1 to %2: %3").arg(from, to, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

// A link to a folder counts as a file here, so merges replace links instead of descending through
// them.
bool isRealFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

// Removes name in parent and everything below it; false when something stays.
bool removeAt(int parent, const std::string& name)
{
    // The entry itself is examined, never a link's target. An entry that is already gone counts as
    // removed.
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    // Anything that is not a folder, links included, is unlinked directly.
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(parent, name.c_str(), 0) == 0;
    // A read-only folder is opened up first, so that its entries can go.
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(parent, name.c_str(), (info.st_mode & 07777) | S_IRWXU, 0);
    // O_NOFOLLOW makes the open fail if the entry became a link after the stat, so the removal
    // stays below parent.
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return false;
    // All names are collected before any removal, so deleting entries cannot disturb the readdir
    // pass.
    std::vector<std::string> names;
    // The listing is given a duplicate descriptor because closedir closes the one it receives, and
    // folder is still needed to remove the children.
    if (DIR* listing = ::fdopendir(::dup(folder.get()))) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string child = entry->d_name;
            if (child != "." && child != "..")
                names.push_back(child);
        }
        ::closedir(listing);
    }
    bool ok = true;
    // Every child is attempted even after a failure; the recursive call comes before && ok, so it
    // is never short-circuited.
    for (const std::string& child : names)
        ok = removeAt(folder.get(), child) && ok;
    // The folder itself goes last, and this fails when any child stayed, which makes the result
    // false.
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

// What the user can do when a folder beside target (the resolved website
// folder) could not be made or swapped in with code; empty when nothing
// particular helps.
QString advice(int code, const QString& target)
{
    // Maps the errno of a failed mkdtemp or rename to a hint that is appended after the system
    // message, which is why each hint begins with a space.
    switch (code) {
    case EBUSY:
        return QStringLiteral(" %1 is a mount point, which cannot be replaced. Choose a folder inside it as the "
                              "website's folder (move the website's files there), then try again.")
            .arg(target);
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
        return QStringLiteral(" The file system of %1 (NTFS, FAT or a network share, for example) cannot swap two "
                              "folders in one step, which keeps the website whole. Move the website's folder to a "
                              "Linux file system such as ext4, Btrfs or XFS, then try again.")
            .arg(target);
    // Permission errors point at the parent, because both staging and swapping create or rename
    // entries there.
    case EACCES:
    case EPERM:
        return QStringLiteral(" Lanternfold needs to write in %1, the folder that holds it: give your user write and "
                              "search rights on it (for example chmod u+wx), then try again.")
            .arg(QFileInfo(target).absolutePath());
    case EROFS:
        return QStringLiteral(" It is on a read-only disk: make that disk writable, or move the website's folder to "
                              "a writable one, then try again.");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral(" Free some space on that disk, then try again.");
    default:
        return {};
    }
}

} // namespace

QString FolderSwap::resolved(const QString& path)
{
    // canonicalFilePath is empty for a path that does not exist yet, so the absolute path is used
    // in that case.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical;
}

void FolderSwap::removeTree(const QString& path)
{
    const QFileInfo info(path);
    const QByteArray parent = QFile::encodeName(info.absolutePath());
    // The parent is opened and the last name is removed relative to that descriptor, so a link as
    // the final component is never followed.
    const UniqueFd folder(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure is only logged; the caller carries on.
    if (!folder.valid() || !removeAt(folder.get(), QFile::encodeName(info.fileName()).toStdString()))
        Log::write(QString::fromLatin1(kRestoreRemovalErrorFormat).arg(QStringLiteral("cannot remove all of %1").arg(path)));
}

QString FolderSwap::makeStagingFolder(const QString& folder, const QString& tag, QString* error)
{
    const QFileInfo info(resolved(folder));
    const QString parent = info.absolutePath();
    // For folder /srv/site and tag restore this gives /srv/.site.restore-XXXXXX, which mkdtemp
    // fills in with six characters and creates with mode 0700.
    QByteArray path = QFile::encodeName(parent + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') + tag + QStringLiteral("-XXXXXX"));
    // The sibling sits in the resolved folder's parent, so it is on the same file system as the
    // target, which the later rename or exchange requires.
    if (QDir().mkpath(parent) && ::mkdtemp(path.data()))
        return QFile::decodeName(path);
    // errno is saved before building strings can change it.
    const int code = errno;
    if (error)
        *error = QStringLiteral("Cannot make a folder beside %1: %2.").arg(folder, QString::fromLocal8Bit(std::strerror(code)))
            + advice(code, info.absoluteFilePath());
    return {};
}

bool FolderSwap::replaceContents(const QString& folder, const QString& staged, QString* error)
{
    const QString target = resolved(folder);
    const QByteArray from = QFile::encodeName(staged);
    const QByteArray to = QFile::encodeName(target);
    struct stat old {};
    // The target is examined without following links; resolved() has already followed any link
    // leading to the folder.
    const bool exists = ::lstat(to.constData(), &old) == 0;
    bool ok = false;
    if (exists && S_ISDIR(old.st_mode)) {
        ::chmod(from.constData(), old.st_mode & 07777);
        // The exchange swaps both names in one step, so the target path always names a whole
        // folder; afterwards staged names the old content.
        ok = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0;
    } else if (exists) {
        // A target that exists but is not a folder is refused, with ENOTDIR set so the message
        // reflects it.
        errno = ENOTDIR;
    } else if (errno == ENOENT) {
        // With nothing at the target a plain rename is enough; any other lstat error leaves ok
        // false with that errno.
        ok = ::rename(from.constData(), to.constData()) == 0;
    }
    const int code = errno;
    if (!ok && error)
        *error = QStringLiteral("Cannot put the new content in place of %1: %2.").arg(folder, QString::fromLocal8Bit(std::strerror(code)))
            + advice(code, target);
    // After the swap staged holds the old content: it goes in the background
    // (what a crash leaves of it goes at the next start).
    if (ok)
        Dispatch::background([staged] { removeTree(staged); });
    else
        removeTree(staged);
    return ok;
}

bool FolderSwap::mergeContents(const QString& folder, const QString& staged, QString* error)
{
    // The merge is not atomic: entries move one at a time, so a failure leaves some moved and the
    // rest in staged, which is then removed.
    bool ok = QDir().mkpath(folder);
    if (!ok && error)
        *error = QStringLiteral("Cannot create the folder %1").arg(folder);
    // A stack of (staged folder, target folder) pairs takes the place of recursion.
    std::vector<std::pair<QString, QString>> pending = {{staged, folder}};
    while (ok && !pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        for (const QString& name : entriesOf(from)) {
            const QString source = from + QLatin1Char('/') + name;
            const QString target = to + QLatin1Char('/') + name;
            // When both sides are real folders the pair is queued to be merged instead of moved.
            if (isRealFolder(source) && isRealFolder(target)) {
                pending.emplace_back(source, target);
                continue;
            }
            const QFileInfo existing(target);
            // A real folder at the target is removed before anything else replaces it, and a
            // staged folder first clears whatever non-folder sits there. This is needed because
            // rename cannot put a file over a folder or a folder over a file; a file over a file
            // is left to rename, which replaces it.
            if (isRealFolder(target) || (isRealFolder(source) && (existing.isSymLink() || existing.exists())))
                removeTree(target);
            // The first failed move ends the for loop, and ok being false ends the while loop.
            if (!(ok = move(source, target, error)))
                break;
        }
    }
    removeTree(staged);
    return ok;
}

timespec FolderSwap::fileSystemTime(const QString& folder)
{
    // The system clock is the fallback when no file can be made in folder.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    QByteArray path = QFile::encodeName(folder + QStringLiteral("/.clock-XXXXXX"));
    // A new file's change time is stamped by the file system itself, so later comparisons use the
    // same clock that stamped the staging folders.
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        return now;
    struct stat info {};
    if (::fstat(fd, &info) == 0)
        now = info.st_ctim;
    ::close(fd);
    ::unlink(path.constData());
    return now;
}

bool FolderSwap::changedBefore(const QString& path, const timespec& moment)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // Seconds are compared first, then nanoseconds, strictly: something stamped exactly at moment
    // is not before it. A path that cannot be examined also counts as not before, so it is spared.
    return info.st_ctim.tv_sec < moment.tv_sec
        || (info.st_ctim.tv_sec == moment.tv_sec && info.st_ctim.tv_nsec < moment.tv_nsec);
}

void FolderSwap::removeLeftovers(const QStringList& folders, const timespec& since)
{
    // Each parent folder is read once, however many website folders it holds.
    QHash<QString, QSet<QString>> namesByParent;
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        const QFileInfo info(resolved(folder));
        // Folders are resolved the same way makeStagingFolder resolves them, so the parent and
        // name match the ones it used.
        namesByParent[info.absolutePath()].insert(info.fileName());
    }
    QStringList tags;
    for (const char* tag : kStagingTags)
        tags << QString::fromLatin1(tag);
    // For example, .site.restore-a1B2c3 matches with capture 1 being site. The capture must be the
    // name of a listed folder in that parent, so staging folders belonging to other folders stay.
    const QRegularExpression pattern(QStringLiteral("^\\.(.+)\\.(%1)-[A-Za-z0-9]{6}$").arg(tags.join(QLatin1Char('|'))));
    // Only matching names changed before since are removed; newer ones belong to work still
    // running.
    for (auto it = namesByParent.cbegin(); it != namesByParent.cend(); ++it)
        for (const QString& name : entriesOf(it.key()))
            if (const QRegularExpressionMatch match = pattern.match(name);
                match.hasMatch() && it.value().contains(match.captured(1)) && changedBefore(QDir(it.key()).filePath(name), since))
                removeTree(QDir(it.key()).filePath(name));
}

} // namespace ltf
