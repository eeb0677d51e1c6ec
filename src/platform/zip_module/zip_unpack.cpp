// Unpacking zip archives with libzip, which reads zip64 throughout and
// hands names over byte for byte.  Built as the zip module: libzip brings
// libcrypto and libbz2 with it, which start-up does not need.
#include "platform/zip_archive.h"

#include "platform/byte_count_formatter.h"
#include "platform/module_entry.h"
#include "platform/unique_fd.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ltf {

namespace {

using Result = ZipArchive::Result;
using Components = std::vector<std::string>;

constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::size_t kMaxLinkTarget = 4096;
constexpr int kMaxLinkHops = 40;
constexpr std::size_t kSparseBlock = 64 * 1024;

Result failure(const QString& error)
{
    return Result{false, error, {}};
}

QString display(const std::string& name)
{
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QString systemError(const QString& what, const std::string& name)
{
    return QStringLiteral("%1 %2: %3").arg(what, display(name), QString::fromLocal8Bit(std::strerror(errno)));
}

QString bytes(zip_uint64_t count)
{
    return ByteCountFormatter::stringFromByteCount(static_cast<qint64>(std::min<zip_uint64_t>(count, INT64_MAX)));
}

Components split(const std::string& name)
{
    Components parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        std::string part = name.substr(start, slash - start);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = slash + 1;
    }
    return parts;
}

std::string join(const Components& components, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += (i ? "/" : "") + components[i];
    return path;
}

enum class Kind { File, Folder, Link };

struct Entry {
    zip_uint64_t index = 0;
    std::string name; // as stored
    std::string path; // after the strip, "/" between its components
    Kind kind = Kind::File;
    mode_t mode = 0;
    time_t modified = 0;
    zip_uint64_t size = 0;

    Components components() const { return split(path); }
};

struct ZipCloser {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

ZipHandle openArchive(const QByteArray& path, QString* error)
{
    int code = 0;
    zip_t* zip = zip_open(path.constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip && error)
        *error = QStringLiteral("%1 is not a readable zip archive").arg(QFile::decodeName(path));
    return ZipHandle(zip);
}

// Reads the whole list of entries and refuses archives that would leave
// the destination or cost more than the limits allow.
Result readEntries(zip_t* zip, const ZipArchive::UnzipOptions& options, std::vector<Entry>* entries,
                   zip_uint64_t* total)
{
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count < 0)
        return failure(QStringLiteral("The archive's list of entries is damaged"));
    if (count > options.maxEntries)
        return failure(QStringLiteral("The archive holds %1 entries; at most %2 can be unpacked")
                           .arg(count)
                           .arg(options.maxEntries));
    *total = 0;
    const int strip = std::max(0, options.stripComponents);
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip, i, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)
            || !(stat.valid & ZIP_STAT_SIZE))
            return failure(QStringLiteral("The archive's list of entries is damaged"));
        Entry entry;
        entry.index = i;
        entry.name = stat.name;
        const std::string& name = entry.name;
        if (name.empty())
            return failure(QStringLiteral("The archive holds an entry without a name"));
        if (name.front() == '/' || name.front() == '\\' || (name.size() > 1 && name[1] == ':'))
            return failure(QStringLiteral("The archive holds the absolute name %1").arg(display(name)));
        Components parts = split(name);
        if (std::find(parts.begin(), parts.end(), std::string("..")) != parts.end())
            return failure(QStringLiteral("The archive holds the name %1, which leads out of its folder").arg(display(name)));
        if (int(parts.size()) > options.maxDepth)
            return failure(QStringLiteral("The archive holds the name %1, %2 folders deep; at most %3 can be unpacked")
                               .arg(display(name).left(200))
                               .arg(parts.size())
                               .arg(options.maxDepth));
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            return failure(QStringLiteral("The archive's entry %1 is encrypted").arg(display(name)));

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(zip, i, 0, &system, &attributes);
        const mode_t unixMode = static_cast<mode_t>(attributes >> 16);
        const bool unix = system == ZIP_OPSYS_UNIX && unixMode != 0;
        if (name.back() == '/' || (unix && S_ISDIR(unixMode)))
            entry.kind = Kind::Folder;
        else if (unix && S_ISLNK(unixMode))
            entry.kind = Kind::Link;
        // Set-user-id and set-group-id never come back; a folder keeps its sticky bit.
        if (entry.kind == Kind::Folder)
            entry.mode = unix ? (unixMode & 01777) : 0755;
        else
            entry.mode = unix ? (unixMode & 0777) : 0644;
        entry.modified = (stat.valid & ZIP_STAT_MTIME) ? stat.mtime : 0;
        entry.size = stat.size;
        if (entry.kind != Kind::Folder) {
            if (stat.size > zip_uint64_t(INT64_MAX) - *total)
                return failure(QStringLiteral("The archive claims more data than can be unpacked"));
            *total += stat.size;
        }
        if (int(parts.size()) > strip) {
            entry.path = join(Components(parts.begin() + strip, parts.end()), parts.size() - std::size_t(strip));
            entries->push_back(std::move(entry));
        }
    }
    return Result{true, QString(), {}};
}

// Opens (making it when missing) the folder of components [0, count) below
// root, never through a link.
UniqueFd openFolder(int root, const Components& components, std::size_t count, QString* error)
{
    UniqueFd current(::dup(root));
    for (std::size_t i = 0; i < count && current.valid(); ++i) {
        const char* part = components[i].c_str();
        UniqueFd next(::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT) {
            if (::mkdirat(current.get(), part, 0755) != 0 && errno != EEXIST) {
                *error = systemError(QStringLiteral("Cannot make the folder"), join(components, i + 1));
                return UniqueFd();
            }
            next = UniqueFd(::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next.valid())
            *error = QStringLiteral("Not writing below %1: it is not a folder (or it is a link)")
                         .arg(display(join(components, i + 1)));
        current = std::move(next);
    }
    return current;
}

// Removes what stands at name in folder, unless it is a folder.
bool clearSlot(int folder, const std::string& name)
{
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISDIR(info.st_mode))
        return false;
    return ::unlinkat(folder, name.c_str(), 0) == 0;
}

bool isZeros(const char* data, std::size_t length)
{
    return length > 0 && data[0] == 0 && std::memcmp(data, data + 1, length - 1) == 0;
}

// Writes data at the descriptor's position; runs of zeros become holes.
bool writeSparse(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        const std::size_t block = std::min(length, kSparseBlock);
        if (isZeros(data, block)) {
            if (::lseek(fd, off_t(block), SEEK_CUR) < 0)
                return false;
        } else {
            for (std::size_t done = 0; done < block;) {
                const ssize_t written = ::write(fd, data + done, block - done);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                    return false;
                done += std::size_t(written);
            }
        }
        data += block;
        length -= block;
    }
    return true;
}

std::vector<char>& buffer()
{
    thread_local std::vector<char> bytes(kBufferSize);
    return bytes;
}

// Reads a whole entry of at most limit bytes through callback; false when
// it is damaged (bad data or checksum, or not the size it claims).
template<typename Consume>
bool readEntry(zip_t* zip, const Entry& entry, zip_uint64_t limit, Consume consume)
{
    zip_file_t* file = zip_fopen_index(zip, entry.index, 0);
    if (!file)
        return false;
    std::vector<char>& chunk = buffer();
    zip_uint64_t read = 0;
    bool ok = true;
    for (;;) {
        const zip_int64_t count = zip_fread(file, chunk.data(), chunk.size());
        if (count == 0)
            break;
        read += zip_uint64_t(std::max<zip_int64_t>(count, 0));
        if (count < 0 || read > std::min(entry.size, limit) || !consume(chunk.data(), std::size_t(count))) {
            ok = false;
            break;
        }
    }
    return zip_fclose(file) == 0 && ok && read == entry.size;
}

Result writeFile(zip_t* zip, const Entry& entry, int root)
{
    QString error;
    const Components components = entry.components();
    const UniqueFd parent = openFolder(root, components, components.size() - 1, &error);
    if (!parent.valid())
        return failure(error);
    const std::string& leaf = components.back();
    if (!clearSlot(parent.get(), leaf))
        return failure(QStringLiteral("Cannot replace %1: a folder stands there").arg(display(entry.name)));
    const UniqueFd fd(::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return failure(systemError(QStringLiteral("Cannot write"), entry.name));
    bool writeFailed = false;
    const bool intact = readEntry(zip, entry, entry.size, [&](const char* data, std::size_t length) {
        writeFailed = !writeSparse(fd.get(), data, length);
        return !writeFailed;
    });
    if (writeFailed)
        return failure(systemError(QStringLiteral("Cannot write"), entry.name));
    if (!intact)
        return failure(QStringLiteral("The entry %1 is damaged").arg(display(entry.name)));
    if (::ftruncate(fd.get(), off_t(entry.size)) != 0)
        return failure(systemError(QStringLiteral("Cannot write"), entry.name));
    ::fchmod(fd.get(), entry.mode);
    const struct timespec times[2] = {{entry.modified, 0}, {entry.modified, 0}};
    ::futimens(fd.get(), times);
    return Result{true, QString(), {}};
}

// Whether target, read from folder `at` below root, stays below root,
// following the links already there.  A name that is missing or not a
// folder may still become one later, so no ".." may follow it.
bool resolvesInside(int root, Components& at, bool& missing, const std::string& target, int& hops)
{
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string::npos)
        return false;
    for (const std::string& part : split(target)) {
        if (part == "..") {
            if (missing || at.empty())
                return false;
            at.pop_back();
            continue;
        }
        if (missing)
            continue;
        at.push_back(part);
        const std::string path = join(at, at.size());
        struct stat info {};
        if (::fstatat(root, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !(S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode))) {
            missing = true;
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            at.pop_back();
            std::string inner(kMaxLinkTarget, '\0');
            const ssize_t length = ::readlinkat(root, path.c_str(), inner.data(), inner.size());
            if (++hops > kMaxLinkHops || length < 0 || std::size_t(length) >= inner.size())
                return false;
            inner.resize(std::size_t(length));
            if (!resolvesInside(root, at, missing, inner, hops))
                return false;
        }
    }
    return true;
}

bool linkStaysInside(int root, const Components& link, const std::string& target)
{
    Components at(link.begin(), link.end() - 1);
    bool missing = false;
    int hops = 0;
    return resolvesInside(root, at, missing, target, hops);
}

struct MadeLink {
    Components components;
    std::string target;
    std::string name;
};

// Makes the links, each only when it stays inside, then checks them all
// again against the finished tree (a later link may change where an
// earlier one leads) until none leads out.
void makeLinks(zip_t* zip, const std::vector<const Entry*>& links, int root, Result* result)
{
    std::vector<MadeLink> made;
    std::set<std::string> paths;
    auto skip = [result](const std::string& name, const QString& why) {
        result->skipped << QStringLiteral("%1: %2").arg(display(name), why);
    };
    for (const Entry* entry : links) {
        std::string target;
        const bool intact = readEntry(zip, *entry, kMaxLinkTarget, [&](const char* data, std::size_t length) {
            target.append(data, length);
            return true;
        });
        if (!intact) {
            skip(entry->name, QStringLiteral("the link is damaged or too long"));
            continue;
        }
        const Components components = entry->components();
        const std::string& path = entry->path;
        if (paths.count(path)) {
            skip(entry->name, QStringLiteral("a second link of the same name"));
            continue;
        }
        if (!linkStaysInside(root, components, target)) {
            skip(entry->name, QStringLiteral("the link leads outside the folder (to %1)").arg(display(target)));
            continue;
        }
        QString error;
        const UniqueFd parent = openFolder(root, components, components.size() - 1, &error);
        const std::string& leaf = components.back();
        if (!parent.valid() || !clearSlot(parent.get(), leaf) || ::symlinkat(target.c_str(), parent.get(), leaf.c_str()) != 0) {
            skip(entry->name, QStringLiteral("the link cannot be made there"));
            continue;
        }
        paths.insert(path);
        made.push_back({components, target, entry->name});
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (auto it = made.begin(); it != made.end();) {
            if (linkStaysInside(root, it->components, it->target)) {
                ++it;
                continue;
            }
            ::unlinkat(root, join(it->components, it->components.size()).c_str(), 0);
            skip(it->name, QStringLiteral("the link leads outside the folder (to %1)").arg(display(it->target)));
            it = made.erase(it);
            changed = true;
        }
    }
}

bool isNestedArchive(const std::string& name)
{
    return name.size() > 4 && QByteArrayView(name).last(4).compare(".zip", Qt::CaseInsensitive) == 0;
}

Result unpack(const QByteArray& zipPath, int root, const ZipArchive::UnzipOptions& options)
{
    QString error;
    const ZipHandle zip = openArchive(zipPath, &error);
    if (!zip)
        return failure(error);
    std::vector<Entry> entries;
    zip_uint64_t total = 0;
    if (Result read = readEntries(zip.get(), options, &entries, &total); !read)
        return read;
    struct statvfs space {};
    const zip_uint64_t available = ::fstatvfs(root, &space) == 0 ? zip_uint64_t(space.f_bavail) * space.f_frsize : 0;
    if (total > zip_uint64_t(std::max<std::int64_t>(options.maxTotalSize, 0)))
        return failure(QStringLiteral("The archive unpacks to %1; at most %2 can be unpacked")
                           .arg(bytes(total), bytes(zip_uint64_t(options.maxTotalSize))));
    if (total > available)
        return failure(QStringLiteral("The archive unpacks to %1, but only %2 are free on that disk")
                           .arg(bytes(total), bytes(available)));

    // Folders, then files, then nested archives, then links: nothing is
    // ever written below a link the archive made.
    Result result{true, QString(), {}};
    std::vector<const Entry*> links;
    std::vector<const Entry*> folders;
    std::vector<const Entry*> nested;
    for (const Entry& entry : entries) {
        if (entry.kind == Kind::Folder) {
            const Components components = entry.components();
            if (const UniqueFd fd = openFolder(root, components, components.size(), &error); !fd.valid())
                return failure(error);
            folders.push_back(&entry);
        }
    }
    for (const Entry& entry : entries) {
        if (entry.kind == Kind::Link) {
            links.push_back(&entry);
        } else if (entry.kind == Kind::File) {
            if (Result written = writeFile(zip.get(), entry, root); !written)
                return written;
            if (options.nestedZipLevel > 0 && isNestedArchive(entry.path))
                nested.push_back(&entry);
        }
    }
    for (const Entry* entry : nested) {
        const Components components = entry->components();
        const UniqueFd parent = openFolder(root, components, components.size() - 1, &error);
        if (!parent.valid())
            return failure(error);
        const QByteArray path = QByteArray("/proc/self/fd/") + QByteArray::number(parent.get()) + '/'
            + QByteArray::fromStdString(components.back());
        if (!openArchive(path, nullptr))
            continue; // only named like an archive: it stays a file
        ZipArchive::UnzipOptions inner = options;
        inner.stripComponents = 0;
        inner.nestedZipLevel = options.nestedZipLevel - 1;
        Result unpacked = unpack(path, parent.get(), inner);
        if (!unpacked)
            return failure(QStringLiteral("%1: %2").arg(display(entry->name), unpacked.error));
        for (const QString& skipped : unpacked.skipped)
            result.skipped << display(entry->name) + QStringLiteral(": ") + skipped;
        ::unlinkat(parent.get(), components.back().c_str(), 0);
    }
    makeLinks(zip.get(), links, root, &result);

    // Folder modes last, deepest first, so that a read-only folder is filled first.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const Entry* a, const Entry* b) {
                         return std::count(a->path.begin(), a->path.end(), '/') > std::count(b->path.begin(), b->path.end(), '/');
                     });
    for (const Entry* entry : folders) {
        const Components components = entry->components();
        if (const UniqueFd fd = openFolder(root, components, components.size(), &error); fd.valid())
            ::fchmod(fd.get(), entry->mode);
    }
    return result;
}

std::optional<QStringList> entryNames(const QByteArray& zipPath)
{
    const ZipHandle zip = openArchive(zipPath, nullptr);
    if (!zip)
        return std::nullopt;
    QStringList names;
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(zip.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!name)
            return std::nullopt;
        names << QString::fromUtf8(name);
    }
    return names;
}

const ZipModule kModule{&unpack, &entryNames};

} // namespace

} // namespace ltf

LTF_MODULE(ltf::kModule)
