/*
 * Builds the shared settings object from environment variables, each read once in the constructor.
 * Every variable has a built-in default that applies when it is unset, empty or, for numbers, not
 * an integer. Several defaults depend on values read earlier, so the order of the assignments
 * matters. The values kept as secrets are passed to Log::addSecret once everything has been read.
 */
#include "platform/environment.h"

#include "platform/log.h"
#include "platform/shared_instance.h"


#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace ltf {

namespace {

QString text(const char* name, const QString& fallback)
{
    const QByteArray value = qgetenv(name);
    // An empty variable counts as unset, so it cannot be used to clear a non-empty default.
    return value.isEmpty() ? fallback : QString::fromUtf8(value);
}

int number(const char* name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    // ok is false when the variable is unset or does not parse as an integer, and in both cases
    // the fallback is used.
    return ok ? value : fallback;
}

// ltfpicker installed (or built) beside this program, else whatever PATH finds.
QString defaultPickerProgram()
{
    const QString name = QStringLiteral("ltfpicker");
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    // findExecutable returns an empty string when the program is not on PATH, which leaves
    // pickerProgram empty unless LTF_PICKER_PROGRAM is set.
    return QFileInfo(beside).isExecutable() ? beside : QStandardPaths::findExecutable(name);
}

} // namespace

Environment& Environment::shared()
{
    return SharedInstance<Environment>::get();
}

Environment::Environment()
{
    sshHost = text("LTF_SSH_HOST", QStringLiteral("172.17.0.10"));
    sshPort = number("LTF_SSH_PORT", 22);
    sshUser = text("LTF_SSH_USER", QStringLiteral("vagrant"));
    sshKeyPath = text("LTF_SSH_KEY", QString());
    sshPassword = text("LTF_SSH_PASSWORD", QStringLiteral("vagrant"));
    sshConnectTimeoutMs = number("LTF_SSH_TIMEOUT_MS", 10000);

    vagrantSearchPaths = text("LTF_VAGRANT_PATHS", QStringLiteral("/usr/bin:/usr/local/bin"))
                             .split(QLatin1Char(':'), Qt::SkipEmptyParts);
    moduleListPath = text("LTF_MODULES_FILE", QStringLiteral("/proc/modules"));
    hostsFilePath = text("LTF_HOSTS_FILE", QStringLiteral("/etc/hosts"));
    portForwardingUnitPath = text("LTF_PORTS_UNIT",
        QStringLiteral("/etc/systemd/system/com.fernhollow.Lanternfold.portForwarding.service"));
    adminRunner = text("LTF_ADMIN_RUNNER", QStringLiteral("pkexec"));

    ngrokPath = text("LTF_NGROK_PATH", QStringLiteral("ngrok"));
    ngrokApiURL = text("LTF_NGROK_API", QStringLiteral("http://127.0.0.1:4040"));
    ngrokQuitTimeoutMs = number("LTF_NGROK_QUIT_TIMEOUT_MS", 5000);

    shareServiceBaseURL = text("LTF_SHARE_SERVICE_URL", QStringLiteral("https://share.lanternfold.app"));
    newsletterServiceBaseURL = text("LTF_NEWSLETTER_URL", QStringLiteral("https://list.lanternfold.app"));
    newsletterListID = text("LTF_NEWSLETTER_LIST", QStringLiteral("Rk7pWmZq2xNdL9sTfBv4HcYe"));
    makerWebsiteBaseURL = text("LTF_MAKER_WEBSITE_URL", QStringLiteral("https://lanternfold.app"));
    downloadServerBaseURL = text("LTF_DOWNLOAD_SERVER_URL", QStringLiteral("https://download.lanternfold.app"));
    // Debian packages of VirtualBox and Vagrant, and one package that
    // depends on both, on the maker's download server.
    virtualBoxInstallerURL = text("LTF_VIRTUALBOX_INSTALLER_URL", downloadServerBaseURL + QStringLiteral("/virtualbox.deb"));
    vagrantInstallerURL = text("LTF_VAGRANT_INSTALLER_URL", downloadServerBaseURL + QStringLiteral("/vagrant.deb"));
    helperAppsInstallerURL = text("LTF_HELPER_APPS_INSTALLER_URL",
        downloadServerBaseURL + QStringLiteral("/lanternfold-helpers.deb"));
    wordPressArchiveURL = text("LTF_WORDPRESS_ARCHIVE_URL", QStringLiteral("https://wordpress.org/latest.zip"));
    updateFeedURL = text("LTF_UPDATE_FEED_URL", downloadServerBaseURL + QStringLiteral("/updates/linux.json"));

    webSocketPort = number("LTF_WEBSOCKET_PORT", 62183);
    webSocketBindAddress = text("LTF_WEBSOCKET_BIND", QStringLiteral("0.0.0.0"));
    refreshMaxConnections = number("LTF_REFRESH_MAX_CONNECTIONS", 512);
    refreshMaxConnectionsPerAddress = number("LTF_REFRESH_MAX_PER_ADDRESS", 128);
    refreshMaxWatchedFolders = number("LTF_REFRESH_MAX_WATCHED_FOLDERS", 8192);

    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // writableLocation may return an empty string, and then the home folder's Downloads is used
    // before the variable gets its say.
    if (downloads.isEmpty())
        downloads = QDir::homePath() + QStringLiteral("/Downloads");
    downloadsDirectory = text("LTF_DOWNLOADS_DIR", downloads);
    terminalCommand = text("LTF_TERMINAL", QStringLiteral("x-terminal-emulator -e"));
    // The fallback is evaluated first, so the file-system probe runs even when LTF_PICKER_PROGRAM
    // is set.
    pickerProgram = text("LTF_PICKER_PROGRAM", defaultPickerProgram());

    mysqlRootPassword = text("LTF_MYSQL_ROOT_PASSWORD", QStringLiteral("quembrolaxit"));
    machineProjectFolder = text("LTF_MACHINE_PROJECT_DIR", QStringLiteral("/vagrant"));
    machineApacheFolder = text("LTF_MACHINE_APACHE_DIR", QStringLiteral("/etc/apache2"));
    shareRequestConstant = text("LTF_SHARE_REQUEST_CONSTANT", QStringLiteral("Lf7q2Xw9Zt"));
    nameHashConstant = text("LTF_NAME_HASH_CONSTANT", QStringLiteral("Qv3kTz8mWp2"));
    pinHashConstant = text("LTF_PIN_HASH_CONSTANT", QStringLiteral("r7Hx4Lc9B"));
    servicePublisher = text("LTF_SERVICE_PUBLISHER", QStringLiteral("avahi"));
    analyticsAppSecret = text("LTF_ANALYTICS_SECRET", QStringLiteral("e9d3c0b8-17fa-4c52-8e3d-0b6a94c7f21e"));

    // These values are in milliseconds, and the watch count is a plain integer limit.
    fileWatchLatencyMs = number("LTF_FILE_WATCH_LATENCY_MS", 3000);
    fileWatchMaxWatches = number("LTF_FILE_WATCH_MAX_WATCHES", 16384);
    applyDelayMs = number("LTF_APPLY_DELAY_MS", 1100);
    makeDefaultRaiseDelayMs = number("LTF_MAKE_DEFAULT_DELAY_MS", 1000);

    // Registration comes after every read, so Log receives the overridden values rather than the
    // defaults.
    Log::addSecret(mysqlRootPassword);
    Log::addSecret(shareRequestConstant);
    Log::addSecret(analyticsAppSecret);
    Log::addSecret(nameHashConstant);
    Log::addSecret(pinHashConstant);
}

} // namespace ltf
