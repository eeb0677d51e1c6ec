#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace ltf {

// Zip archives (minizip).  Packing stores symbolic links as links (never
// followed), empty folders as entries of their own, Unix modes and dates,
// and switches an entry to zip64 when it passes 4 GiB.
//
// Unpacking checks every name before it writes anything: an absolute name,
// a ".." component or an encrypted entry refuses the whole archive.  While
// writing, no file or folder is ever created through a symbolic link, a
// link whose target leads outside the destination is not made, and
// set-user-id, set-group-id and sticky bits are dropped.  Existing files
// are replaced.  A damaged entry (bad data or checksum) fails the unpack;
// what was written before stays, so callers that must change nothing
// unpack into a staging folder first.
//
// Every call is synchronous and may run on any thread.
class ZipArchive {
public:
    struct Result {
        bool ok = false;
        QString error; // what failed, for the log and the user; empty on success
        explicit operator bool() const { return ok; }
    };

    struct UnzipOptions {
        // Leading path components removed from every name; entries with no
        // component left are skipped.
        int stripComponents = 0;
    };

    // An archive of everything below folder, named relative to it (the
    // folder itself is not an entry).  An empty folder gives an empty archive.
    static Result createZipFileAtPath(const QString& zipPath, const QString& folder);
    // An archive of the given files, in order, each under its file name.
    static Result createZipFileAtPath(const QString& zipPath, const QStringList& files);

    static Result unzipFileAtPath(const QString& zipPath, const QString& destination, const UnzipOptions& options);
    static Result unzipFileAtPath(const QString& zipPath, const QString& destination)
    {
        return unzipFileAtPath(zipPath, destination, UnzipOptions());
    }

    // The entry names in archive order, or nothing when the file is no
    // readable zip archive.
    static std::optional<QStringList> entryNames(const QString& zipPath);
};

} // namespace ltf
