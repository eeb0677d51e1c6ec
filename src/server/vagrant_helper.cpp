/*
 * Keeps the table of Vagrant machines read from the machine index file, picks the program's own
 * machine from it and publishes that machine's status to the standard defaults and the change
 * tracker. The constructor registers the store hooks and loads the index. It then watches the
 * index folder, where each change reloads the table, republishes the status and posts a
 * notification. Component checks look for program files in the configured search folders.
 */
#include "server/vagrant_helper.h"

#include "platform/defaults.h"
#include "platform/environment.h"
#include "platform/file_watcher.h"
#include "platform/notification_center.h"
#include "platform/shared_instance.h"
#include "server/fhw_task_helper.h"
#include "server/keys.h"
#include "server/output_window_controller.h"
#include "store/application_extras.h"
#include "store/change_tracker.h"
#include "store/store_hooks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace ltf {

namespace {

bool samePath(const QString& a, const QString& b)
{
    // Empty paths never match, not even each other.
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (QDir::cleanPath(a) == QDir::cleanPath(b))
        return true;
    // The same folder reached through a link.
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

bool programExists(const QString& folder, const char* program)
{
    const QFileInfo info(folder + QLatin1Char('/') + QLatin1String(program));
    return info.exists() && !info.isDir();
}

} // namespace

VagrantHelper& VagrantHelper::sharedInstance()
{
    return SharedInstance<VagrantHelper>::get();
}

VagrantHelper::VagrantHelper()
{
    // The change tracker asks for the override and the own machine's state.
    StoreHooks::setStatusOverride([this] { return m_tempStatusOverride; });
    StoreHooks::setMachineState([this] { return m_ltfEnvironment ? m_ltfEnvironment->state() : 0; });

    loadEnvironments();
    m_watcher = std::make_unique<FileWatcher>(pathToMachineIndexDirectory(), Environment::shared().fileWatchLatencyMs,
                                              [this](const QStringList&) { machineIndexChanged(); });
    m_watcher->start();
    // This call sets m_pathToVagrant. The VirtualBox probe's answer is discarded.
    vagrantIsInstalled();
    virtualBoxIsInstalled();
    updateStatusOfLTFEnvironment();
}

VagrantHelper::~VagrantHelper()
{
    // Running commands end with the helper: their processes are stopped and
    // their windows go.
    m_taskHelpers.clear();
    // A QPointer becomes null once its window has been destroyed, so delete then gets nullptr and
    // does nothing.
    for (const QPointer<OutputWindowController>& window : std::as_const(m_runningWindows))
        delete window.data();
    m_watcher.reset();
    StoreHooks::setStatusOverride(nullptr);
    StoreHooks::setMachineState(nullptr);
}

QString VagrantHelper::pathToMachineIndex()
{
    QString vagrantHome = qEnvironmentVariable(kVagrantHomeVariable);
    // Only "~" and "~/..." are expanded, and "~user/..." is kept as written. For example,
    // VAGRANT_HOME="~/vd" becomes the home folder plus "/vd".
    if (vagrantHome == QLatin1String("~") || vagrantHome.startsWith(QLatin1String("~/")))
        vagrantHome = QDir::homePath() + vagrantHome.mid(1);
    if (vagrantHome.isEmpty())
        vagrantHome = QDir::homePath() + QLatin1Char('/') + QLatin1String(kVagrantHomeFolderName);
    return QDir::cleanPath(vagrantHome + QLatin1Char('/') + QLatin1String(kMachineIndexRelativePath));
}

QString VagrantHelper::pathToMachineIndexDirectory()
{
    return QFileInfo(pathToMachineIndex()).path();
}

void VagrantHelper::loadEnvironments()
{
    // The table is cleared first, so any failure below leaves it empty rather than holding the
    // previous table.
    m_environments.clear();
    QFile file(pathToMachineIndex());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // Vagrant writes an object of objects; anything else counts as no machines.
    if (!document.isObject())
        return;
    const QJsonValue machines = document.object().value(QLatin1String(kMachineIndexMachines));
    if (!machines.isObject())
        return;
    const QJsonObject table = machines.toObject();
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (!it.value().isObject())
            continue;
        m_environments.insert(it.key(), VagrantEnvironment(it.key(), it.value().toObject()));
    }
}

std::vector<VagrantEnvironment> VagrantHelper::environmentsArray() const
{
    // Follows the QMap's key order, which is the machine ids in sorted order.
    return {m_environments.cbegin(), m_environments.cend()};
}

void VagrantHelper::updateStatusOfLTFEnvironment()
{
    Defaults& defaults = Defaults::standard();
    // Each machine whose path contains the marker is handled in turn, so the last match in id
    // order becomes the own machine, and every match rewrites both defaults and notifies. With no
    // match nothing is written and the previous own machine is kept.
    for (const VagrantEnvironment& environment : environmentsArray()) {
        if (!environment.path.contains(QLatin1String(kOwnMachinePathMarker)))
            continue;
        m_ltfEnvironment = environment;
        defaults.setObject(QString::fromLatin1(kVMStatusText),
                           environment.stateString.isNull() ? QVariant() : QVariant(environment.stateString));
        QString full;
        // The count line is used only with an override and a nonzero expected count; the override,
        // the received count and the expected count fill its format.
        if (m_tempStatusOverride && m_taskMaxUnitCount != 0)
            full = QString::fromLatin1(kTasksCompleteFormat)
                       .arg(*m_tempStatusOverride, QString::number(m_taskUnitCount), QString::number(m_taskMaxUnitCount));
        else if (m_tempStatusOverride)
            full = *m_tempStatusOverride;
        else
            full = environment.fullStateString();
        defaults.setString(QString::fromLatin1(kVMFullStatusText), full);
        ChangeTracker::sharedInstance().notifyOfChanges();
    }
}

bool VagrantHelper::virtualMachineIsInstalled() const
{
    if (m_environments.isEmpty())
        return false;
    const QString projectFolder = ApplicationExtras::vagrantProjectDirectory();
    for (const VagrantEnvironment& environment : m_environments)
        if (samePath(environment.path, projectFolder))
            return true;
    return false;
}

void VagrantHelper::machineIndexChanged()
{
    loadEnvironments();
    updateStatusOfLTFEnvironment();
    // Posts a copy of the reloaded table after the status has been republished.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(NOTE_MACHINE_INDEX_CHANGED),
                                             QVariant::fromValue(m_environments));
}

bool VagrantHelper::vagrantIsInstalled()
{
    bool found = false;
    for (const QString& folder : Environment::shared().vagrantSearchPaths) {
        if (programExists(folder, kVagrantProgramName)) {
            m_pathToVagrant = folder + QLatin1Char('/') + QLatin1String(kVagrantProgramName);
            found = true;
        }
    }
    return found;
}

bool VagrantHelper::virtualBoxIsInstalled() const
{
    // Unlike vagrantIsInstalled(), this stops at the first hit and changes no member.
    for (const QString& folder : Environment::shared().vagrantSearchPaths)
        if (programExists(folder, kVirtualBoxProgramName))
            return true;
    return false;
}

} // namespace ltf
