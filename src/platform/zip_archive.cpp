/*
 * Packs a folder tree or a list of files into a zip archive with minizip. A Writer first plans
 * every entry from lstat, reading a link's target at that point and naming folders with a trailing
 * slash. write() then creates the file as 0600 and cuts each compressed file into 1 MiB pieces. A
 * ChunkPool deflates those pieces on worker threads a few ahead, and the calling thread writes the
 * raw output in archive order, combining the CRCs. Folders, links and stored files go through
 * writeEntry instead, and archives of 0xffff entries or more get a zip64 end record once closed.
 */
#include "platform/zip_archive.h"

#include "platform/dispatch.h"
#include "platform/unique_fd.h"

#include <QDir>
#include <QFile>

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

// Host code in the high byte of "version made by"; it tells readers that the upper half of
// external_fa holds a Unix mode (see open()).
constexpr uLong kUnixHost = 3;
// General-purpose flag bit 11: the entry name is UTF-8.
constexpr uLong kUTF8NamesFlag = 0x800;
// A file this large no longer fits the 32-bit size fields, so its entry is opened as zip64.
constexpr ZPOS64_T kZip64Threshold = 0xffffffffULL;
// The most bytes readlink is asked for when a link is planned.
constexpr std::size_t kMaxLinkTarget = 4096;

Result failure(const QString& error)
{
    return Result{false, error, {}};
}

Result success()
{
    return Result{true, QString(), {}};
}

QString systemError(const QString& what, const std::string& path)
{
    // Gives, for example, "Cannot read /a/b: No such file or directory"; errno must still hold the
    // failing call's value, so this is called right after it.
    return QStringLiteral("%1 %2: %3").arg(what, QString::fromStdString(path), QString::fromLocal8Bit(std::strerror(errno)));
}

// The most entries the plain end record counts; minizip 1.x writes the
// zip64 end record, which counts more, only for archives past 4 GiB.
constexpr std::size_t kMaxPlainEntries = 0xffff;

// Least significant byte first: value 0x0102 with width 2 appends 02 01.
void putLittleEndian(QByteArray* bytes, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes->append(char(value >> (8 * i)));
}

// Gives the archive at path, which minizip finished with a plain end record
// that counts 0xffff entries, the zip64 end record and locator that count
// all of them, as readers (libzip among them) need.  An archive that has
// them already is left as it is.
bool countEntriesInZip64(const QByteArray& path, quint64 entries)
{
    // The sizes of a plain end record without a comment and of a zip64 locator; zipClose is given
    // no comment, so the end record fills the last 22 bytes.
    constexpr int kEndSize = 22;
    constexpr int kLocatorSize = 20;
    UniqueFd fd(::open(path.constData(), O_RDWR | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || info.st_size < kEndSize + kLocatorSize)
        return false;
    // The tail covers the 20 bytes where a zip64 locator would sit, followed by the plain end
    // record.
    const off_t endAt = info.st_size - kEndSize;
    QByteArray tail(kEndSize + kLocatorSize, '\0');
    if (::pread(fd.get(), tail.data(), std::size_t(tail.size()), endAt - kLocatorSize) != tail.size())
        return false;
    // Reads a little-endian field of width bytes at offset at within tail.
    auto number = [&](int at, int width) {
        quint64 value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = (value << 8) | quint8(tail[at + i]);
        return value;
    };
    // The plain end record's signature must sit exactly 22 bytes from the end; anything else there
    // leaves the file untouched and fails.
    if (number(kLocatorSize, 4) != 0x06054b50)
        return false;
    if (number(0, 4) == 0x07064b50)
        return true; // minizip wrote them (an archive past 4 GiB)
    // The central directory's size and offset, at bytes 12 and 16 of the plain end record, are
    // copied into the zip64 record.
    const quint64 directorySize = number(kLocatorSize + 12, 4);
    const quint64 directoryOffset = number(kLocatorSize + 16, 4);
    QByteArray end;
    putLittleEndian(&end, 0x06064b50, 4); // the zip64 end record
    // The zip64 record's remaining length: its 56 bytes minus the 12 of the signature and this
    // field.
    putLittleEndian(&end, 44, 8);
    putLittleEndian(&end, (kUnixHost << 8) | 45, 2);
    putLittleEndian(&end, 45, 2);
    // This disk's number and the directory's disk number, four zero bytes each.
    putLittleEndian(&end, 0, 8);
    putLittleEndian(&end, entries, 8);
    putLittleEndian(&end, entries, 8);
    putLittleEndian(&end, directorySize, 8);
    putLittleEndian(&end, directoryOffset, 8);
    putLittleEndian(&end, 0x07064b50, 4); // its locator
    putLittleEndian(&end, 0, 4);
    // The new records are written where the plain end record began, so endAt is the zip64 record's
    // offset and the plain record moves 76 bytes later.
    putLittleEndian(&end, quint64(endAt), 8);
    putLittleEndian(&end, 1, 4);
    end += tail.mid(kLocatorSize); // the plain end record, as minizip wrote it
    return ::pwrite(fd.get(), end.constData(), std::size_t(end.size()), endAt) == end.size();
}

// ---- Packing

// Files are deflated in pieces of kChunkSize on worker threads, each piece
// ending on a byte boundary (a sync flush) so that the pieces of one file
// join into one deflate stream; the archive itself is written in order on
// the calling thread.
constexpr std::size_t kChunkSize = 1 << 20;

// One deflated piece: raw deflate output, the CRC and count of the bytes actually read, and
// whether reading and deflating both succeeded.
struct Chunk {
    std::vector<unsigned char> deflated;
    uLong crc = 0;
    std::size_t size = 0; // bytes read
    bool ok = false;
};

// Opens the file afresh with O_NOFOLLOW so that each worker has its own descriptor. It deflates
// the piece in one call into a buffer sized by deflateBound with spare room for the flush marker.
// The stream is raw (-MAX_WBITS, no zlib header) and starts with an empty window, so consecutive
// pieces concatenate into one valid deflate stream.
Chunk deflateChunk(const std::string& path, off_t offset, std::size_t length, bool last)
{
    Chunk chunk;
    std::vector<unsigned char> input(length);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return chunk;
    const UniqueFd closer(fd);
    while (chunk.size < length) {
        const ssize_t count = ::pread(fd, input.data() + chunk.size, length - chunk.size, offset + off_t(chunk.size));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return chunk;
        // A short read leaves size below length; CRC and size then describe only what was read,
        // and write() sums the same sizes into the entry's recorded length.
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
    // Only the file's last piece ends the stream; the others stop at a byte boundary with
    // Z_SYNC_FLUSH.
    const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    // All input must be consumed in this single call; any leftover means the buffer was too small
    // and the piece is marked failed.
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
        // hardware_concurrency may report 0 when unknown; the clamp turns that into one thread and
        // caps the pool at eight.
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        for (unsigned i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { run(); });
    }
    ~ChunkPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the lock so that a worker between its predicate check and its wait cannot
            // miss the notification.
            m_stopping = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }
    std::size_t size() const { return m_threads.size(); }

    // Tasks start in FIFO order but may finish out of order on several threads; the caller
    // restores the order by waiting on the futures in the order they were submitted.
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
                // A worker leaves only when the queue is empty, so tasks queued before destruction
                // still run.
                if (m_tasks.empty())
                    return;
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            // Runs outside the lock so the other workers can take tasks meanwhile.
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

    // One entry from what lies at path (not followed when it is a link);
    // a stored file is not compressed.
    Result add(const std::string& path, const std::string& name, bool stored = false)
    {
        Planned entry;
        entry.path = path;
        entry.name = name;
        entry.stored = stored;
        // lstat, so a link becomes an entry of its own instead of its target's content.
        if (::lstat(path.c_str(), &entry.info) != 0)
            return failure(systemError(QStringLiteral("Cannot read"), path));
        if (S_ISDIR(entry.info.st_mode)) {
            entry.name += "/";
        } else if (S_ISLNK(entry.info.st_mode)) {
            entry.target.resize(kMaxLinkTarget);
            const ssize_t length = ::readlink(path.c_str(), entry.target.data(), entry.target.size());
            if (length < 0)
                return failure(systemError(QStringLiteral("Cannot read the link"), path));
            // readlink does not null-terminate; the returned length trims the buffer to the
            // target's bytes.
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
        // The listing is finished and the stream closed before any recursion, so only one
        // directory stream is open at a time.
        std::vector<std::string> names;
        while (dirent* entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(directory);
        // Byte-wise sorting makes the archive order independent of readdir's order; each folder's
        // entry is planned before its contents.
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
        // The archive is private to the user from its first byte.
        const QByteArray path = QFile::encodeName(m_path);
        // The mode given to O_CREAT applies only to a new file and is masked by umask; fchmod sets
        // 0600 on an existing file too. minizip then reopens the file by path, which truncates it
        // but keeps that mode.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::fchmod(fd, 0600) != 0) {
            if (fd >= 0)
                ::close(fd);
            return failure(QStringLiteral("Cannot create the archive %1").arg(m_path));
        }
        ::close(fd);
        zipFile zip = zipOpen64(path.constData(), APPEND_STATUS_CREATE);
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
        // Every regular, non-stored file yields at least one piece because of the do-while. An
        // empty file gives one zero-length last piece, and a 2.5 MiB file gives pieces of 1, 1 and
        // 0.5 MiB, the last one marked.
        std::vector<Piece> pieces;
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            if (!S_ISREG(m_entries[i].info.st_mode) || m_entries[i].stored)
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
        // Limits the pieces held in memory to four per worker thread.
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
        // Entries are walked in the same order, with the same skips, as when the pieces were
        // built, so the front future is always the current file's next piece.
        for (std::size_t i = 0; i < m_entries.size() && result; ++i) {
            const Planned& entry = m_entries[i];
            if (!S_ISREG(entry.info.st_mode) || entry.stored) {
                result = writeEntry(entry);
                continue;
            }
            // Opened raw: minizip writes the bytes it is given uncompressed, and the CRC and size
            // arrive at close.
            if (!open(entry, true)) {
                result = failure(QStringLiteral("Cannot add %1 to %2").arg(QString::fromStdString(entry.name), m_path));
                break;
            }
            uLong crc = crc32(0, nullptr, 0);
            ZPOS64_T size = 0;
            bool ok = true;
            // Reads pieces until the one marked last is taken. After a failed piece the loop keeps
            // consuming, so the next file starts at its own first piece.
            for (bool last = false; !last && !stopped(&result);) {
                fill();
                Chunk chunk = pending.front().get();
                pending.pop_front();
                // The index of the piece just popped. With 5 submitted and 3 still pending after
                // the pop, it is 5 - 3 - 1 = 1.
                last = pieces[submitted - pending.size() - 1].last;
                ok = ok && chunk.ok
                    && (chunk.deflated.empty()
                        || zipWriteInFileInZip(zip, chunk.deflated.data(), unsigned(chunk.deflated.size())) == ZIP_OK);
                // Joins the running CRC with this piece's CRC, given the piece's length, into the
                // CRC of everything read so far.
                crc = crc32_combine(crc, chunk.crc, z_off_t(chunk.size));
                size += chunk.size;
            }
            // The entry is closed even after a failure so that minizip can go on to the next entry
            // or close the archive.
            const bool closed = zipCloseFileInZipRaw64(zip, size, crc) == ZIP_OK;
            // A result already set, such as the quitting message from stopped(), is kept.
            if (result && (!ok || !closed))
                result = failure(QStringLiteral("Cannot write %1 into %2").arg(QString::fromStdString(entry.name), m_path));
        }
        while (!pending.empty()) { // an error stopped the writing: let the workers finish
            pending.front().wait();
            pending.pop_front();
        }
        m_zip = nullptr;
        if (zipClose(zip, nullptr) != ZIP_OK && result)
            result = failure(QStringLiteral("Cannot finish the archive %1").arg(m_path));
        // With 70000 entries, for example, the plain record alone cannot hold the count, so the
        // zip64 records are added to the closed file.
        if (result && m_entries.size() >= kMaxPlainEntries && !countEntriesInZip64(path, m_entries.size()))
            result = failure(QStringLiteral("Cannot finish the archive %1").arg(m_path));
        return result;
    }

private:
    struct Planned {
        std::string path;
        std::string name;
        std::string target; // of a link
        struct stat info {};
        bool stored = false;
    };

    bool open(const Planned& entry, bool deflated)
    {
        zip_fileinfo fileInfo {};
        struct tm local {};
        const time_t modified = entry.info.st_mtime;
        // The date is stored as local time from the planned lstat; tm_mon stays zero-based, and
        // tm_year is passed as the full year.
        localtime_r(&modified, &local);
        fileInfo.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        fileInfo.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        fileInfo.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        fileInfo.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        fileInfo.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        fileInfo.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
        // The upper 16 bits hold the st_mode bits, including the file type, so readers can restore
        // modes and recognize links.
        fileInfo.external_fa = (static_cast<uLong>(entry.info.st_mode) & 0xffff) << 16;
        const bool zip64 = S_ISREG(entry.info.st_mode) && static_cast<ZPOS64_T>(entry.info.st_size) >= kZip64Threshold;
        const uLong versionMadeBy = (kUnixHost << 8) | (zip64 ? 45 : 20);
        // Names are stored byte for byte; only valid UTF-8 is marked as such.
        const uLong flags = QByteArrayView(entry.name).isValidUtf8() ? kUTF8NamesFlag : 0;
        // A deflated entry uses method 8 with raw set. Otherwise method 0 stores the bytes as
        // written, and minizip computes their CRC itself.
        return zipOpenNewFileInZip4_64(m_zip, entry.name.c_str(), &fileInfo, nullptr, 0, nullptr, 0, nullptr,
                                       deflated ? Z_DEFLATED : 0, deflated ? Z_DEFAULT_COMPRESSION : 0, deflated ? 1 : 0,
                                       -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, versionMadeBy, flags,
                                       zip64 ? 1 : 0)
            == ZIP_OK;
    }

    // A folder, a link (its target as its content) or a stored file.
    Result writeEntry(const Planned& entry)
    {
        // A folder writes no content, and a link writes its target as its content.
        bool ok = open(entry, false);
        if (ok && !entry.target.empty())
            ok = zipWriteInFileInZip(m_zip, entry.target.data(), unsigned(entry.target.size())) == ZIP_OK;
        if (ok && S_ISREG(entry.info.st_mode))
            ok = copyFile(entry.path);
        // The entry is closed whatever happened before, and the close's failure also counts.
        ok = zipCloseFileInZip(m_zip) == ZIP_OK && ok;
        if (!ok)
            return failure(QStringLiteral("Cannot write %1 into %2").arg(QString::fromStdString(entry.name), m_path));
        return success();
    }

    bool copyFile(const std::string& path)
    {
        // O_NOFOLLOW makes the open fail if the path was replaced by a link after planning.
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid())
            return false;
        std::vector<char> buffer(kChunkSize);
        for (;;) {
            const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return false;
            if (count == 0)
                return true;
            // The quit check after each 1 MiB block ends copying a large stored file early.
            if (zipWriteInFileInZip(m_zip, buffer.data(), unsigned(count)) != ZIP_OK || Dispatch::isFinishingBackground())
                return false;
        }
    }

    // The program is quitting: the archive is given up (its caller removes it).
    bool stopped(Result* result)
    {
        if (!Dispatch::isFinishingBackground())
            return false;
        *result = failure(QStringLiteral("Stopped writing %1: the program is quitting").arg(m_path));
        return true;
    }

    QString m_path;
    zipFile m_zip = nullptr;
    std::vector<Planned> m_entries;
};

bool isArchive(const std::string& name)
{
    // A bare ".zip" is not counted. The match ignores case, so "Bundle.ZIP" is stored.
    return name.size() > 4 && QByteArrayView(name).last(4).compare(".zip", Qt::CaseInsensitive) == 0;
}

} // namespace

ZipArchive::Result ZipArchive::createZipFileAtPath(const QString& zipPath, const QString& folder)
{
    struct stat info {};
    const std::string root = QFile::encodeName(folder).toStdString();
    // stat follows links, so folder may be a link to a directory; entries below it are still read
    // with lstat.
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
        const std::string path = QFile::encodeName(file).toStdString();
        // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path becomes the
        // name.
        const std::string name = path.substr(path.rfind('/') + 1);
        if (Result added = writer.add(path, name, isArchive(name)); !added)
            return added;
    }
    return writer.write();
}

} // namespace ltf
