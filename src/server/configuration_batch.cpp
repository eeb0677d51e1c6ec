#include "server/configuration_batch.h"

#include "platform/log.h"
#include "server/atomic_file.h"
#include "server/keys.h"
#include "server/vm_environment.h"
#include "store/application_extras.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace ltf {

namespace {

QString latin1(const char* text) { return QString::fromLatin1(text); }

QString liveSitesFolder() { return ApplicationExtras::localSitesAvailableDirectory(); }

QString projectFile(const char* name)
{
    return ApplicationExtras::vagrantProjectDirectory() + QLatin1Char('/') + latin1(name);
}

// The machine-wide files every batch carries beside its virtual hosts.
constexpr const char* kMachineFiles[] = {kVagrantfileName, kBootstrapFileName};

// A file name read back from a marker, which lies in a folder that the
// machine can write: it must stay a name inside its folder.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'));
}

bool moveInPlace(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    Log::write(QStringLiteral("Could not move %1 to %2: %3").arg(from, to, QString::fromLocal8Bit(std::strerror(errno))));
    return false;
}

// A second name for the file, or a copy where the file system has none.
bool keepCopy(const QString& from, const QString& to)
{
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 || QFile::copy(from, to))
        return true;
    Log::write(QStringLiteral("Could not keep %1 as %2").arg(from, to));
    return false;
}

bool isMachinesOwnSite(const QString& name)
{
    return name.endsWith(latin1(vm::kMachineDefaultSiteSuffix));
}

} // namespace

ConfigurationBatch::ConfigurationBatch(const QString& folder)
    : m_folder(folder)
{
}

ConfigurationBatch ConfigurationBatch::staged()
{
    return ConfigurationBatch(ApplicationExtras::vagrantProjectDirectory() + QLatin1Char('/') + latin1(kApplyFolderName)
                              + QLatin1Char('/') + latin1(kStagedBatchName));
}

ConfigurationBatch ConfigurationBatch::previous()
{
    return ConfigurationBatch(ApplicationExtras::vagrantProjectDirectory() + QLatin1Char('/') + latin1(kApplyFolderName)
                              + QLatin1Char('/') + latin1(kPreviousBatchName));
}

QString ConfigurationBatch::sitesFolder() const
{
    return m_folder + QLatin1Char('/') + latin1(kBatchSitesFolderName);
}

QString ConfigurationBatch::markerPath() const
{
    return m_folder + QLatin1Char('/') + latin1(kPromotionMarkerName);
}

bool ConfigurationBatch::reset() const
{
    if (QFileInfo::exists(m_folder) && !QDir(m_folder).removeRecursively()) {
        Log::write(QStringLiteral("Could not empty %1").arg(m_folder));
        return false;
    }
    return QDir().mkpath(sitesFolder());
}

bool ConfigurationBatch::keepFilesInPlace() const
{
    if (!reset())
        return false;
    const QFileInfoList sites = QDir(liveSitesFolder()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& site : sites)
        if (!isMachinesOwnSite(site.fileName()) && !keepCopy(site.filePath(), sitesFolder() + QLatin1Char('/') + site.fileName()))
            return false;
    for (const char* name : kMachineFiles)
        if (QFileInfo::exists(projectFile(name)) && !keepCopy(projectFile(name), m_folder + QLatin1Char('/') + latin1(name)))
            return false;
    return true;
}

bool ConfigurationBatch::promote() const
{
    const QStringList names = QDir(sitesFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    if (!writeFileAtomically(markerPath(), names.join(QLatin1Char('\n')).toUtf8())) {
        Log::write(QStringLiteral("Could not write %1").arg(markerPath()));
        return false;
    }
    return finishPromotion();
}

bool ConfigurationBatch::finishPromotion() const
{
    QFile marker(markerPath());
    if (!marker.open(QIODevice::ReadOnly))
        return false;
    QSet<QString> names;
    for (const QString& name : QString::fromUtf8(marker.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (isPlainName(name))
            names.insert(name);
    marker.close();

    const QString live = liveSitesFolder();
    bool moved = true;
    for (const QString& name : std::as_const(names)) {
        const QString from = sitesFolder() + QLatin1Char('/') + name;
        if (QFileInfo::exists(from))
            moved = moveInPlace(from, live + QLatin1Char('/') + name) && moved;
    }
    // The Vagrantfile names the websites' folders: it follows their virtual
    // hosts, so that a machine reloaded at any moment mounts no folder whose
    // website has no virtual host yet.
    for (const char* name : kMachineFiles) {
        const QString from = m_folder + QLatin1Char('/') + latin1(name);
        if (QFileInfo::exists(from))
            moved = moveInPlace(from, projectFile(name)) && moved;
    }
    const QFileInfoList entries = QDir(live).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (names.contains(entry.fileName()) || isMachinesOwnSite(entry.fileName()))
            continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
    if (!moved)
        return false;
    return QFile::remove(markerPath());
}

void ConfigurationBatch::finishInterruptedPromotions()
{
    for (const ConfigurationBatch& batch : {staged(), previous()}) {
        if (!QFileInfo::exists(batch.markerPath()))
            continue;
        Log::write(QStringLiteral("Finishing the promotion of %1 that was interrupted").arg(batch.folder()));
        batch.finishPromotion();
    }
}

} // namespace ltf
