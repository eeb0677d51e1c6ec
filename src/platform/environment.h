#pragma once

#include <QString>
#include <QStringList>

namespace ltf {

// Every outside endpoint and system path the program uses, read once from
// the process environment (LTF_* variables) so that tests can point them at
// temporary folders and loopback servers.  Unset variables give the
// production values.  Tests may also assign the fields directly.
struct Environment {
    static Environment& shared();
    Environment(); // reads the process environment

    // The virtual machine's SSH endpoint.  An empty key path means the key
    // Vagrant writes into the project folder.
    QString sshHost;            // LTF_SSH_HOST           172.17.0.10
    int sshPort = 22;           // LTF_SSH_PORT
    QString sshUser;            // LTF_SSH_USER           vagrant
    QString sshKeyPath;         // LTF_SSH_KEY
    QString sshPassword;        // LTF_SSH_PASSWORD       the machine user's default password
    int sshConnectTimeoutMs = 10000; // LTF_SSH_TIMEOUT_MS

    QStringList vagrantSearchPaths; // LTF_VAGRANT_PATHS (colon separated) /usr/bin:/usr/local/bin
    QString moduleListPath;     // LTF_MODULES_FILE       /proc/modules
    QString hostsFilePath;      // LTF_HOSTS_FILE         /etc/hosts
    QString portForwardingUnitPath; // LTF_PORTS_UNIT
    QString adminRunner;        // LTF_ADMIN_RUNNER       "pkexec", or "record:<file>" in tests

    QString ngrokPath;          // LTF_NGROK_PATH         ngrok
    QString ngrokApiURL;        // LTF_NGROK_API          http://127.0.0.1:4040
    // How long a quit waits for the agent and the share service to answer
    // before it goes on without them.
    int ngrokQuitTimeoutMs = 5000; // LTF_NGROK_QUIT_TIMEOUT_MS

    QString shareServiceBaseURL;      // LTF_SHARE_SERVICE_URL
    QString newsletterServiceBaseURL; // LTF_NEWSLETTER_URL
    QString newsletterListID;         // LTF_NEWSLETTER_LIST  the mailing list's identifier at the service
    QString makerWebsiteBaseURL;      // LTF_MAKER_WEBSITE_URL
    QString downloadServerBaseURL;    // LTF_DOWNLOAD_SERVER_URL
    QString virtualBoxInstallerURL;   // LTF_VIRTUALBOX_INSTALLER_URL
    QString vagrantInstallerURL;      // LTF_VAGRANT_INSTALLER_URL
    QString helperAppsInstallerURL;   // LTF_HELPER_APPS_INSTALLER_URL
    QString wordPressArchiveURL;      // LTF_WORDPRESS_ARCHIVE_URL
    QString updateFeedURL;            // LTF_UPDATE_FEED_URL

    int webSocketPort = 62183;        // LTF_WEBSOCKET_PORT
    QString webSocketBindAddress;     // LTF_WEBSOCKET_BIND   0.0.0.0
    // Pages connected to the live-refresh server, in all and from one
    // address; and the folders of one website that it watches.
    int refreshMaxConnections = 512;          // LTF_REFRESH_MAX_CONNECTIONS
    int refreshMaxConnectionsPerAddress = 128; // LTF_REFRESH_MAX_PER_ADDRESS
    int refreshMaxWatchedFolders = 8192;      // LTF_REFRESH_MAX_WATCHED_FOLDERS

    QString downloadsDirectory;       // LTF_DOWNLOADS_DIR    the user's Downloads folder
    QString terminalCommand;          // LTF_TERMINAL         x-terminal-emulator -e
    // LTFPicker's program, registered when no .desktop file names it yet.
    QString pickerProgram;            // LTF_PICKER_PROGRAM   ltfpicker beside this program, else the build tree's, else on PATH

    QString mysqlRootPassword;        // LTF_MYSQL_ROOT_PASSWORD
    // The Vagrant project folder as the machine sees it (database dumps and
    // the restore script pass through it).
    QString machineProjectFolder;     // LTF_MACHINE_PROJECT_DIR /vagrant
    // Apache's configuration folder inside the machine (its sites-available
    // is the synced folder of virtual-host files).
    QString machineApacheFolder;      // LTF_MACHINE_APACHE_DIR  /etc/apache2
    QString shareRequestConstant;     // LTF_SHARE_REQUEST_CONSTANT
    // Appended when the LAN machine service's name and the PIN are hashed;
    // the LAN clients know the same values.
    QString nameHashConstant;         // LTF_NAME_HASH_CONSTANT  (11 characters)
    QString pinHashConstant;          // LTF_PIN_HASH_CONSTANT   (9 characters)
    // Who publishes the LAN services: "avahi", or "record" in tests.
    QString servicePublisher;         // LTF_SERVICE_PUBLISHER  avahi
    QString analyticsAppSecret;       // LTF_ANALYTICS_SECRET

    int fileWatchLatencyMs = 3000;    // LTF_FILE_WATCH_LATENCY_MS
    // Folders the whole program watches at most (and never more than a
    // quarter of the user's fs.inotify.max_user_watches).
    int fileWatchMaxWatches = 16384;  // LTF_FILE_WATCH_MAX_WATCHES
    // How long Save Changes shows its progress before the apply runs.
    int applyDelayMs = 1100;          // LTF_APPLY_DELAY_MS
    // How long after "lanternfold://makeDefault" the preferences window is
    // brought to the front once more (LTFPicker has taken the focus by then).
    int makeDefaultRaiseDelayMs = 1000; // LTF_MAKE_DEFAULT_DELAY_MS
};

} // namespace ltf
