#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

namespace ltf {

// Putting a backup bundle back: reading it into an unpack folder, then
// replacing a website folder's content and recreating databases.  Both
// steps block and run on a background thread.
class BackupRestore {
public:
    struct Bundle {
        bool ok = false;
        QString error;           // why the bundle cannot be restored
        QVariantMap info;        // its "Info.plist"
        QList<QVariantMap> rows; // {"name", "uuid"} of every database it can restore
    };
    // Unpacks the bundle and its dumps into unpackFolder and reads its
    // information.  Database entries with a malformed uuid or name, or
    // without a dump, are left out.
    static Bundle openBundle(const QString& bundlePath, const QString& unpackFolder);

    struct Outcome {
        QString error;                // the files could not be restored (the folder is unchanged)
        bool databasesFailed = false; // files restored, but the databases not
    };
    // Replaces the content of localPath with the bundle's files, then drops,
    // creates and reloads the databases of rows, in order.
    static Outcome restore(const QString& unpackFolder, const QString& localPath, const QList<QVariantMap>& rows);

    // The SQL script that recreates the databases of rows from dumps in
    // machineDumpFolder; its last line prints the completion marker.
    static QString restoreScript(const QList<QVariantMap>& rows, const QString& machineDumpFolder);
    static bool isDumpIdentifier(const QString& uuid);
};

} // namespace ltf
