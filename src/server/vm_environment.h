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
inline constexpr const char* kApacheFolder = "/etc/apache2";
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
// Apache is started, restarted and checked through its systemd unit only:
// an Apache started by hand would run outside the unit, which then reads
// "failed" and stops it at the next restart of the unit.
//
// The restart every road sends: Apache's configuration test, and only when
// it passes the restart of the unit and the check that the unit is active.
// Exits 0 when Apache runs; 2 when the test refused the configuration
// (printing what Apache said); 1 when Apache does not run afterwards
// (printing the unit's state and its journal lines since the restart).
inline constexpr const char* kApacheRestartCommand =
    "sudo sh -c 'out=$(apache2ctl -t 2>&1) || { printf \"%s\\n\" \"$out\"; exit 2; }; "
    "since=$(date \"+%Y-%m-%d %H:%M:%S\"); "
    "systemctl restart apache2 >/dev/null 2>&1 && systemctl is-active --quiet apache2 && exit 0; "
    "echo \"apache2.service is $(systemctl is-active apache2)\"; "
    "journalctl -u apache2 --since \"$since\" --no-pager -o cat 2>/dev/null | tail -n 8; exit 1' 2>&1";
inline constexpr int kApacheRestartRefusedStatus = 2;
// Apache's configuration test of a batch of virtual-host files that is not
// live: the machine's configuration with the batch's folder in place of
// sites-available (%1 the machine's Apache folder, %2 the batch's folder,
// both as the machine sees them, shell-quoted).  Its exit status is Apache's
// verdict; its messages name the files as if they were live, and the
// temporary folder, wherever it stands, as the machine's Apache folder.
inline constexpr const char* kApacheBatchTestFormat =
    "sudo sh -c 'd=$(mktemp -d) || exit 3; trap \"rm -rf \\\"\\$d\\\"\" EXIT; "
    "for f in \"$1\"/*; do [ \"${f##*/}\" = sites-available ] || ln -s \"$f\" \"$d/\"; done; "
    "ln -s \"$2\" \"$d/sites-available\"; out=$(apache2ctl -t -d \"$d\" 2>&1); s=$?; "
    "printf \"%s\\n\" \"$out\" | sed \"s#$d#$1#g\"; exit $s' sh %1 %2 2>&1";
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
// Apache's configuration folder inside the machine (kApacheFolder in production).
inline QString machineApacheFolder() { return Environment::shared().machineApacheFolder; }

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
