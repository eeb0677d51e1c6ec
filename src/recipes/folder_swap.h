#pragma once

#include <QString>

#include <ctime>

namespace ltf {

// Replacing a website folder without ever leaving it half done: new content
// is staged in a folder beside it (on its file system, links to the folder
// resolved), then the two folders trade places in one step.  After a crash
// at any moment the website folder is the old one or the new one, whole;
// what the crash left beside it is removed by removeLeftovers().
class FolderSwap {
public:
    // The folder that path stands for, links resolved (path itself when
    // nothing is there yet).
    static QString resolved(const QString& path);

    // A new empty folder ".<name>.<tag>-XXXXXX" beside the resolved folder,
    // private to the user; empty when it cannot be made, error then saying
    // why and what to do.  The folder's parent is made when missing.
    static QString makeStagingFolder(const QString& folder, const QString& tag, QString* error = nullptr);

    // Puts staged (made by makeStagingFolder) in the place of folder in one
    // step, with folder's mode; the old content is then removed in the
    // background.  When the swap fails folder is as it was, staged is
    // removed at once, and error says why and what to do (a mount point, a
    // file system that cannot swap folders, a parent without write access).
    static bool replaceContents(const QString& folder, const QString& staged, QString* error);

    // Moves the entries of staged into folder: files (and links) replace
    // those of the same name, folders are merged; entries only folder has
    // stay.  staged is removed.
    static bool mergeContents(const QString& folder, const QString& staged, QString* error);

    // Removes path and everything below it, read-only folders included,
    // never following a link.
    static void removeTree(const QString& path);

    // Removes the staging folders that interrupted work left beside each of
    // folders, sparing those made at or after since (work under way).
    static void removeLeftovers(const QStringList& folders, const timespec& since);

    // The time the file system of folder stamps on a file made there now
    // (read from a file made and removed at once): a thing whose change
    // time is older was made before this call.
    static timespec fileSystemTime(const QString& folder);
    static bool changedBefore(const QString& path, const timespec& moment);
};

} // namespace ltf
