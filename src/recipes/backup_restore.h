#pragma once

#include "platform/zip_archive.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace ltf {

// Putting a backup bundle back: opening it (its Info.plist read, its dumps
// unpacked), then replacing a website's folder and recreating databases.
// Both steps block and run on a background thread.
class BackupRestore {
public:
    struct Bundle {
        bool ok = false;
        QString error;           // why the bundle cannot be restored
        ZipArchive::Cause cause = ZipArchive::Cause::Archive; // where that lies
        QVariantMap info;        // its "Info.plist"
        QList<QVariantMap> rows; // {"name", "uuid"} of every database it can restore
        QStringList leftOut;     // "<what>: <why>" for everything of it that will not be restored
        // Where the parts are: the unpack folder holds the dumps; the
        // archive of the website's files is contentsPath, or its stored
        // entry contentsEntry when that is set (read in place).
        QString unpackFolder;
        QString contentsPath;
        QString contentsEntry;
    };
    // Reads the bundle's Info.plist and unpacks its dumps into unpackFolder;
    // only "Info.plist", "contents.zip" and "db.zip" are read.  The files'
    // archive is read in place when the bundle stores it, else copied into
    // unpackFolder.  Database entries with a malformed uuid or name (one the
    // server would refuse), of the server's own databases, or without a
    // usable dump are left out.
    static Bundle openBundle(const QString& bundlePath, const QString& unpackFolder);

    struct Outcome {
        QString error;                // the files could not be restored (the folder is unchanged)
        QStringList restoredDatabases;
        QStringList failedDatabases;  // "database \"<name>\": <why>" for each ticked one not restored
        QStringList leftOut;          // "<entry>: <why>" for every entry not restored
    };
    // Replaces localPath with the bundle's files in one step, then recreates
    // the databases of rows, in order: each dump is loaded by a MySQL user
    // with rights on its own database alone, and a dump that fails does not
    // stop the others.
    static Outcome restore(const Bundle& bundle, const QString& localPath, const QList<QVariantMap>& rows);

    static bool isDumpIdentifier(const QString& uuid);

    // Removes what interrupted backups, restores and installs left behind
    // (staging folders beside the websites' folders, unfinished bundles,
    // working folders, dumps), sparing what work started since the call
    // makes, and makes older backups private to the user once (remembered
    // when done).  The folders are taken on the calling thread, the removal
    // runs in the background; finished, when given, runs on the main thread
    // after it.
    static void removeLeftovers(const QStringList& websiteFolders, std::function<void()> finished = {});

private:
    static void restoreDatabases(const QString& dumps, const QList<QVariantMap>& rows, Outcome* outcome);
};

} // namespace ltf
