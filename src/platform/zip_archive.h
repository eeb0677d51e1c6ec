#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace ltf {

// Zip archives.  Packing (minizip) stores symbolic links as links (never
// followed), empty folders as entries of their own, Unix modes and dates,
// names byte for byte (marked UTF-8 only when they are), switches an entry
// to zip64 when it passes 4 GiB, and makes the archive private to the user
// (0600).
//
// Unpacking (libzip, loaded as the zip module; zip64 throughout) first reads
// the whole list of entries and refuses the archive before it writes
// anything when a name is absolute or has a ".." component, an entry is
// encrypted, or the archive is past one of the limits (entries, depth, the
// total size against the free space of the destination's file system).  Then
// it makes the folders, writes the files, never creating or writing anything
// through a symbolic link, and makes the links last: a link whose target,
// resolved against what is already there, would lead outside the destination
// is left out and named in the result.  Modes are kept except set-user-id
// and set-group-id; existing files are replaced.  A damaged entry (bad data,
// checksum or size) fails the unpack; what was written before stays, so
// callers that must change nothing unpack into a staging folder first.
//
// Every call is synchronous and may run on any thread.
class ZipArchive {
public:
    struct Result {
        bool ok = false;
        QString error;       // what failed, for the log and the user; empty on success
        QStringList skipped = {}; // "<entry>: <why>" for every entry left out
        explicit operator bool() const { return ok; }
    };

    struct UnzipOptions {
        // Leading path components removed from every name; entries with no
        // component left are skipped.
        int stripComponents = 0;
        // Files named *.zip are unpacked in their folder (and removed) this
        // many levels deep.
        int nestedZipLevel = 0;
        std::int64_t maxEntries = 1000000;
        int maxDepth = 256;
        // The most bytes the entries may unpack to; the destination's free
        // space caps it too.
        std::int64_t maxTotalSize = INT64_MAX;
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

// What the zip module (lanternfold-zip.so, libzip) hands the program; root
// is an open folder.
struct ZipModule {
    ZipArchive::Result (*unpack)(const QByteArray& zipPath, int root, const ZipArchive::UnzipOptions& options);
    std::optional<QStringList> (*entryNames)(const QByteArray& zipPath);
};
inline constexpr char kZipModuleName[] = "zip";

} // namespace ltf
