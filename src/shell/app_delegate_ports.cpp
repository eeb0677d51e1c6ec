// The port-forwarding helper (a systemd unit that redirects the local web
// ports to the virtual machine) and the templates, key and start-page site
// installed from the resources.
#include "shell/app_delegate.h"

#include "platform/admin_runner.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/workspace.h"
#include "server/atomic_file.h"
#include "server/configurator.h"
#include "server/start_writer.h"
#include "sharing/ngrok.h"
#include "shell/keys.h"
#include "shell/tls_identity.h"
#include "store/application_extras.h"
#include "store/keys.h"
#include "store/string_extras.h"
#include "store/website.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QUrl>

#include <optional>

namespace ltf {

namespace {

QString resourcePath(const char* name, const char* type)
{
    const QString path = Bundle::pathForResource(QString::fromLatin1(name), QString::fromLatin1(type));
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

// A file's text when it is a readable file holding valid UTF-8.
std::optional<QString> readUTF8(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> digestOfFile(const QString& path)
{
    const std::optional<QString> text = readUTF8(path);
    if (!text)
        return std::nullopt;
    return MD5String(*text);
}

// Copies a folder with everything below it; links are left out.
bool copyFolder(const QString& source, const QString& destination)
{
    if (!QDir().mkpath(destination))
        return false;
    bool copied = true;
    const QDir folder(source);
    const auto entries = folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString target = destination + QLatin1Char('/') + entry.fileName();
        if (entry.isSymLink())
            continue;
        if (entry.isDir())
            copied = copyFolder(entry.filePath(), target) && copied;
        else if (entry.isFile())
            copied = QFile::copy(entry.filePath(), target) && copied;
    }
    return copied;
}

// Removes a folder with everything below it; a link in its place is removed
// itself, never what it points to.
void removeFolder(const QString& path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile())
        QFile::remove(path);
    else if (info.isDir())
        QDir(path).removeRecursively();
}

} // namespace

// ---- Port-forwarding helper

void AppDelegate::bindPorts()
{
    const QString loadPorts = resourcePath(kLoadPortsResource, kShellScriptType);
    const QString installPorts = resourcePath(kInstallPortsResource, kShellScriptType);
    const std::optional<QString> unitTemplate =
        readUTF8(resourcePath(kPortForwardingUnitResource, kPortForwardingUnitType));

    if (loadPorts.isEmpty() || installPorts.isEmpty() || !unitTemplate) {
        Log::write(QStringLiteral("The port-forwarding helper's resources are missing; nothing was installed"));
    } else {
        QString unit = *unitTemplate;
        unit.replace(QString::fromLatin1(kScriptPathPlaceholder), loadPorts);

        // The staged unit lives in a folder of our own (mode 0700) until the
        // install script has copied it.
        QTemporaryDir staging(QDir::tempPath() + QStringLiteral("/lanternfold-ports-XXXXXX"));
        const QString stagedUnit = staging.path() + QLatin1Char('/') + QString::fromLatin1(kPortForwardingUnitResource)
            + QLatin1Char('.') + QString::fromLatin1(kPortForwardingUnitType);
        if (!staging.isValid() || !writeFileAtomically(stagedUnit, unit)) {
            Log::write(QStringLiteral("The port-forwarding unit could not be staged; nothing was installed"));
        } else {
            runAppleScriptCommand(QString::fromLatin1(kBashPath),
                                  {installPorts, stagedUnit, loadPorts, ApplicationExtras::bindPortsSystemPlist()});
        }
    }

    NGROK::sharedInstance().stopTunnels(Websites{}, nullptr);
    handlePortChange();
}

void AppDelegate::unbindPorts()
{
    const QString uninstallPorts = resourcePath(kUninstallPortsResource, kShellScriptType);
    if (uninstallPorts.isEmpty())
        Log::write(QStringLiteral("The port-forwarding helper's removal script is missing; nothing was removed"));
    else
        runAppleScriptCommand(QString::fromLatin1(kBashPath), {uninstallPorts, ApplicationExtras::bindPortsSystemPlist()});

    NGROK::sharedInstance().stopTunnels(Websites{}, nullptr);
    handlePortChange();
}

void AppDelegate::bindPortsAndOpenWebsite(const std::shared_ptr<Website>& website)
{
    bindPorts();
    if (website)
        Workspace::openURL(QUrl(website->httpsURL()));
}

void AppDelegate::handlePortChange()
{
    const bool installed = !Configurator::sharedInstance().launchdPortsScriptIsValid().isEmpty();
    if (m_mnuBind)
        m_mnuBind->setVisible(!installed);
    if (m_mnuUnbind)
        m_mnuUnbind->setVisible(installed);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(NOTE_PORT_CHANGED));
    StartWriter().save();
}

bool AppDelegate::portsLaunchdInstalled() const
{
    return !Configurator::sharedInstance().launchdPortsScriptIsValid().isEmpty();
}

void AppDelegate::runAppleScriptCommand(const QString& program, const QStringList& arguments)
{
    const QVariantMap error = AdminRunner::run(program, arguments);
    if (!error.isEmpty())
        Log::write(AdminRunner::describe(error));
}

// ---- Resource templates

void AppDelegate::importTemplates()
{
    importFileOnlyIfChanged(resourcePath(kWendleResource, kWendleType), ApplicationExtras::wendleFilePath(),
                            QString::fromLatin1(kPreviousWendleMD5));
    importFileOnlyIfChanged(resourcePath(kVirtualHostResource, kVirtualHostType),
                            ApplicationExtras::templatesDirectory() + QLatin1Char('/') + QString::fromLatin1(kVirtualHostFileName),
                            QString::fromLatin1(kPreviousVHConfMD5));

    // The default key and certificate belong to this installation: made
    // once, then kept.
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    TlsIdentity::installIfMissing(project + QLatin1Char('/') + QString::fromLatin1(kServerKeyFileName),
                                  project + QLatin1Char('/') + QString::fromLatin1(kServerCertificateFileName),
                                  QString::fromLatin1(kLocalSiteDomain));
}

void AppDelegate::coverServedNames(const QStringList& hostNames)
{
    const QString project = ApplicationExtras::vagrantProjectDirectory();
    TlsIdentity::coverHostNames(project + QLatin1Char('/') + QString::fromLatin1(kServerKeyFileName),
                                project + QLatin1Char('/') + QString::fromLatin1(kServerCertificateFileName),
                                QString::fromLatin1(kLocalSiteDomain), hostNames);
}

void AppDelegate::importFileOnlyIfChanged(const QString& source, const QString& destination, const QString& userDefaultsKey)
{
    Defaults& defaults = Defaults::standard();
    const std::optional<QString> sourceDigest = digestOfFile(source);
    const std::optional<QString> destinationDigest = digestOfFile(destination);
    const QString stored = defaults.stringForKey(userDefaultsKey);

    const bool destinationExists = QFileInfo::exists(destination) || QFileInfo(destination).isSymLink();
    const bool unedited = destinationDigest && *destinationDigest == stored;
    if (!(stored.isEmpty() || !destinationExists || unedited))
        return; // the user has edited the installed copy

    // Without a template to put in its place the installed copy stays.
    if (!sourceDigest) {
        Log::write(QStringLiteral("The template %1 is missing or not UTF-8 text; %2 was left alone").arg(source, destination));
        return;
    }
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Replaced in one step, so a failed copy leaves the old file in place;
    // the digest follows only a copy that was made.  Only the user reads
    // the installed templates.
    if (!writePrivateFileAtomically(destination, file.readAll()))
        return;
    defaults.setString(userDefaultsKey, *sourceDigest);
    defaults.synchronize();
}

void AppDelegate::copyStartSite()
{
    Defaults& defaults = Defaults::standard();
    const QString versionKey = QString::fromLatin1(kStartWebsiteVersion);
    const QString current = QString::fromLatin1(kCurrentStartWebsiteVersion);
    const QString version = defaults.stringForKey(versionKey);

    // The folder itself is made by every write of config.json, so the site
    // counts as present only while its page is there.
    const QString siteFolder = ApplicationExtras::startSiteDirectory();
    const bool present = QFileInfo(siteFolder + QLatin1Char('/') + QString::fromLatin1(kStartSiteIndexFileName)).isFile();

    if (!present || version != current) {
        defaults.setString(versionKey, current);
        defaults.synchronize();

        const QString source =
            Bundle::pathForResource(QStringLiteral("start.") + QString::fromLatin1(kLocalSiteDomain));
        removeFolder(siteFolder);
        if (source.isEmpty() || !copyFolder(source, siteFolder))
            Log::write(QStringLiteral("The start-page site could not be copied to %1").arg(siteFolder));
    }

    StartWriter().save();
}

} // namespace ltf
