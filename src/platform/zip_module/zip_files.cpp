/*
 * Writes file entries below a root folder descriptor. writeFiles keeps only the last entry for
 * each path, picks a thread count from the number of files and bytes, and lets each thread take
 * batches of indexes from a shared counter, writing each entry with its own open archive and its
 * own FolderCache. writeFile gets the parent folder from the cache (one openat2 call that refuses
 * links, otherwise a walk with openFolder), creates the file exclusively after clearing anything
 * but a folder in its way, streams the data into it with holes for zero blocks, then sets its
 * size, mode and time. The failure with the lowest index is returned, and it stops threads from
 * taking more batches.
 */
#include "platform/zip_module/zip_files.h"

#include <QString>

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace ltf::zipmodule {

namespace {

constexpr std::size_t kSparseBlock = 64 * 1024;
// Threads are worth their start from this many files or bytes on.
constexpr std::size_t kFilesPerThread = 64;
// 16 MiB.
constexpr zip_uint64_t kBytesPerThread = 16 << 20;
constexpr unsigned kMaxThreads = 4;
// Entries a thread takes at a time: neighbours share their folder.
constexpr std::size_t kBatch = 16;

bool isZeros(const char* data, std::size_t length)
{
    // A block is all zeros when its first byte is zero and it equals itself shifted by one byte.
    // An empty block counts as not zero.
    return length > 0 && data[0] == 0 && std::memcmp(data, data + 1, length - 1) == 0;
}

// Writes data at the descriptor's position; runs of zeros become holes.
bool writeSparse(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        const std::size_t block = std::min(length, kSparseBlock);
        // A zero block is skipped with lseek, leaving a hole; lseek alone does not lengthen the
        // file, so writeFile sets the final length afterwards.
        if (isZeros(data, block)) {
            if (::lseek(fd, off_t(block), SEEK_CUR) < 0)
                return false;
        } else {
            for (std::size_t done = 0; done < block;) {
                const ssize_t written = ::write(fd, data + done, block - done);
                // A write of 0 bytes counts as failure, so the loop cannot spin forever.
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

// The folder of the last file written, kept open for the next one.
class FolderCache {
public:
    explicit FolderCache(int root)
        : m_root(root)
    {
    }

    int open(const Components& components, Result* failed)
    {
        // The parent folder's path, without the leaf. Example: "a/b/c.txt" gives "a/b", and
        // "c.txt" gives "" for the root itself.
        const std::string path = join(components, components.size() - 1);
        // Neighbouring entries usually share a folder, so the batches of writeFiles mostly hit
        // this reuse.
        if (m_fd.valid() && path == m_path)
            return m_fd.get();
        // m_path is stored before opening; if the open fails, m_fd is invalid and the next call
        // opens again.
        m_path = path;
        m_fd = openBeneath(components, failed);
        return m_fd.get();
    }

private:
    // One call when the kernel can refuse links on the way itself.
    UniqueFd openBeneath(const Components& components, Result* failed)
    {
        // The root itself, duplicated so that m_fd can own its own descriptor.
        if (m_path.empty())
            return UniqueFd(::dup(m_root));
        open_how how {};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        // RESOLVE_BENEATH keeps the whole lookup below m_root, and RESOLVE_NO_SYMLINKS refuses any
        // link on the way.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, m_root, m_path.c_str(), &how, sizeof how);
        if (fd >= 0)
            return UniqueFd(int(fd));
        // Any failure of openat2, whether an older kernel, a missing folder or a link, falls back
        // to the walk, which makes missing folders and refuses links itself.
        return openFolder(m_root, components, components.size() - 1, failed);
    }

    int m_root;
    std::string m_path;
    UniqueFd m_fd;
};

Result writeFile(zip_t* zip, const Member& member, FolderCache& folders)
{
    Result failed;
    const Components components = member.components();
    const int parent = folders.open(components, &failed);
    if (parent < 0)
        return failed;
    const std::string& leaf = components.back();
    // O_EXCL with O_NOFOLLOW never writes into an existing file or through a link at the leaf;
    // 0600 holds until fchmod sets the entry's mode.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(::openat(parent, leaf.c_str(), flags, 0600));
    if (!fd.valid() && errno == EEXIST) {
        // Whatever stands at the leaf, a file or a link, is removed and the create is tried once
        // more; a folder there stops the entry.
        if (!clearSlot(parent, leaf))
            return failure(QStringLiteral("Cannot replace %1: a folder stands there").arg(display(member.name)));
        fd = UniqueFd(::openat(parent, leaf.c_str(), flags, 0600));
    }
    if (!fd.valid())
        return systemFailure(QStringLiteral("Cannot write"), member.name);
    bool writeFailed = false;
    // The limit is the entry's own size, so any data past what it claims makes it damaged.
    const bool intact = readMember(zip, member, member.size, [&](const char* data, std::size_t length) {
        writeFailed = !writeSparse(fd.get(), data, length);
        return !writeFailed;
    });
    // The write failure is tested first, because a refused piece also makes readMember report the
    // entry as not intact.
    if (writeFailed)
        return systemFailure(QStringLiteral("Cannot write"), member.name);
    if (!intact)
        return failure(QStringLiteral("The entry %1 is damaged").arg(display(member.name)));
    // This sets the length the holes left open. Example: a 1 MiB entry of zeros writes no data,
    // and ftruncate gives the file its 1 MiB.
    if (::ftruncate(fd.get(), off_t(member.size)) != 0)
        return systemFailure(QStringLiteral("Cannot write"), member.name);
    ::fchmod(fd.get(), member.mode);
    const struct timespec times[2] = {{member.modified, 0}, {member.modified, 0}};
    ::futimens(fd.get(), times);
    return success();
}

} // namespace

// A cache used for a single file, so nothing is reused.
Result writeFile(zip_t* zip, const Member& member, int root)
{
    FolderCache folders(root);
    return writeFile(zip, member, folders);
}

Result writeFiles(const QByteArray& zipPath, const QByteArray& entry, zip_t* zip, const std::vector<const Member*>& members,
                  int root)
{
    // Of several entries of one name the last wins.
    std::vector<const Member*> files;
    std::unordered_map<std::string, std::size_t> slot;
    zip_uint64_t bytes = 0;
    for (const Member* member : members) {
        // A repeated path takes over the first one's place. Example: paths a, b, a give files [the
        // second a, b].
        const auto [at, fresh] = slot.emplace(member->path, files.size());
        if (fresh)
            files.push_back(member);
        else
            files[at->second] = member;
        // bytes counts every member, including the ones replaced, and only guides the thread
        // count.
        bytes += member->size;
    }

    // Example: 200 files holding 40 MiB give max(3, 2) = 3 threads wanted.
    const unsigned wanted = unsigned(std::max<zip_uint64_t>(files.size() / kFilesPerThread, bytes / kBytesPerThread));
    // The count is also capped by the hardware threads and the number of files, then clamped to
    // 1..4; with no files (or a hardware count of 0) one thread runs, and it returns at once.
    const unsigned threads = std::clamp(std::min({wanted, std::thread::hardware_concurrency(), unsigned(files.size())}), 1u, kMaxThreads);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failed;
    // This starts past the last index, so any failure is lower.
    std::size_t firstFailure = files.size();
    Result result = success();
    auto work = [&](zip_t* archive) {
        FolderCache folders(root);
        while (!stop) {
            // fetch_add gives each thread its own batch of 16 indexes; a start past the end
            // finishes that thread.
            const std::size_t begin = next.fetch_add(kBatch);
            if (begin >= files.size())
                return;
            for (std::size_t i = begin; i < std::min(begin + kBatch, files.size()); ++i) {
                Result written = writeFile(archive, *files[i], folders);
                if (written)
                    continue;
                std::lock_guard<std::mutex> lock(failed);
                // Only the failure with the lowest index is kept. Other threads finish their
                // current batch and stop when they next check stop.
                if (i < firstFailure) {
                    firstFailure = i;
                    result = std::move(written);
                }
                stop = true;
                return;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i)
        helpers.emplace_back([&] {
            // A helper that cannot open the archive leaves its share to the others.
            const Archive own = openArchive(zipPath, entry, nullptr);
            if (own)
                work(own.zip.get());
        });
    // The calling thread works as well and is counted in threads.
    work(zip);
    // All helpers are joined before returning, since work refers to this function's locals.
    for (std::thread& helper : helpers)
        helper.join();
    return result;
}

} // namespace ltf::zipmodule
