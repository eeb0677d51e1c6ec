#include "platform/zip_archive.h"

#include <QDir>
#include <QFile>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace ltf {

namespace {

using Result = ZipArchive::Result;

constexpr std::size_t kBufferSize = 1 << 20;
constexpr uLong kUnixHost = 3;
constexpr uLong kUTF8NamesFlag = 0x800;
constexpr ZPOS64_T kZip64Threshold = 0xffffffffULL;
constexpr std::size_t kMaxLinkTarget = 4096;

Result failure(const QString& error)
{
    return Result{false, error};
}

Result success()
{
    return Result{true, QString()};
}

QString systemError(const QString& what, const std::string& path)
{
    return QStringLiteral("%1 %2: %3").arg(what, QString::fromStdString(path), QString::fromLocal8Bit(std::strerror(errno)));
}

std::vector<char>& buffer()
{
    thread_local std::vector<char> bytes(kBufferSize);
    return bytes;
}

struct FdCloser {
    int fd = -1;
    explicit FdCloser(int f) : fd(f) {}
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
};

// ---- Packing

// Files are deflated in pieces of kChunkSize on worker threads, each piece
// ending on a byte boundary (a sync flush) so that the pieces of one file
// join into one deflate stream; the archive itself is written in order on
// the calling thread.
constexpr std::size_t kChunkSize = 1 << 20;

struct Chunk {
    std::vector<unsigned char> deflated;
    uLong crc = 0;
    std::size_t size = 0; // bytes read
    bool ok = false;
};

Chunk deflateChunk(const std::string& path, off_t offset, std::size_t length, bool last)
{
    Chunk chunk;
    std::vector<unsigned char> input(length);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return chunk;
    FdCloser closer(fd);
    while (chunk.size < length) {
        const ssize_t count = ::pread(fd, input.data() + chunk.size, length - chunk.size, offset + off_t(chunk.size));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return chunk;
        if (count == 0)
            break; // the file shrank while it was packed
        chunk.size += std::size_t(count);
    }
    chunk.crc = crc32(0, input.data(), uInt(chunk.size));
    z_stream stream {};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return chunk;
    chunk.deflated.resize(deflateBound(&stream, uLong(chunk.size)) + 64);
    stream.next_in = input.data();
    stream.avail_in = uInt(chunk.size);
    stream.next_out = chunk.deflated.data();
    stream.avail_out = uInt(chunk.deflated.size());
    const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    chunk.ok = stream.avail_in == 0 && (last ? status == Z_STREAM_END : status == Z_OK);
    chunk.deflated.resize(stream.total_out);
    deflateEnd(&stream);
    return chunk;
}

// A few threads that deflate chunks in the order they were asked for.
class ChunkPool {
public:
    ChunkPool()
    {
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { run(); });
    }
    ~ChunkPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }
    std::size_t size() const { return m_threads.size(); }

    std::future<Chunk> submit(std::function<Chunk()> work)
    {
        std::packaged_task<Chunk()> task(std::move(work));
        std::future<Chunk> result = task.get_future();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.push_back(std::move(task));
        }
        m_wake.notify_one();
        return result;
    }

private:
    void run()
    {
        for (;;) {
            std::packaged_task<Chunk()> task;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
                if (m_tasks.empty())
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            task();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::packaged_task<Chunk()>> m_tasks;
    std::vector<std::thread> m_threads;
    bool m_stopping = false;
};

class Writer {
public:
    explicit Writer(const QString& path)
        : m_path(path)
    {
    }

    // One entry from what lies at path (not followed when it is a link).
    Result add(const std::string& path, const std::string& name)
    {
        Planned entry;
        entry.path = path;
        entry.name = name;
        if (::lstat(path.c_str(), &entry.info) != 0)
            return failure(systemError(QStringLiteral("Cannot read"), path));
        if (S_ISDIR(entry.info.st_mode)) {
            entry.name += "/";
        } else if (S_ISLNK(entry.info.st_mode)) {
            entry.target.resize(kMaxLinkTarget);
            const ssize_t length = ::readlink(path.c_str(), entry.target.data(), entry.target.size());
            if (length < 0)
                return failure(systemError(QStringLiteral("Cannot read the link"), path));
            entry.target.resize(static_cast<std::size_t>(length));
        } else if (!S_ISREG(entry.info.st_mode)) {
            return success(); // sockets, devices and pipes have no content to keep
        }
        m_entries.push_back(std::move(entry));
        return success();
    }

    // Everything below folder, names prefixed by prefix.
    Result addFolder(const std::string& folder, const std::string& prefix)
    {
        DIR* directory = ::opendir(folder.c_str());
        if (!directory)
            return failure(systemError(QStringLiteral("Cannot list"), folder));
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(directory);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            if (Result added = add(path, prefix + name); !added)
                return added;
            if (S_ISDIR(m_entries.back().info.st_mode))
                if (Result inner = addFolder(path, prefix + name + "/"); !inner)
                    return inner;
        }
        return success();
    }

    // Writes the archive with every entry added.
    Result write()
    {
        zipFile zip = zipOpen64(QFile::encodeName(m_path).constData(), APPEND_STATUS_CREATE);
        if (!zip)
            return failure(QStringLiteral("Cannot create the archive %1").arg(m_path));
        m_zip = zip;

        // The chunks of every file, in archive order, deflated a little ahead.
        struct Piece {
            std::size_t entry;
            off_t offset;
            std::size_t length;
            bool last;
        };
        std::vector<Piece> pieces;
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            if (!S_ISREG(m_entries[i].info.st_mode))
                continue;
            const std::size_t size = std::size_t(m_entries[i].info.st_size);
            std::size_t offset = 0;
            do {
                const std::size_t length = std::min(kChunkSize, size - offset);
                pieces.push_back({i, off_t(offset), length, offset + length >= size});
                offset += length;
            } while (offset < size);
        }
        ChunkPool pool;
        const std::size_t ahead = pool.size() * 4;
        std::deque<std::future<Chunk>> pending;
        std::size_t submitted = 0;
        auto fill = [&] {
            while (submitted < pieces.size() && pending.size() < ahead) {
                const Piece piece = pieces[submitted++];
                const std::string path = m_entries[piece.entry].path;
                pending.push_back(pool.submit([path, piece] { return deflateChunk(path, piece.offset, piece.length, piece.last); }));
            }
        };

        Result result = success();
        for (std::size_t i = 0; i < m_entries.size() && result; ++i) {
            const Planned& entry = m_entries[i];
            if (!S_ISREG(entry.info.st_mode)) {
                result = writeEntry(entry);
                continue;
            }
            if (!open(entry, true)) {
                result = failure(QStringLiteral("Cannot add %1 to %2").arg(QString::fromStdString(entry.name), m_path));
                break;
            }
            uLong crc = crc32(0, nullptr, 0);
            ZPOS64_T size = 0;
            bool ok = true;
            for (bool last = false; !last;) {
                fill();
                Chunk chunk = pending.front().get();
                pending.pop_front();
                last = pieces[submitted - pending.size() - 1].last;
                ok = ok && chunk.ok
                    && (chunk.deflated.empty()
                        || zipWriteInFileInZip(zip, chunk.deflated.data(), unsigned(chunk.deflated.size())) == ZIP_OK);
                crc = crc32_combine(crc, chunk.crc, z_off_t(chunk.size));
                size += chunk.size;
            }
            const bool closed = zipCloseFileInZipRaw64(zip, size, crc) == ZIP_OK;
            if (!ok || !closed)
                result = failure(QStringLiteral("Cannot write %1 into %2").arg(QString::fromStdString(entry.name), m_path));
        }
        while (!pending.empty()) { // an error stopped the writing: let the workers finish
            pending.front().wait();
            pending.pop_front();
        }
        m_zip = nullptr;
        if (zipClose(zip, nullptr) != ZIP_OK && result)
            result = failure(QStringLiteral("Cannot finish the archive %1").arg(m_path));
        return result;
    }

private:
    struct Planned {
        std::string path;
        std::string name;
        std::string target; // of a link
        struct stat info {};
    };

    bool open(const Planned& entry, bool deflated)
    {
        zip_fileinfo fileInfo {};
        struct tm local {};
        const time_t modified = entry.info.st_mtime;
        localtime_r(&modified, &local);
        fileInfo.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        fileInfo.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        fileInfo.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        fileInfo.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        fileInfo.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        fileInfo.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
        fileInfo.external_fa = (static_cast<uLong>(entry.info.st_mode) & 0xffff) << 16;
        const bool zip64 = deflated && static_cast<ZPOS64_T>(entry.info.st_size) >= kZip64Threshold;
        const uLong versionMadeBy = (kUnixHost << 8) | (zip64 ? 45 : 20);
        return zipOpenNewFileInZip4_64(m_zip, entry.name.c_str(), &fileInfo, nullptr, 0, nullptr, 0, nullptr,
                                       deflated ? Z_DEFLATED : 0, deflated ? Z_DEFAULT_COMPRESSION : 0, deflated ? 1 : 0,
                                       -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, versionMadeBy, kUTF8NamesFlag,
                                       zip64 ? 1 : 0)
            == ZIP_OK;
    }

    // A folder or a link: stored, the link's target as its content.
    Result writeEntry(const Planned& entry)
    {
        bool ok = open(entry, false);
        if (ok && !entry.target.empty())
            ok = zipWriteInFileInZip(m_zip, entry.target.data(), unsigned(entry.target.size())) == ZIP_OK;
        ok = zipCloseFileInZip(m_zip) == ZIP_OK && ok;
        if (!ok)
            return failure(QStringLiteral("Cannot write %1 into %2").arg(QString::fromStdString(entry.name), m_path));
        return success();
    }

    QString m_path;
    zipFile m_zip = nullptr;
    std::vector<Planned> m_entries;
};

// ---- Unpacking

enum class Kind { File, Folder, Link };

struct Entry {
    unz64_file_pos position {};
    std::vector<std::string> components; // after the strip
    Kind kind = Kind::File;
    mode_t mode = 0;
    time_t modified = 0;
    QString name;
};

std::vector<std::string> splitName(const std::string& name)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = name.find('/', start);
        const std::size_t end = slash == std::string::npos ? name.size() : slash;
        std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

time_t entryTime(const tm_unz& date)
{
    struct tm local {};
    local.tm_sec = static_cast<int>(date.tm_sec);
    local.tm_min = static_cast<int>(date.tm_min);
    local.tm_hour = static_cast<int>(date.tm_hour);
    local.tm_mday = static_cast<int>(date.tm_mday);
    local.tm_mon = static_cast<int>(date.tm_mon);
    local.tm_year = static_cast<int>(date.tm_year) - 1900;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// Reads every entry's name and kind; refuses archives with names that
// would leave the destination.
Result readEntries(unzFile zip, int strip, std::vector<Entry>* entries)
{
    int status = unzGoToFirstFile(zip);
    while (status == UNZ_OK) {
        unz_file_info64 info {};
        char rawName[65536];
        if (unzGetCurrentFileInfo64(zip, &info, rawName, sizeof rawName, nullptr, 0, nullptr, 0) != UNZ_OK)
            return failure(QStringLiteral("The archive's list of entries is damaged"));
        const std::string name(rawName, std::min<std::size_t>(info.size_filename, sizeof rawName - 1));
        const QString displayName = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        if (name.empty() || name.find('\0') != std::string::npos)
            return failure(QStringLiteral("The archive holds an entry without a name"));
        if (name.front() == '/' || name.front() == '\\' || (name.size() > 1 && name[1] == ':'))
            return failure(QStringLiteral("The archive holds the absolute name %1").arg(displayName));
        std::vector<std::string> parts = splitName(name);
        for (const std::string& part : parts)
            if (part == "..")
                return failure(QStringLiteral("The archive holds the name %1, which leads out of its folder").arg(displayName));
        if (info.flag & 1)
            return failure(QStringLiteral("The archive's entry %1 is encrypted").arg(displayName));

        Entry entry;
        entry.name = displayName;
        const bool unixAttributes = (info.version >> 8) == kUnixHost && (info.external_fa >> 16) != 0;
        const mode_t unixMode = static_cast<mode_t>(info.external_fa >> 16);
        if (name.back() == '/' || (unixAttributes && S_ISDIR(unixMode)))
            entry.kind = Kind::Folder;
        else if (unixAttributes && S_ISLNK(unixMode))
            entry.kind = Kind::Link;
        entry.mode = unixAttributes ? (unixMode & 0777) : (entry.kind == Kind::Folder ? 0755 : 0644);
        entry.modified = entryTime(info.tmu_date);
        unzGetFilePos64(zip, &entry.position);
        if (static_cast<int>(parts.size()) > strip) {
            entry.components.assign(parts.begin() + strip, parts.end());
            entries->push_back(std::move(entry));
        }
        status = unzGoToNextFile(zip);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE)
        return failure(QStringLiteral("The archive's list of entries is damaged"));
    return success();
}

// Opens (making it when missing) the folder of components [0, count) below
// root, never through a link.  Answers the folder's descriptor or -1.
int openFolder(int root, const std::vector<std::string>& components, std::size_t count, QString* error)
{
    int current = ::dup(root);
    for (std::size_t i = 0; i < count && current >= 0; ++i) {
        const char* part = components[i].c_str();
        int next = ::openat(current, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(current, part, 0755) != 0 && errno != EEXIST) {
                *error = systemError(QStringLiteral("Cannot make the folder"), components[i]);
                ::close(current);
                return -1;
            }
            next = ::openat(current, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0)
            *error = QStringLiteral("Not writing below %1: it is not a folder (or it is a link)")
                         .arg(QString::fromStdString(components[i]));
        ::close(current);
        current = next;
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

// Whether a link at components, pointing at target, stays inside the root.
bool linkStaysInside(const std::vector<std::string>& components, const std::string& target)
{
    if (target.empty() || target.front() == '/')
        return false;
    long depth = static_cast<long>(components.size()) - 1; // the link's own folder
    for (const std::string& part : splitName(target)) {
        depth += part == ".." ? -1 : 1;
        if (depth < 0)
            return false;
    }
    return true;
}

Result extract(unzFile zip, const Entry& entry, int root, std::vector<std::pair<std::vector<std::string>, mode_t>>* folders)
{
    QString error;
    const bool isFolder = entry.kind == Kind::Folder;
    const std::size_t parentCount = entry.components.size() - 1;
    const int parent = openFolder(root, entry.components, isFolder ? entry.components.size() : parentCount, &error);
    if (parent < 0)
        return failure(error);
    FdCloser parentCloser(parent);
    if (isFolder) {
        folders->emplace_back(entry.components, entry.mode);
        return success();
    }

    unz64_file_pos position = entry.position;
    if (unzGoToFilePos64(zip, &position) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK)
        return failure(QStringLiteral("Cannot read the entry %1").arg(entry.name));
    const std::string& leaf = entry.components.back();
    std::vector<char>& chunk = buffer();

    if (entry.kind == Kind::Link) {
        std::string target;
        for (;;) {
            const int count = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()));
            if (count <= 0 || target.size() > kMaxLinkTarget)
                break;
            target.append(chunk.data(), static_cast<std::size_t>(count));
        }
        const bool intact = unzCloseCurrentFile(zip) == UNZ_OK;
        if (!intact)
            return failure(QStringLiteral("The entry %1 is damaged").arg(entry.name));
        if (!linkStaysInside(entry.components, target))
            return success(); // a link out of the destination is not made
        if (!clearSlot(parent, leaf) || ::symlinkat(target.c_str(), parent, leaf.c_str()) != 0)
            return failure(systemError(QStringLiteral("Cannot make the link"), leaf));
        return success();
    }

    if (!clearSlot(parent, leaf)) {
        unzCloseCurrentFile(zip);
        return failure(QStringLiteral("Cannot replace %1: a folder stands there").arg(entry.name));
    }
    const int fd = ::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        unzCloseCurrentFile(zip);
        return failure(systemError(QStringLiteral("Cannot write"), leaf));
    }
    FdCloser fileCloser(fd);
    bool ok = true;
    for (;;) {
        const int count = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()));
        if (count == 0)
            break;
        if (count < 0) {
            ok = false;
            break;
        }
        const char* data = chunk.data();
        std::size_t left = static_cast<std::size_t>(count);
        while (left > 0) {
            const ssize_t written = ::write(fd, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                unzCloseCurrentFile(zip);
                return failure(systemError(QStringLiteral("Cannot write"), leaf));
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    // Closing checks the entry's checksum.
    ok = unzCloseCurrentFile(zip) == UNZ_OK && ok;
    if (!ok)
        return failure(QStringLiteral("The entry %1 is damaged").arg(entry.name));
    ::fchmod(fd, entry.mode);
    const struct timespec times[2] = {{entry.modified, 0}, {entry.modified, 0}};
    ::futimens(fd, times);
    return success();
}

// An archive without entries is only its end record, which minizip cannot
// find when it starts the file.
bool isEmptyArchive(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 22 || file.size() > 22 + 65535)
        return false;
    const QByteArray head = file.read(12);
    return head.startsWith(QByteArray("PK\x05\x06", 4)) && head.at(8) == 0 && head.at(9) == 0 && head.at(10) == 0
        && head.at(11) == 0;
}

} // namespace

ZipArchive::Result ZipArchive::createZipFileAtPath(const QString& zipPath, const QString& folder)
{
    struct stat info {};
    const std::string root = QFile::encodeName(folder).toStdString();
    if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return failure(QStringLiteral("%1 is not a folder").arg(folder));
    Writer writer(zipPath);
    if (Result added = writer.addFolder(root, std::string()); !added)
        return added;
    return writer.write();
}

ZipArchive::Result ZipArchive::createZipFileAtPath(const QString& zipPath, const QStringList& files)
{
    Writer writer(zipPath);
    for (const QString& file : files) {
        const QString name = file.section(QLatin1Char('/'), -1);
        if (Result added = writer.add(QFile::encodeName(file).toStdString(), name.toStdString()); !added)
            return added;
    }
    return writer.write();
}

ZipArchive::Result ZipArchive::unzipFileAtPath(const QString& zipPath, const QString& destination,
                                               const UnzipOptions& options)
{
    unzFile zip = unzOpen64(QFile::encodeName(zipPath).constData());
    if (!zip && isEmptyArchive(zipPath))
        return QDir().mkpath(destination) ? success() : failure(QStringLiteral("Cannot create the folder %1").arg(destination));
    if (!zip)
        return failure(QStringLiteral("%1 is not a readable zip archive").arg(zipPath));
    std::unique_ptr<void, int (*)(unzFile)> closer(zip, unzClose);

    std::vector<Entry> entries;
    if (Result read = readEntries(zip, std::max(0, options.stripComponents), &entries); !read)
        return read;

    const std::string target = QFile::encodeName(destination).toStdString();
    ::mkdir(target.c_str(), 0755);
    const int root = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return failure(systemError(QStringLiteral("Cannot open the folder"), target));
    FdCloser rootCloser(root);

    std::vector<std::pair<std::vector<std::string>, mode_t>> folders;
    for (const Entry& entry : entries)
        if (Result extracted = extract(zip, entry, root, &folders); !extracted)
            return extracted;
    // Folder modes last, so that a read-only folder is filled first.
    QString ignored;
    for (const auto& [components, mode] : folders) {
        const int fd = openFolder(root, components, components.size(), &ignored);
        if (fd >= 0) {
            ::fchmod(fd, mode | S_IRWXU);
            ::close(fd);
        }
    }
    return success();
}

std::optional<QStringList> ZipArchive::entryNames(const QString& zipPath)
{
    unzFile zip = unzOpen64(QFile::encodeName(zipPath).constData());
    if (!zip && isEmptyArchive(zipPath))
        return QStringList();
    if (!zip)
        return std::nullopt;
    std::unique_ptr<void, int (*)(unzFile)> closer(zip, unzClose);
    QStringList names;
    int status = unzGoToFirstFile(zip);
    while (status == UNZ_OK) {
        char name[65536];
        unz_file_info64 info {};
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            return std::nullopt;
        names << QString::fromUtf8(name);
        status = unzGoToNextFile(zip);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE)
        return std::nullopt;
    return names;
}

} // namespace ltf
