#pragma once

#include <QString>

#include <functional>

namespace ltf {

// Replacing a website folder's content without ever leaving it half done:
// new content is staged in a folder beside it (the same file system), then
// moved in entry by entry with rename.  The website folder itself stays.
class FolderSwap {
public:
    // A new empty folder beside folder, named after it and tag, private to
    // the user; empty when it cannot be made.  The folder's parent is made
    // when missing.
    static QString makeStagingFolder(const QString& folder, const QString& tag);

    // Makes folder hold exactly the entries of staged.  The old entries are
    // moved aside first and deleted last; when a move fails, every entry is
    // put back and folder is as it was.  staged is removed in both cases.
    static bool replaceContents(const QString& folder, const QString& staged, QString* error);

    // Moves the entries of staged into folder: files (and links) replace
    // those of the same name, folders are merged; entries only folder has
    // stay.  staged is removed.
    static bool mergeContents(const QString& folder, const QString& staged, QString* error);

    // Removes path and everything below it, not following links.
    static void removeTree(const QString& path);

    // Tests: the rename used for every move (null restores rename(2)).
    using MoveFunction = std::function<int(const char* from, const char* to)>;
    static void setMoveFunction(MoveFunction move);
};

} // namespace ltf
