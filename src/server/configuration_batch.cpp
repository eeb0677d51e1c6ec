/*
 * Manages folders of generated virtual-host files plus the machine files (Vagrantfile and
 * bootstrap file) that are promoted into the live sites folder and the project folder. A promotion
 * first writes a marker listing the batch's site file names. It then moves each file into place
 * (staged batch) or links or copies it (previous batch, which keeps its files), machine files
 * after sites, and removes live entries not on the list. The marker is removed only when every
 * move worked, so finishInterruptedPromotions can rerun finishPromotion after an interruption.
 * keepFilesInPlace snapshots the live files into a batch, and matchesFilesInPlace compares a batch
 * with them. A small JSON record tracks an apply that is not yet verified.
 */
#include "server/configuration_batch.h"

#include "platform/log.h"
#include "server/atomic_file.h"
#include "server/keys.h"
#include "server/vm_environment.h"
#include "store/application_extras.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace ltf {

namespace {

QString latin1(const char* text) { return QString::fromLatin1(text); }

// The live folder whose virtual-host files a promotion replaces.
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
    // "", ".", ".." and "a/b" are rejected; "site.conf" is accepted.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'));
}

bool moveInPlace(const QString& from, const QString& to)
{
    // std::rename replaces the target in one step; the reason for a failure is logged from errno.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    Log::write(QStringLiteral("Could not move %1 to %2: %3").arg(from, to, QString::fromLocal8Bit(std::strerror(errno))));
    return false;
}

// A second name for the file, or a copy where the file system has none.
bool keepCopy(const QString& from, const QString& to)
{
    // Tries a hard link first, then a copy. Both fail if the target already exists.
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 || QFile::copy(from, to))
        return true;
    Log::write(QStringLiteral("Could not keep %1 as %2").arg(from, to));
    return false;
}

bool isMachinesOwnSite(const QString& name)
{
    // Sites ending in the machine's default suffix belong to the machine: they are never kept,
    // compared or removed here.
    return name.endsWith(latin1(vm::kMachineDefaultSiteSuffix));
}

// Puts a second name of from in place of to, from staying where it is.
bool copyInPlace(const QString& from, const QString& to)
{
    // The second name is made under ".keep" and then renamed over to, so to changes in one step.
    // Any stale .keep is removed first because link and copy refuse an existing target.
    const QString copy = to + QStringLiteral(".keep");
    QFile::remove(copy);
    return keepCopy(from, copy) && moveInPlace(copy, to);
}

std::optional<QByteArray> contents(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An unreadable or missing file gives nullopt, which compares equal only to another nullopt.
    return file.readAll();
}

// A Vagrantfile as Vagrant reads it: without its comment lines (the date it
// was compiled on among them).
std::optional<QByteArray> withoutComments(const std::optional<QByteArray>& vagrantfile)
{
    if (!vagrantfile)
        return std::nullopt;
    QByteArray read;
    for (const QByteArray& line : vagrantfile->split('\n'))
        if (!line.trimmed().startsWith('#'))
            read += line + '\n';
    return read;
}

QString applyFolder()
{
    return ApplicationExtras::vagrantProjectDirectory() + QLatin1Char('/') + latin1(kApplyFolderName);
}

QString unverifiedApplyPath()
{
    return applyFolder() + QLatin1Char('/') + latin1(kUnverifiedApplyName);
}

} // namespace

ConfigurationBatch::ConfigurationBatch(const QString& folder, bool keepsFiles)
    : m_folder(folder)
    , m_keepsFiles(keepsFiles)
{
}

ConfigurationBatch ConfigurationBatch::staged()
{
    // The staged batch moves its files out, so they are gone after promotion.
    return ConfigurationBatch(applyFolder() + QLatin1Char('/') + latin1(kStagedBatchName), false);
}

ConfigurationBatch ConfigurationBatch::previous()
{
    // The previous batch keeps its files, so it can be promoted again.
    return ConfigurationBatch(applyFolder() + QLatin1Char('/') + latin1(kPreviousBatchName), true);
}

QString ConfigurationBatch::sitesFolder() const
{
    return m_folder + QLatin1Char('/') + latin1(kBatchSitesFolderName);
}

QString ConfigurationBatch::markerPath() const
{
    return m_folder + QLatin1Char('/') + latin1(kPromotionMarkerName);
}

QString ConfigurationBatch::wholePath() const
{
    return m_folder + QLatin1Char('/') + latin1(kBatchWholeMarkerName);
}

bool ConfigurationBatch::isWhole() const
{
    return QFileInfo::exists(wholePath());
}

bool ConfigurationBatch::reset() const
{
    // Removes the whole folder, including any marker or whole marker, then recreates an empty
    // sites folder.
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
    // Only plain files, hidden ones included, are kept; folders in the live sites folder are
    // skipped.
    const QFileInfoList sites = QDir(liveSitesFolder()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& site : sites)
        if (!isMachinesOwnSite(site.fileName()) && !keepCopy(site.filePath(), sitesFolder() + QLatin1Char('/') + site.fileName()))
            return false;
    for (const char* name : kMachineFiles)
        if (QFileInfo::exists(projectFile(name)) && !keepCopy(projectFile(name), m_folder + QLatin1Char('/') + latin1(name)))
            return false;
    // The empty whole marker is written last, so isWhole() is true only once every file was kept.
    return writeFileAtomically(wholePath(), QByteArray());
}

bool ConfigurationBatch::promote() const
{
    return beginPromotion() && finishPromotion();
}

bool ConfigurationBatch::beginPromotion() const
{
    const QStringList names = QDir(sitesFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // Names are sorted and joined by newlines. The atomic write means a half-written marker is
    // never read.
    if (!writeFileAtomically(markerPath(), names.join(QLatin1Char('\n')).toUtf8())) {
        Log::write(QStringLiteral("Could not write %1").arg(markerPath()));
        return false;
    }
    return true;
}

bool ConfigurationBatch::finishPromotion() const
{
    QFile marker(markerPath());
    if (!marker.open(QIODevice::ReadOnly))
        return false;
    QSet<QString> names;
    // Entries are filtered through isPlainName and collapsed by the set, so a repeated name is
    // handled once.
    for (const QString& name : QString::fromUtf8(marker.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (isPlainName(name))
            names.insert(name);
    marker.close();

    const QString live = liveSitesFolder();
    const auto put = [this](const QString& from, const QString& to) {
        return m_keepsFiles ? copyInPlace(from, to) : moveInPlace(from, to);
    };
    bool moved = true;
    for (const QString& name : std::as_const(names)) {
        const QString from = sitesFolder() + QLatin1Char('/') + name;
        // Names with no file left in the batch are skipped, as after a resumed staged promotion.
        // Each put runs before the && test, so one failure does not stop the rest.
        if (QFileInfo::exists(from))
            moved = put(from, live + QLatin1Char('/') + name) && moved;
    }
    // The Vagrantfile names the websites' folders: it follows their virtual
    // hosts, so that a machine reloaded at any moment mounts no folder whose
    // website has no virtual host yet.
    for (const char* name : kMachineFiles) {
        const QString from = m_folder + QLatin1Char('/') + latin1(name);
        if (QFileInfo::exists(from))
            moved = put(from, projectFile(name)) && moved;
    }
    // Every live entry not listed is removed, except the machine's own sites. Directories are
    // removed recursively; symbolic links are only unlinked.
    const QFileInfoList entries = QDir(live).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (names.contains(entry.fileName()) || isMachinesOwnSite(entry.fileName()))
            continue;
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(entry.absoluteFilePath());
    }
    // The marker stays when any move failed, so finishInterruptedPromotions tries again later.
    if (!moved)
        return false;
    return QFile::remove(markerPath());
}

bool ConfigurationBatch::matchesFilesInPlace() const
{
    QStringList inPlace = QDir(liveSitesFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // The machine's own sites are dropped before comparing, because a batch never holds them.
    inPlace.removeIf(isMachinesOwnSite);
    const QStringList mine = QDir(sitesFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // Both lists are sorted by name, so any extra, missing or renamed file gives false.
    if (mine != inPlace)
        return false;
    for (const QString& name : mine)
        if (contents(sitesFolder() + QLatin1Char('/') + name) != contents(liveSitesFolder() + QLatin1Char('/') + name))
            return false;
    const QString bootstrap = latin1(kBootstrapFileName);
    // The Vagrantfile is compared without its comment lines and the bootstrap file byte for byte.
    // A file missing on both sides counts as equal.
    return !changesVagrantfile() && contents(m_folder + QLatin1Char('/') + bootstrap) == contents(projectFile(kBootstrapFileName));
}

bool ConfigurationBatch::changesVagrantfile() const
{
    return withoutComments(contents(m_folder + QLatin1Char('/') + latin1(kVagrantfileName)))
        != withoutComments(contents(projectFile(kVagrantfileName)));
}

std::optional<ConfigurationBatch::UnverifiedApply> ConfigurationBatch::unverifiedApply()
{
    // It lies in a folder that the machine can write: read within bounds.
    constexpr qint64 kMaxSize = 16 * 1024 * 1024;
    QFile file(unverifiedApplyPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Content that is not a JSON object still returns a record, holding the defaults.
    const QJsonObject record = QJsonDocument::fromJson(file.read(kMaxSize)).object();
    UnverifiedApply apply;
    apply.carried = record.value(QStringLiteral("carried")).toObject().toVariantMap();
    apply.reload = record.value(QStringLiteral("reload")).toBool();
    apply.verified = record.value(QStringLiteral("verified")).toBool();
    return apply;
}

bool ConfigurationBatch::recordUnverifiedApply(const UnverifiedApply& apply)
{
    QJsonObject record;
    record.insert(QStringLiteral("carried"), QJsonObject::fromVariantMap(apply.carried));
    record.insert(QStringLiteral("reload"), apply.reload);
    record.insert(QStringLiteral("verified"), apply.verified);
    // The folder is created first, since this record may be its first file.
    QDir().mkpath(applyFolder());
    if (writeFileAtomically(unverifiedApplyPath(), QJsonDocument(record).toJson(QJsonDocument::Compact)))
        return true;
    Log::write(QStringLiteral("Could not write %1").arg(unverifiedApplyPath()));
    return false;
}

bool ConfigurationBatch::clearUnverifiedApply()
{
    // A missing record counts as cleared.
    return !QFileInfo::exists(unverifiedApplyPath()) || QFile::remove(unverifiedApplyPath());
}

void ConfigurationBatch::finishInterruptedPromotions()
{
    // The staged batch is finished before the previous one.
    for (const ConfigurationBatch& batch : {staged(), previous()}) {
        if (!QFileInfo::exists(batch.markerPath()))
            continue;
        Log::write(QStringLiteral("Finishing the promotion of %1 that was interrupted").arg(batch.folder()));
        batch.finishPromotion();
    }
}

} // namespace ltf
