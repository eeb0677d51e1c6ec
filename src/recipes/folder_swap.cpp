#include "recipes/folder_swap.h"

#include "platform/log.h"
#include "recipes/keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace ltf {

namespace {

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

FolderSwap::MoveFunction& moveFunction()
{
    static FolderSwap::MoveFunction function;
    return function;
}

bool move(const QString& from, const QString& to, QString* error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const int status = moveFunction() ? moveFunction()(source.constData(), target.constData())
                                      : std::rename(source.constData(), target.constData());
    if (status == 0)
        return true;
    if (error)
        *error = QStringLiteral("Cannot move %1 to %2: %3").arg(from, to, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

bool isRealFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

} // namespace

void FolderSwap::setMoveFunction(MoveFunction move)
{
    moveFunction() = std::move(move);
}

void FolderSwap::removeTree(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        if (!QFile::remove(path))
            Log::write(QString::fromLatin1(kRestoreRemovalErrorFormat).arg(QStringLiteral("cannot remove %1").arg(path)));
        return;
    }
    // QDir::removeRecursively removes links without following them.
    if (info.exists() && !QDir(path).removeRecursively())
        Log::write(QString::fromLatin1(kRestoreRemovalErrorFormat).arg(QStringLiteral("cannot remove all of %1").arg(path)));
}

QString FolderSwap::makeStagingFolder(const QString& folder, const QString& tag)
{
    const QFileInfo info(folder);
    const QString parent = info.absolutePath();
    if (!QDir().mkpath(parent))
        return {};
    QTemporaryDir staging(parent + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') + tag + QStringLiteral("-XXXXXX"));
    if (!staging.isValid())
        return {};
    staging.setAutoRemove(false);
    return staging.path();
}

bool FolderSwap::replaceContents(const QString& folder, const QString& staged, QString* error)
{
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Cannot create the folder %1").arg(folder);
        removeTree(staged);
        return false;
    }
    const QString aside = makeStagingFolder(folder, QStringLiteral("old"));
    if (aside.isEmpty()) {
        if (error)
            *error = QStringLiteral("Cannot make a folder beside %1").arg(folder);
        removeTree(staged);
        return false;
    }

    std::vector<QString> movedAside;
    std::vector<QString> movedIn;
    bool ok = true;
    for (const QString& name : entriesOf(folder)) {
        if (!(ok = move(folder + QLatin1Char('/') + name, aside + QLatin1Char('/') + name, error)))
            break;
        movedAside.push_back(name);
    }
    if (ok) {
        for (const QString& name : entriesOf(staged)) {
            if (!(ok = move(staged + QLatin1Char('/') + name, folder + QLatin1Char('/') + name, error)))
                break;
            movedIn.push_back(name);
        }
    }
    if (!ok) {
        // Put everything back where it was.
        for (const QString& name : movedIn)
            move(folder + QLatin1Char('/') + name, staged + QLatin1Char('/') + name, nullptr);
        for (const QString& name : movedAside)
            move(aside + QLatin1Char('/') + name, folder + QLatin1Char('/') + name, nullptr);
    }
    removeTree(aside);
    removeTree(staged);
    return ok;
}

bool FolderSwap::mergeContents(const QString& folder, const QString& staged, QString* error)
{
    bool ok = QDir().mkpath(folder);
    if (!ok && error)
        *error = QStringLiteral("Cannot create the folder %1").arg(folder);
    std::vector<std::pair<QString, QString>> pending = {{staged, folder}};
    while (ok && !pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        for (const QString& name : entriesOf(from)) {
            const QString source = from + QLatin1Char('/') + name;
            const QString target = to + QLatin1Char('/') + name;
            if (isRealFolder(source) && isRealFolder(target)) {
                pending.emplace_back(source, target);
                continue;
            }
            const QFileInfo existing(target);
            if (isRealFolder(target) || (isRealFolder(source) && (existing.isSymLink() || existing.exists())))
                removeTree(target);
            if (!(ok = move(source, target, error)))
                break;
        }
    }
    removeTree(staged);
    return ok;
}

} // namespace ltf
