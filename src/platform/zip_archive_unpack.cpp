// Unpacking goes through the zip module, loaded the first time an archive
// is read.
#include "platform/zip_archive.h"

#include "platform/module.h"
#include "platform/unique_fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace ltf {

namespace {

// Null when the module named kZipModuleName is not available; every public call below checks this
// first and answers with noModule().
const ZipModule* zipModule()
{
    return moduleTable<ZipModule>(kZipModuleName);
}

// Cause::System marks a failure on this computer, as opposed to a fault in the archive.
ZipArchive::Result systemFailure(const QString& error)
{
    return ZipArchive::Result{false, error, {}, ZipArchive::Cause::System};
}

ZipArchive::Result noModule()
{
    return systemFailure(moduleProblem(kZipModuleName));
}

// The folder opened for writing below it, made when missing.
UniqueFd openDestination(const QString& destination, ZipArchive::Result* failed)
{
    // mkpath also succeeds when the folder is already there, so an existing destination is reused
    // as it stands.
    if (!QDir().mkpath(destination)) {
        *failed = systemFailure(QStringLiteral("Cannot create the folder %1").arg(destination));
        return UniqueFd();
    }
    // O_DIRECTORY makes the open fail unless the path is a folder; the module writes everything
    // relative to this descriptor rather than by path.
    UniqueFd root(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // failed is written only on failure, so callers must test the descriptor's validity rather
    // than failed.
    if (!root.valid())
        *failed = systemFailure(QStringLiteral("Cannot open the folder %1: %2").arg(destination, QString::fromLocal8Bit(std::strerror(errno))));
    return root;
}

ZipArchive::Result unzip(const QString& zipPath, const QString& entry, const QString& destination,
                         const ZipArchive::UnzipOptions& options)
{
    const ZipModule* module = zipModule();
    if (!module)
        return noModule();
    ZipArchive::Result failed;
    const UniqueFd root = openDestination(destination, &failed);
    if (!root.valid())
        return failed;
    // The archive path goes over in the local file-name encoding and the entry name as UTF-8; root
    // stays owned here for the whole unpack.
    return module->unpack(QFile::encodeName(zipPath), entry.toUtf8(), root.get(), options);
}

} // namespace

ZipArchive::Result ZipArchive::unzipFileAtPath(const QString& zipPath, const QString& destination,
                                               const UnzipOptions& options)
{
    // An empty entry name means the archive file itself is unpacked, not an archive stored inside
    // it.
    return unzip(zipPath, QString(), destination, options);
}

ZipArchive::Result ZipArchive::unzipEntryAtPath(const QString& zipPath, const QString& entry, const QString& destination,
                                                const UnzipOptions& options)
{
    // entry names a stored (uncompressed) entry of zipPath that is itself an archive; openArchive
    // refuses any other kind.
    return unzip(zipPath, entry, destination, options);
}

std::optional<QList<ZipArchive::Entry>> ZipArchive::entries(const QString& zipPath, const QString& entry, QString* error)
{
    const ZipModule* module = zipModule();
    if (!module) {
        if (error)
            *error = noModule().error;
        return std::nullopt;
    }
    return module->entries(QFile::encodeName(zipPath), entry.toUtf8(), error);
}

std::optional<QStringList> ZipArchive::entryNames(const QString& zipPath)
{
    // The error text is dropped here; callers only learn of a failure through nullopt.
    const std::optional<QList<Entry>> list = entries(zipPath);
    if (!list)
        return std::nullopt;
    QStringList names;
    for (const Entry& entry : *list)
        names << entry.name;
    return names;
}

ZipArchive::Result ZipArchive::readEntry(const QString& zipPath, const QString& name, qint64 maxBytes, QByteArray* content)
{
    const ZipModule* module = zipModule();
    if (!module)
        return noModule();
    return module->readEntry(QFile::encodeName(zipPath), name.toUtf8(), maxBytes, content);
}

ZipArchive::Result ZipArchive::copyEntry(const QString& zipPath, const QString& name, const QString& file)
{
    const ZipModule* module = zipModule();
    if (!module)
        return noModule();
    // absolutePath resolves a relative file against the current directory; fileName is the last
    // component, created inside that folder.
    const QFileInfo info(file);
    ZipArchive::Result failed;
    // The file's folder is made when missing, exactly like an unpack destination.
    const UniqueFd folder = openDestination(info.absolutePath(), &failed);
    if (!folder.valid())
        return failed;
    return module->copyEntry(QFile::encodeName(zipPath), name.toUtf8(), folder.get(), QFile::encodeName(info.fileName()));
}

} // namespace ltf
