#include "platform/single_instance.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ltf::single_instance {

namespace {

constexpr std::size_t kFrameHeader = 5;
// Launches that may wait to be accepted at once.
constexpr int kBacklog = 50;

// Answers false (errno set) when the path does not fit in an address.
bool addressOf(const std::string& socketPath, sockaddr_un* address)
{
    *address = {};
    address->sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address->sun_path, socketPath.c_str(), socketPath.size() + 1);
    return true;
}

// A folder that only this user can enter, checked without following links.
bool isPrivateFolder(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 077) == 0;
}

// One attempt: connects without waiting for a full queue to drain, then
// writes the whole message before the deadline.
bool sendOnce(const std::string& socketPath, std::string_view message, std::chrono::steady_clock::time_point deadline)
{
    sockaddr_un address {};
    if (!addressOf(socketPath, &address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    for (std::size_t at = 0; sent && at < message.size();) {
        const ssize_t n = ::send(fd, message.data() + at, message.size() - at, MSG_NOSIGNAL);
        if (n > 0) {
            at += std::size_t(n);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting {fd, POLLOUT, 0};
        sent = n < 0 && (errno == EAGAIN || errno == EINTR) && left.count() > 0
            && ::poll(&waiting, 1, int(left.count())) >= 0;
    }
    ::close(fd);
    return sent;
}

} // namespace

std::string fallbackFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/lanternfold-" + std::to_string(::geteuid());
}

std::string runtimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && isPrivateFolder(runtime))
        return runtime;
    const std::string fallback = fallbackFolder();
    ::mkdir(fallback.c_str(), 0700);
    return isPrivateFolder(fallback) ? fallback : std::string();
}

std::string encode(const std::vector<std::string>& urls)
{
    std::string message;
    const auto frame = [&message](char kind, std::string_view payload) {
        const auto length = static_cast<std::uint32_t>(payload.size());
        message += kind;
        for (int shift = 24; shift >= 0; shift -= 8)
            message += static_cast<char>((length >> shift) & 0xff);
        message += payload;
    };
    if (urls.empty())
        frame(kReopenFrame, {});
    for (const std::string& url : urls)
        frame(kOpenFrame, url);
    return message;
}

std::optional<std::vector<Frame>> decode(std::string_view message)
{
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < message.size();) {
        if (message.size() - at < kFrameHeader)
            return std::nullopt;
        const char kind = message[at];
        std::uint32_t length = 0;
        for (std::size_t i = 1; i < kFrameHeader; ++i)
            length = (length << 8) | static_cast<unsigned char>(message[at + i]);
        at += kFrameHeader;
        if ((kind != kOpenFrame && kind != kReopenFrame) || length > message.size() - at)
            return std::nullopt;
        frames.push_back({kind, std::string(message.substr(at, length))});
        at += length;
    }
    return frames;
}

int takeLock(const std::string& lockPath, bool* heldByAnother)
{
    *heldByAnother = false;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *heldByAnother = errno == EWOULDBLOCK;
        ::close(fd);
        return -1;
    }
    return fd;
}

bool isLocked(const std::string& lockPath)
{
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // lets go of the lock when this took it
    return held;
}

UniqueFd listen(const std::string& socketPath)
{
    const std::string fresh = socketPath + ".new";
    sockaddr_un address {};
    if (!addressOf(fresh, &address))
        return {};
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return {};
    ::unlink(fresh.c_str()); // left by an instance killed while it started
    const bool listening = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && ::chmod(fresh.c_str(), 0600) == 0 && ::listen(fd.get(), kBacklog) == 0
        && ::rename(fresh.c_str(), socketPath.c_str()) == 0;
    if (!listening) {
        const int error = errno;
        ::unlink(fresh.c_str());
        errno = error;
        return {};
    }
    return fd;
}

bool send(const std::string& socketPath, std::string_view message, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (sendOnce(socketPath, message, deadline))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The instance is starting, or its queue is full: soon again.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace ltf::single_instance
