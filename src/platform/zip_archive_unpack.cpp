// Unpacking goes through the zip module, loaded the first time an archive
// is read.
#include "platform/zip_archive.h"

#include "platform/module.h"
#include "platform/unique_fd.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace ltf {

namespace {

const ZipModule* zipModule()
{
    return moduleTable<ZipModule>(kZipModuleName);
}

} // namespace

ZipArchive::Result ZipArchive::unzipFileAtPath(const QString& zipPath, const QString& destination,
                                               const UnzipOptions& options)
{
    const ZipModule* module = zipModule();
    if (!module)
        return Result{false, moduleProblem(kZipModuleName), {}};
    if (!QDir().mkpath(destination))
        return Result{false, QStringLiteral("Cannot create the folder %1").arg(destination), {}};
    const UniqueFd root(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid())
        return Result{false, QStringLiteral("Cannot open the folder %1: %2").arg(destination, QString::fromLocal8Bit(std::strerror(errno))), {}};
    return module->unpack(QFile::encodeName(zipPath), root.get(), options);
}

std::optional<QStringList> ZipArchive::entryNames(const QString& zipPath)
{
    const ZipModule* module = zipModule();
    if (!module)
        return std::nullopt;
    return module->entryNames(QFile::encodeName(zipPath));
}

} // namespace ltf
