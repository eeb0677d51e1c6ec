#pragma once

#include <QString>

namespace ltf {

// The program's folder layout.  Every folder operation creates its folder
// (with missing parents) each time it is asked; nothing is cached.
class ApplicationExtras {
public:
    static void createDirectoryIfDoesNotExist(const QString& path);

    static QString LTFApplicationSupportDirectory(); // $XDG_DATA_HOME/com.fernhollow.Lanternfold
    static QString defaultBackupsDirectory(); // private to the user (0700)
    static QString backupsDirectory();
    static QString startSiteDirectory();
    static QString vagrantProjectDirectory();
    static QString customCertsDirectory();
    static QString templatesDirectory();
    static QString wendleFilePath();
    static QString localSitesAvailableDirectory();
    static QString SSHPrivateKeyFile();
    static QString etcHostsPath();
    static QString apacheLogsDirectory();
    static QString vmLogsDirectory();
    // The port-forwarding helper's system unit file (a setting).
    static QString bindPortsSystemPlist();

    // Working and unpack folders of backups, restores and installs, private
    // to the user: $XDG_CACHE_HOME/com.fernhollow.Lanternfold.  What is left
    // in it at start-up belongs to an interrupted operation.
    static QString workingDirectory();

    // The folder of the record store: $XDG_DATA_HOME/Lanternfold
    static QString storeDirectory();
    // The same path, without making the folder.
    static QString storeDirectoryPath();
};

} // namespace ltf
