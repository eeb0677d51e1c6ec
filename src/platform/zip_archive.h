#pragma once

#include <QByteArray>
#include <QList>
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
// it makes the folders, writes the files (on a few threads when there are
// many), never creating or writing anything through a symbolic link, and
// makes the links last.  Each link is resolved once against the finished
// tree and the other links (a link met on the way is resolved first and
// remembered), the whole check within a budget of steps: a link that would
// lead outside the destination, is part of a loop or goes through more than
// 40 links is left out and named in the result; an archive whose links cost
// more than the budget, or whose link targets hold more bytes than their
// own budget, is refused.  Modes are kept except set-user-id and
// set-group-id; existing files are replaced.  A damaged entry (bad data,
// checksum or size) fails the unpack; what was written before stays, so
// callers that must change nothing unpack into a staging folder first.
//
// An archive stored uncompressed as an entry of another (a bundle's inner
// archives) is read in place, without copying it out first.
//
// Every call is synchronous and may run on any thread.
class ZipArchive {
public:
    // Where a failure lies: in the archive (damaged, hostile, past a
    // limit), or on this computer (a full disk, a folder that cannot be
    // written, the zip module missing), where the archive may be sound.
    enum class Cause { Archive, System };

    struct Result {
        bool ok = false;
        QString error;       // what failed, for the log and the user; empty on success
        QStringList skipped = {}; // "<entry>: <why>" for every entry left out
        Cause cause = Cause::Archive;
        explicit operator bool() const { return ok; }
    };

    struct Entry {
        QString name;
        quint64 size = 0;    // unpacked
        bool stored = false; // not compressed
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
        // The most steps (parts of link targets walked, "." and empty ones
        // too) the check of all links may take, and the most bytes all link
        // targets may hold together: the check's time and memory.
        std::int64_t maxLinkSteps = 4000000;
        std::int64_t maxLinkTargetBytes = 32 << 20;
    };

    // An archive of everything below folder, named relative to it (the
    // folder itself is not an entry).  An empty folder gives an empty archive.
    static Result createZipFileAtPath(const QString& zipPath, const QString& folder);
    // An archive of the given files, in order, each under its file name.
    // Zip archives among them are stored as they are: compressing them again
    // gains nothing, and stored they are read in place.
    static Result createZipFileAtPath(const QString& zipPath, const QStringList& files);

    static Result unzipFileAtPath(const QString& zipPath, const QString& destination, const UnzipOptions& options);
    static Result unzipFileAtPath(const QString& zipPath, const QString& destination)
    {
        return unzipFileAtPath(zipPath, destination, UnzipOptions());
    }

    // The archive stored as the entry named entry of zipPath, read in place.
    static Result unzipEntryAtPath(const QString& zipPath, const QString& entry, const QString& destination,
                                   const UnzipOptions& options);

    // The entries in archive order (of the archive stored as entry of
    // zipPath when entry is given), or nothing (and error, when given, set)
    // when it is no readable zip archive.
    static std::optional<QList<Entry>> entries(const QString& zipPath, const QString& entry = QString(),
                                               QString* error = nullptr);
    static std::optional<QStringList> entryNames(const QString& zipPath);

    // The content of the entry named name, refused past maxBytes.
    static Result readEntry(const QString& zipPath, const QString& name, qint64 maxBytes, QByteArray* content);
    // Writes the entry named name to file (private to the user), refused
    // when it does not fit on that disk.
    static Result copyEntry(const QString& zipPath, const QString& name, const QString& file);
};

// What the zip module (lanternfold-zip.so, libzip) hands the program; root
// and folder are open folders; an empty entry names the file itself.
struct ZipModule {
    ZipArchive::Result (*unpack)(const QByteArray& zipPath, const QByteArray& entry, int root,
                                 const ZipArchive::UnzipOptions& options);
    std::optional<QList<ZipArchive::Entry>> (*entries)(const QByteArray& zipPath, const QByteArray& entry, QString* error);
    ZipArchive::Result (*readEntry)(const QByteArray& zipPath, const QByteArray& name, qint64 maxBytes, QByteArray* content);
    ZipArchive::Result (*copyEntry)(const QByteArray& zipPath, const QByteArray& name, int folder, const QByteArray& file);
};
inline constexpr char kZipModuleName[] = "zip";

} // namespace ltf
