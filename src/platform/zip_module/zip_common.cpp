/*
 * Shared helpers of the zip module: message texts, splitting and joining names, opening an archive
 * or a stored inner archive with libzip, turning its entry list into checked Members, streaming
 * one entry through a callback, and opening folders below a root descriptor. A caller opens an
 * Archive with openArchive, lists what to unpack with readMembers (which applies the strip and
 * sums the file sizes), then reads each Member with readMember into places prepared with
 * openFolder and clearSlot. Failures come back as Result, with Cause::Archive by default and
 * Cause::System for errno-based ones.
 */
#include "platform/zip_module/zip_common.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace ltf::zipmodule {

Result success()
{
    return Result{true, QString(), {}};
}

Result failure(const QString& error, ZipArchive::Cause cause)
{
    return Result{false, error, {}, cause};
}

Result systemFailure(const QString& what, const std::string& name)
{
    // errno is read when this runs, so it belongs right after the failing system call.
    return failure(QStringLiteral("%1 %2: %3").arg(what, display(name), QString::fromLocal8Bit(std::strerror(errno))),
                   ZipArchive::Cause::System);
}

QString display(const std::string& name)
{
    // Bytes that are not valid UTF-8 are converted by fromUtf8 rather than rejected, so any stored
    // name can be shown.
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        // Example: a name holding a newline between a and b shows as a\x0ab; DEL shows as \x7f and
        // NUL as \0.
        if (c.unicode() == 0)
            shown += QStringLiteral("\\0");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

Components split(const std::string& name)
{
    Components parts;
    std::size_t start = 0;
    // The loop runs while start <= size so that the text after the last slash is taken too.
    // Example: "a//./b/" gives "a" and "b"; the empty and "." parts are dropped, but ".." is kept
    // for readMembers to refuse.
    while (start <= name.size()) {
        // find returns npos when no slash is left; min turns that into the end of the name.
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
    // count must not exceed components.size(). Example: join({"a","b","c"}, 2) is "a/b".
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += (i ? "/" : "") + components[i];
    return path;
}

namespace {

// The first name two entries share; empty when every name is its own.
std::string sharedName(zip_t* zip)
{
    // Names are compared as raw bytes, so two spellings that differ only in encoding count as
    // different names.
    std::set<std::string> names;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(zip, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (name && !names.insert(name).second)
            return name;
    }
    return {};
}

} // namespace

Archive openArchive(const QByteArray& path, const QByteArray& entry, QString* error)
{
    Archive archive;
    // For an inner archive the message shows "path:entry".
    const QString shown = QFile::decodeName(path) + (entry.isEmpty() ? QString() : QLatin1Char(':') + QString::fromUtf8(entry));
    auto refuse = [&] {
        if (error)
            *error = QStringLiteral("%1 is not a readable zip archive").arg(shown);
        return Archive();
    };
    // An archive that holds two entries of one name is refused (readers
    // differ on which one counts); the name is told.
    auto refuseShared = [&](zip_t* opened) {
        const std::string name = opened ? sharedName(opened) : std::string();
        if (error && !name.empty())
            *error = QStringLiteral("%1 is not a readable zip archive: it holds more than one entry named %2").arg(shown, display(name));
        else
            refuse();
        return Archive();
    };
    int code = 0;
    // ZIP_CHECKCONS makes libzip check the archive as it opens; the code takes ZIP_ER_EXISTS from
    // that check as two entries sharing a name.
    ZipHandle file(zip_open(path.constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!file && code == ZIP_ER_EXISTS && entry.isEmpty())
        return refuseShared(ZipHandle(zip_open(path.constData(), ZIP_RDONLY, &code)).get());
    if (!file)
        return refuse();
    if (entry.isEmpty()) {
        archive.zip = std::move(file);
        return archive;
    }
    // The inner archive is looked up by its raw stored name.
    const zip_int64_t index = zip_name_locate(file.get(), entry.constData(), ZIP_FL_ENC_RAW);
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Only a stored entry can be opened in place as an archive; a compressed one, or one without a
    // known method, is refused.
    if (index < 0 || zip_stat_index(file.get(), zip_uint64_t(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_COMP_METHOD)
        || stat.comp_method != ZIP_CM_STORE)
        return refuse();
    auto openInner = [&](zip_flags_t flags, int* failedCode) {
        // Start 0 and length -1 give the source the whole entry.
        zip_source_t* source = zip_source_zip(file.get(), file.get(), zip_uint64_t(index), 0, 0, -1);
        if (!source)
            return ZipHandle();
        zip_error_t failed;
        zip_error_init(&failed);
        ZipHandle inner(zip_open_from_source(source, flags, &failed));
        *failedCode = zip_error_code_zip(&failed);
        zip_error_fini(&failed);
        // A failed open leaves the source to the caller, so it is freed here; after a successful
        // open the inner handle holds it.
        if (!inner)
            zip_source_free(source);
        return inner;
    };
    ZipHandle inner = openInner(ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!inner && code == ZIP_ER_EXISTS)
        return refuseShared(openInner(ZIP_RDONLY, &code).get());
    if (!inner)
        return refuse();
    // outer must outlive zip, which reads through it; Archive keeps both, and only zip decides
    // whether it counts as open.
    archive.outer = std::move(file);
    archive.zip = std::move(inner);
    return archive;
}

Result readMembers(zip_t* zip, const ZipArchive::UnzipOptions& options, std::vector<Member>* members, zip_uint64_t* total)
{
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count < 0)
        return failure(QStringLiteral("The archive's list of entries is damaged"));
    // The entry count is checked before any entry is read, so a huge list costs nothing more.
    if (count > options.maxEntries)
        return failure(QStringLiteral("The archive holds %1 entries; at most %2 can be unpacked")
                           .arg(count)
                           .arg(options.maxEntries));
    *total = 0;
    // A negative strip is treated as no strip.
    const int strip = std::max(0, options.stripComponents);
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip, i, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)
            || !(stat.valid & ZIP_STAT_SIZE))
            return failure(QStringLiteral("The archive's list of entries is damaged"));
        Member member;
        member.index = i;
        member.name = stat.name;
        const std::string& name = member.name;
        if (name.empty())
            return failure(QStringLiteral("The archive holds an entry without a name"));
        // Refuses names starting with "/" or "\", and any whose second byte is ":", such as "C:x".
        if (name.front() == '/' || name.front() == '\\' || (name.size() > 1 && name[1] == ':'))
            return failure(QStringLiteral("The archive holds the absolute name %1").arg(display(name)));
        const Components parts = split(name);
        // The check comes after split, so "a/./../b" is caught as well.
        if (std::find(parts.begin(), parts.end(), std::string("..")) != parts.end())
            return failure(QStringLiteral("The archive holds the name %1, which leads out of its folder").arg(display(name)));
        // Depth counts components before the strip. Example: "a/b/c/" is 3 deep.
        if (int(parts.size()) > options.maxDepth)
            return failure(QStringLiteral("The archive holds the name %1, %2 folders deep; at most %3 can be unpacked")
                               .arg(display(name).left(200), QString::number(parts.size()), QString::number(options.maxDepth)));
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            return failure(QStringLiteral("The archive's entry %1 is encrypted").arg(display(name)));

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(zip, i, 0, &system, &attributes);
        // For entries made on Unix, the upper 16 bits of the external attributes hold the file's
        // mode and type.
        const mode_t unixMode = static_cast<mode_t>(attributes >> 16);
        // A zero mode is taken as no Unix information at all, so the defaults below apply.
        const bool unix = system == ZIP_OPSYS_UNIX && unixMode != 0;
        // A trailing slash alone makes a folder; otherwise only Unix attributes can make a folder
        // or a link, and anything else stays a file.
        if (name.back() == '/' || (unix && S_ISDIR(unixMode)))
            member.kind = Kind::Folder;
        else if (unix && S_ISLNK(unixMode))
            member.kind = Kind::Link;
        // Set-user-id and set-group-id never come back; a folder keeps its sticky bit.
        if (member.kind == Kind::Folder)
            member.mode = unix ? (unixMode & 01777) : 0755;
        else
            member.mode = unix ? (unixMode & 0777) : 0644;
        // A missing modification time is recorded as 0.
        member.modified = (stat.valid & ZIP_STAT_MTIME) ? stat.mtime : 0;
        member.size = stat.size;
        // Only non-folders add to total; the check keeps total at or below INT64_MAX before each
        // addition.
        if (member.kind != Kind::Folder) {
            if (stat.size > zip_uint64_t(INT64_MAX) - *total)
                return failure(QStringLiteral("The archive claims more data than can be unpacked"));
            *total += stat.size;
        }
        // Entries no deeper than the strip are dropped, though they were checked and their sizes
        // counted above. Example: with a strip of 1, "top/" is dropped and "top/a.txt" becomes
        // "a.txt".
        if (int(parts.size()) > strip) {
            member.path = join(Components(parts.begin() + strip, parts.end()), parts.size() - std::size_t(strip));
            members->push_back(std::move(member));
        }
    }
    return success();
}

bool readMember(zip_t* zip, const Member& member, zip_uint64_t limit,
                const std::function<bool(const char*, std::size_t)>& consume)
{
    // A 1 MiB buffer per thread, so the threads of writeFiles never share one.
    constexpr std::size_t kBufferSize = 1 << 20;
    thread_local std::vector<char> chunk(kBufferSize);
    zip_file_t* file = zip_fopen_index(zip, member.index, 0);
    if (!file)
        return false;
    zip_uint64_t read = 0;
    bool ok = true;
    for (;;) {
        // zip_fread returns 0 at the end of the entry and a negative count on error.
        const zip_int64_t count = zip_fread(file, chunk.data(), chunk.size());
        if (count == 0)
            break;
        read += zip_uint64_t(std::max<zip_int64_t>(count, 0));
        // Reading stops as soon as the data passes the claimed size or the limit, so a lying or
        // oversized entry fails without being read to the end. An entry larger than limit
        // therefore always fails.
        if (count < 0 || read > std::min(member.size, limit) || !consume(chunk.data(), std::size_t(count))) {
            ok = false;
            break;
        }
    }
    // The close's result counts too, and data shorter than the claimed size is refused.
    return zip_fclose(file) == 0 && ok && read == member.size;
}

UniqueFd openFolder(int root, const Components& components, std::size_t count, Result* failed)
{
    // The root is duplicated so that each step can replace current while the caller's descriptor
    // stays open.
    UniqueFd current(::dup(root));
    for (std::size_t i = 0; i < count && current.valid(); ++i) {
        const char* part = components[i].c_str();
        // With O_NOFOLLOW a link in place of a folder makes the open fail, so the walk never
        // passes through a link.
        UniqueFd next(::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT) {
            // EEXIST is accepted because another writer may have made the same folder between the
            // open and mkdirat.
            if (::mkdirat(current.get(), part, 0755) != 0 && errno != EEXIST) {
                *failed = systemFailure(QStringLiteral("Cannot make the folder"), join(components, i + 1));
                return UniqueFd();
            }
            // The reopen refuses links just like the first open, so a link that appears after
            // mkdirat still stops the walk.
            next = UniqueFd(::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        // After a failure current becomes invalid, which ends the loop, and the invalid descriptor
        // is returned.
        if (!next.valid())
            *failed = failure(QStringLiteral("Not writing below %1: it is not a folder (or it is a link)")
                                  .arg(display(join(components, i + 1))));
        current = std::move(next);
    }
    return current;
}

bool clearSlot(int folder, const std::string& name)
{
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW looks at a link itself, so a link in the slot is removed rather than its
    // target; nothing there counts as cleared.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISDIR(info.st_mode))
        return false;
    return ::unlinkat(folder, name.c_str(), 0) == 0;
}

} // namespace ltf::zipmodule
