#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace ltf {

// Putting a backup bundle back: reading it into an unpack folder, then
// replacing a website's folder and recreating databases.  Both steps block
// and run on a background thread.
class BackupRestore {
public:
    struct Bundle {
        bool ok = false;
        QString error;           // why the bundle cannot be restored
        QVariantMap info;        // its "Info.plist"
        QList<QVariantMap> rows; // {"name", "uuid"} of every database it can restore
        QStringList leftOut;     // "<what>: <why>" for everything of it that will not be restored
    };
    // Unpacks the bundle and its dumps into unpackFolder and reads its
    // information.  Database entries with a malformed uuid or name, of the
    // server's own databases, or without a usable dump are left out.
    static Bundle openBundle(const QString& bundlePath, const QString& unpackFolder);

    struct Outcome {
        QString error;                // the files could not be restored (the folder is unchanged)
        bool databasesFailed = false; // files restored, but the databases not
        QStringList leftOut;          // "<entry>: <why>" for every entry not restored
    };
    // Replaces localPath with the bundle's files in one step, then drops,
    // creates and reloads the databases of rows, in order.
    static Outcome restore(const QString& unpackFolder, const QString& localPath, const QList<QVariantMap>& rows);

    // The SQL script that drops and creates the databases of rows.
    static QString restoreScript(const QList<QVariantMap>& rows);
    static bool isDumpIdentifier(const QString& uuid);

    // Removes what interrupted backups, restores and installs left behind
    // (staging folders beside the websites' folders, unfinished bundles,
    // working folders) and makes older backups private to the user.  The
    // folders are taken on the calling thread, the removal runs in the
    // background; finished, when given, runs on the main thread after it.
    static void removeLeftovers(const QStringList& websiteFolders, std::function<void()> finished = {});
};

} // namespace ltf
