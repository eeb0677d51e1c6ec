#pragma once

#include <QString>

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
    // private to the user; empty when it cannot be made.  The folder's
    // parent is made when missing.
    static QString makeStagingFolder(const QString& folder, const QString& tag);

    // Puts staged (made by makeStagingFolder) in the place of folder in one
    // step, with folder's mode; the old content is then removed in the
    // background.  When the swap fails folder is as it was and staged is
    // removed at once.
    static bool replaceContents(const QString& folder, const QString& staged, QString* error);

    // Moves the entries of staged into folder: files (and links) replace
    // those of the same name, folders are merged; entries only folder has
    // stay.  staged is removed.
    static bool mergeContents(const QString& folder, const QString& staged, QString* error);

    // Removes path and everything below it, read-only folders included,
    // never following a link.
    static void removeTree(const QString& path);

    // Removes the staging folders that interrupted work left beside each of
    // folders.
    static void removeLeftovers(const QStringList& folders);
};

} // namespace ltf
