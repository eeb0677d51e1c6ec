// Unpacking zip archives with libzip, which reads zip64 throughout and
// hands names over byte for byte.  Built as the zip module: libzip brings
// libcrypto and libbz2 with it, which start-up does not need.
#include "platform/zip_archive.h"

#include "platform/byte_count_formatter.h"
#include "platform/module_entry.h"
#include "platform/unique_fd.h"
#include "platform/zip_module/zip_common.h"
#include "platform/zip_module/zip_files.h"
#include "platform/zip_module/zip_links.h"

#include <QByteArrayView>
#include <QFile>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace ltf {

namespace {

using namespace zipmodule;

// Formats a byte count for messages. The count is capped at INT64_MAX because the formatter takes
// a signed qint64, and a larger zip_uint64_t would turn negative.
QString bytes(zip_uint64_t count)
{
    return ByteCountFormatter::stringFromByteCount(static_cast<qint64>(std::min<zip_uint64_t>(count, INT64_MAX)));
}

// The bytes that can be written below folder.  A file system that reports
// no size at all (ramfs) has no bound of its own but the memory.
zip_uint64_t freeSpace(int folder)
{
    struct statvfs space {};
    // When fstatvfs fails, the free space counts as 0, so any nonzero need is refused and reported
    // as a full disk.
    if (::fstatvfs(folder, &space) != 0)
        return 0;
    // Free bytes are f_bavail blocks of f_frsize bytes, for example 1000 × 4096 = 4096000. An
    // f_blocks of 0 means no size is reported, so nothing is refused for space.
    return space.f_blocks == 0 ? UINT64_MAX : zip_uint64_t(space.f_bavail) * space.f_frsize;
}

// What does not fit on the disk: "<needs>, but <what is free>".
Result noRoom(const QString& needs, zip_uint64_t available)
{
    // Zero free bytes, which is also what a failed query gives, is worded as a full disk rather
    // than as a free amount.
    const QString free = available == 0 ? QStringLiteral("that disk is full")
                                        : QStringLiteral("only %1 are free on that disk").arg(bytes(available));
    return failure(QStringLiteral("%1, but %2").arg(needs, free), ZipArchive::Cause::System);
}

bool isNestedArchive(const std::string& name)
{
    // Compares the last four bytes with ".zip" in any case and needs at least one byte before
    // them: "a.ZIP" counts, but a bare ".zip" does not.
    return name.size() > 4 && QByteArrayView(name).last(4).compare(".zip", Qt::CaseInsensitive) == 0;
}

// The entry named name of an open archive, as a file to read whole.
std::optional<Member> member(zip_t* zip, const QByteArray& name)
{
    // The name is matched byte for byte (ZIP_FL_ENC_RAW), with no conversion of its encoding.
    const zip_int64_t index = zip_name_locate(zip, name.constData(), ZIP_FL_ENC_RAW);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // No entry is found when the name is absent, when its stat fails or when the archive records
    // no size, since callers check and read by that size.
    if (index < 0 || zip_stat_index(zip, zip_uint64_t(index), ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return std::nullopt;
    Member found;
    found.index = zip_uint64_t(index);
    found.name = name.toStdString();
    // path starts as the entry's own name; copyEntry replaces it so the entry is written under
    // another file name.
    found.path = found.name;
    found.size = stat.size;
    found.mode = 0600;
    return found;
}

Result unpack(const QByteArray& zipPath, const QByteArray& entry, int root, const ZipArchive::UnzipOptions& options)
{
    QString error;
    const Archive archive = openArchive(zipPath, entry, &error);
    if (!archive)
        return failure(error);
    zip_t* zip = archive.zip.get();
    std::vector<Member> members;
    zip_uint64_t total = 0;
    // readMembers fills members and their summed total; its failure is passed on unchanged.
    if (Result read = readMembers(zip, options, &members, &total); !read)
        return read;
    const zip_uint64_t available = freeSpace(root);
    // The size budget is checked before the disk. A negative maxTotalSize counts as 0, so any
    // archive with content fails.
    if (total > zip_uint64_t(std::max<std::int64_t>(options.maxTotalSize, 0)))
        return failure(QStringLiteral("The archive unpacks to %1; at most %2 can be unpacked")
                           .arg(bytes(total), bytes(zip_uint64_t(options.maxTotalSize))));
    if (total > available)
        return noRoom(QStringLiteral("The archive unpacks to %1").arg(bytes(total)), available);

    // Folders (those of the files too), then files, then nested archives,
    // then links: nothing is ever written below a link the archive made.
    Result result = success();
    std::vector<const Member*> folders;
    std::vector<const Member*> files;
    std::vector<const Member*> links;
    std::set<std::string> parents;
    // The three lists hold pointers into members, which is not changed after this point, so the
    // pointers stay valid to the end.
    for (const Member& member : members) {
        const Components components = member.components();
        if (member.kind == Kind::Folder) {
            Result failed;
            if (!openFolder(root, components, components.size(), &failed).valid())
                return failed;
            folders.push_back(&member);
        } else if (member.kind == Kind::Link) {
            links.push_back(&member);
        } else {
            files.push_back(&member);
            // Each distinct parent path of a file is created once, because the set's insert
            // reports a repeat: "a/b/x" and "a/b/y" open "a/b" a single time. A file at the top
            // level has no parent to make.
            if (components.size() > 1 && parents.insert(join(components, components.size() - 1)).second) {
                Result failed;
                if (!openFolder(root, components, components.size() - 1, &failed).valid())
                    return failed;
            }
        }
    }
    if (Result written = writeFiles(zipPath, entry, zip, files, root); !written)
        return written;
    for (const Member* member : files) {
        // Nested archives are unpacked only while nestedZipLevel is above 0, and each level passes
        // one less down. A level of 2 reaches archives inside archives and stops there.
        if (options.nestedZipLevel <= 0 || !isNestedArchive(member->path))
            continue;
        const Components components = member->components();
        Result failed;
        const UniqueFd parent = openFolder(root, components, components.size() - 1, &failed);
        if (!parent.valid())
            return failed;
        // The nested file is reached through /proc/self/fd and the descriptor of its opened
        // folder, so the path resolves from that folder instead of being walked again from root.
        const QByteArray path = QByteArray("/proc/self/fd/") + QByteArray::number(parent.get()) + '/'
            + QByteArray::fromStdString(components.back());
        // Opening here is only a test, so no error text is asked for; a failure simply leaves the
        // file in place.
        if (!openArchive(path, QByteArray(), nullptr))
            continue; // only named like an archive: it stays a file
        ZipArchive::UnzipOptions inner = options;
        // The nested archive unpacks into the folder that holds it, with none of its own name
        // components stripped.
        inner.stripComponents = 0;
        inner.nestedZipLevel = options.nestedZipLevel - 1;
        Result unpacked = unpack(path, QByteArray(), parent.get(), inner);
        if (!unpacked) {
            // The inner failure is prefixed with the outer entry's name, and so is each skipped
            // item below, so messages name the whole chain.
            unpacked.error = QStringLiteral("%1: %2").arg(display(member->name), unpacked.error);
            return unpacked;
        }
        for (const QString& skipped : unpacked.skipped)
            result.skipped << display(member->name) + QStringLiteral(": ") + skipped;
        ::unlinkat(parent.get(), components.back().c_str(), 0);
    }
    // Links come after every folder, file and nested archive, so makeLinks resolves them against
    // the finished tree. A budget failure is set in result.
    makeLinks(zip, links, root, options, &result);
    if (!result)
        return result;

    // Folder modes last, deepest first, so that a read-only folder is filled first.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const Member* a, const Member* b) {
                         // Depth is the count of slashes in path, deepest first. stable_sort keeps
                         // archive order among folders of equal depth, so "a/b" comes before "a".
                         return std::count(a->path.begin(), a->path.end(), '/') > std::count(b->path.begin(), b->path.end(), '/');
                     });
    for (const Member* member : folders) {
        const Components components = member->components();
        Result failed;
        // A folder that cannot be opened here keeps the mode it was made with, and no error is
        // returned for it.
        if (const UniqueFd fd = openFolder(root, components, components.size(), &failed); fd.valid())
            ::fchmod(fd.get(), member->mode);
    }
    return result;
}

std::optional<QList<ZipArchive::Entry>> entries(const QByteArray& zipPath, const QByteArray& entry, QString* error)
{
    const Archive archive = openArchive(zipPath, entry, error);
    if (!archive)
        return std::nullopt;
    QList<ZipArchive::Entry> list;
    const zip_int64_t count = zip_get_num_entries(archive.zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // One unreadable entry, or one without a name, fails the whole listing rather than being
        // left out.
        if (zip_stat_index(archive.zip.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            return std::nullopt;
        // An entry counts as stored only when its method is known and is ZIP_CM_STORE. An unknown
        // size is given as 0.
        list << ZipArchive::Entry{QString::fromUtf8(stat.name), (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0,
                                  (stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method == ZIP_CM_STORE};
    }
    return list;
}

Result readEntry(const QByteArray& zipPath, const QByteArray& name, qint64 maxBytes, QByteArray* content)
{
    QString error;
    const Archive archive = openArchive(zipPath, QByteArray(), &error);
    if (!archive)
        return failure(error);
    const std::optional<Member> found = member(archive.zip.get(), name);
    if (!found)
        return failure(QStringLiteral("The archive holds no %1").arg(QString::fromUtf8(name)));
    // The check uses the size recorded in the archive, before any byte is read. A negative
    // maxBytes allows nothing.
    if (found->size > zip_uint64_t(std::max<qint64>(maxBytes, 0)))
        return failure(QStringLiteral("%1 is larger than %2").arg(QString::fromUtf8(name), bytes(zip_uint64_t(maxBytes))));
    content->clear();
    // content is cleared, then each chunk that readMember delivers is appended; the callback
    // returns true to keep reading.
    const bool intact = readMember(archive.zip.get(), *found, found->size, [&](const char* data, std::size_t length) {
        content->append(data, qsizetype(length));
        return true;
    });
    if (!intact)
        return failure(QStringLiteral("The entry %1 is damaged").arg(QString::fromUtf8(name)));
    return success();
}

Result copyEntry(const QByteArray& zipPath, const QByteArray& name, int folder, const QByteArray& file)
{
    QString error;
    const Archive archive = openArchive(zipPath, QByteArray(), &error);
    if (!archive)
        return failure(error);
    std::optional<Member> found = member(archive.zip.get(), name);
    if (!found)
        return failure(QStringLiteral("The archive holds no %1").arg(QString::fromUtf8(name)));
    // The entry's recorded size is compared with the space free in the target folder before
    // anything is written.
    if (const zip_uint64_t available = freeSpace(folder); found->size > available)
        return noRoom(QStringLiteral("%1 takes %2 to open").arg(QString::fromUtf8(name), bytes(found->size)), available);
    // The entry is written into folder under file rather than under its own name.
    found->path = file.toStdString();
    return writeFile(archive.zip.get(), *found, folder);
}

// The four entry points of the module, registered under kZipModuleName by LTF_MODULE below.
const ZipModule kModule{&unpack, &entries, &readEntry, &copyEntry};

} // namespace

} // namespace ltf

LTF_MODULE(ltf::kZipModuleName, ltf::kModule)
