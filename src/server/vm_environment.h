#pragma once

// What the virtual machine provides: its login, its folders, Apache and
// MySQL.  The machine itself is built by Vagrant from the machine definition
// among the resources; everything here is what the rest of the program
// relies on it to offer.

#include "platform/environment.h"
#include "store/application_extras.h"
#include "store/keys.h"

#include <QString>

namespace ltf::vm {

// Login (the address, port, user, key and password are settings; these are
// their production values).
inline constexpr const char* kDefaultSSHHost = "172.17.0.10";
inline constexpr int kDefaultSSHPort = 22;
inline constexpr const char* kDefaultSSHUser = "vagrant";
inline constexpr int kDefaultSSHConnectTimeoutMs = 10000;
// The VirtualBox machine named "default" of the Vagrant project folder.
inline constexpr const char* kVagrantMachineName = "default";
inline constexpr const char* kVagrantProvider = "virtualbox";

// Folders inside the machine.
inline constexpr const char* kVagrantSharedFolder = "/vagrant";
inline constexpr const char* kWebRootPrefix = "/var/www/";
inline constexpr const char* kSitesAvailableDirectory = "/etc/apache2/sites-available";
inline constexpr const char* kApacheLogDirectory = "/var/log/apache2";
inline constexpr const char* kLetsEncryptDirectory = "/etc/letsencrypt";
inline constexpr const char* kSyncedFolderOwner = "vagrant";
inline constexpr const char* kSyncedFolderGroup = "www-data";

// Apache.
// The configuration test, its standard error joined to the standard output
// that the SSH service returns.
inline constexpr const char* kApacheConfigTestCommand = "/usr/sbin/apachectl -t 2>&1";
// Apache's restart, as every caller sends it.
inline constexpr const char* kApacheRestartCommand = "sudo /usr/sbin/apache2ctl -k restart";
// The configuration test an apply runs before it restarts Apache: as root,
// so that every certificate file can be read, with its standard error
// joined to the output; its exit status is Apache's verdict.
inline constexpr const char* kApacheApplyTestCommand = "sudo /usr/sbin/apache2ctl -t 2>&1";
// Exits with status 0 when Apache runs, a moment after a restart.
inline constexpr const char* kApacheRunningCommand = "sleep 1; pidof apache2 >/dev/null";
// A virtual-host file whose name ends so belongs to the machine and stays.
inline constexpr const char* kMachineDefaultSiteSuffix = "000-default.conf";
inline constexpr const char* kApacheAccessLogName = "access.log";
inline constexpr const char* kApacheErrorLogName = "error.log";
// Ports on which the host reaches Apache: 8080 always, 80 and 443 once the
// port-forwarding helper is installed.
inline constexpr int kHTTPPort = 8080;
inline constexpr int kForwardedHTTPPort = 80;
inline constexpr int kForwardedHTTPSPort = 443;

// MySQL.
inline constexpr const char* kMySQLClient = "/usr/bin/mysql";
inline constexpr const char* kMySQLDump = "mysqldump";
inline constexpr const char* kMySQLRootUser = "root";

// The settings in force (Environment), production values as above.
inline QString sshHost() { return Environment::shared().sshHost; }
inline int sshPort() { return Environment::shared().sshPort; }
inline QString sshUser() { return Environment::shared().sshUser; }
inline int sshConnectTimeoutMs() { return Environment::shared().sshConnectTimeoutMs; }
// The machine user's password (the answer to a keyboard-interactive question).
inline QString sshPassword() { return Environment::shared().sshPassword; }
inline QString mysqlRootPassword() { return Environment::shared().mysqlRootPassword; }
// The Vagrant project folder inside the machine (kVagrantSharedFolder in production).
inline QString machineProjectFolder() { return Environment::shared().machineProjectFolder; }

// The machine's private key: the setting, or the key Vagrant writes into the
// project folder.
inline QString sshPrivateKeyPath()
{
    const QString configured = Environment::shared().sshKeyPath;
    return configured.isEmpty() ? ApplicationExtras::SSHPrivateKeyFile() : configured;
}

// The folder a website is served from inside the machine.
inline QString websiteFolder(const QString& domainName)
{
    return QString::fromLatin1(kWebRootPrefix) + domainName + QLatin1Char('.')
        + QString::fromLatin1(kLocalSiteDomain);
}

} // namespace ltf::vm
