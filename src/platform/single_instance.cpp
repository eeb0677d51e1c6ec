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

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrameHeader = 5;
// Launches that may wait to be accepted at once.
constexpr int kBacklog = 50;
// The longest socket file name (with the suffix of the one being made)
// that a runtime folder must leave room for.
constexpr std::size_t kLongestSocketName = 32;
// How often a launch looks again while an instance starts or goes.
constexpr auto kRetryInterval = std::chrono::milliseconds(10);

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

std::string withoutTrailingSlashes(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

int millisecondsLeft(Clock::time_point deadline)
{
    // Rounded up: a wait never ends before its deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits until fd is ready for events or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd waiting {fd, events, 0};
        const int n = ::poll(&waiting, 1, millisecondsLeft(deadline));
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// One attempt: connects, writes the whole message, stops writing and reads
// the answer.  NotDelivered when nobody listens or the instance closed the
// connection without answering (it went away, say): the message may go to
// the next instance.  A message written whole and not answered in time is
// never written again, as the instance may still take it.
enum class Exchange { Taken, Refused, NotDelivered, NoAnswer };
Exchange exchangeOnce(const std::string& socketPath, std::string_view message, Clock::time_point deadline)
{
    sockaddr_un address {};
    if (!addressOf(socketPath, &address))
        return Exchange::NotDelivered;
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid() || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Exchange::NotDelivered;
    for (std::size_t at = 0; at < message.size();) {
        const ssize_t n = ::send(fd.get(), message.data() + at, message.size() - at, MSG_NOSIGNAL);
        if (n > 0)
            at += std::size_t(n);
        else if (!(n < 0 && (errno == EAGAIN || errno == EINTR) && waitFor(fd.get(), POLLOUT, deadline)))
            return Exchange::NotDelivered;
    }
    ::shutdown(fd.get(), SHUT_WR);
    for (;;) {
        char answer = 0;
        const ssize_t n = ::recv(fd.get(), &answer, 1, 0);
        if (n == 1)
            return answer == kRefused ? Exchange::Refused : Exchange::Taken;
        if (n == 0 || !(errno == EAGAIN || errno == EINTR))
            return Exchange::NotDelivered;
        if (!waitFor(fd.get(), POLLIN, deadline))
            return Exchange::NoAnswer;
    }
}

// The length of the valid UTF-8 sequence at the start of bytes; 0 when
// there is none (a stray, overlong, surrogate or cut-off sequence).
std::size_t utf8SequenceLength(std::string_view bytes)
{
    const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf; // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (bytes.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf)
            return 0;
    return length;
}

} // namespace

std::vector<std::string> fallbackFolders()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string temporary = withoutTrailingSlashes(tmp && *tmp ? tmp : "/tmp");
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::string cache;
    if (cacheHome && *cacheHome == '/')
        cache = withoutTrailingSlashes(cacheHome);
    else if (home && *home == '/')
        cache = withoutTrailingSlashes(home) + "/.cache";
    // The host's name keeps apart computers that share a home folder.
    char host[65] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !*host)
        std::strcpy(host, "localhost");
    std::vector<std::string> folders{temporary + "/lanternfold-" + std::to_string(::geteuid())};
    if (!cache.empty())
        folders.push_back(cache + "/lanternfold-" + host);
    return folders;
}

std::string runtimeFolder()
{
    const auto fits = [](const std::string& folder) {
        return folder.size() + 1 + kLongestSocketName < sizeof(sockaddr_un::sun_path);
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && fits(runtime) && isPrivateFolder(runtime))
        return runtime;
    for (const std::string& folder : fallbackFolders()) {
        if (!fits(folder))
            continue;
        ::mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700); // the cache folder, when missing
        ::mkdir(folder.c_str(), 0700);
        if (isPrivateFolder(folder))
            return folder;
    }
    return {};
}

std::string encodeInvalidUtf8(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        if (const std::size_t length = utf8SequenceLength(bytes)) {
            text.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
            continue;
        }
        const auto byte = static_cast<unsigned char>(bytes.front());
        text += '%';
        text += kHex[byte >> 4];
        text += kHex[byte & 0xf];
        bytes.remove_prefix(1);
    }
    return text;
}

std::string encode(std::string_view folder, const std::optional<std::string>& url)
{
    std::string message;
    const auto frame = [&message](char kind, std::string_view payload) {
        const auto length = static_cast<std::uint32_t>(payload.size());
        message += kind;
        for (int shift = 24; shift >= 0; shift -= 8)
            message += static_cast<char>((length >> shift) & 0xff);
        message += payload;
    };
    if (!url) {
        frame(kReopenFrame, {});
        return message;
    }
    if (!folder.empty() && folder.size() <= kMaxFolderBytes)
        frame(kFolderFrame, folder);
    frame(kOpenFrame, *url);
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
        if ((kind != kOpenFrame && kind != kReopenFrame && kind != kFolderFrame) || length > message.size() - at)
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

Answer handOver(const std::string& socketPath, std::string_view message, Clock::time_point deadline)
{
    // No instance takes a message no launch needs: it is refused here.
    if (message.size() > kMaxMessageBytes)
        return Answer::Refused;
    const std::string lockPath = socketPath + ".lock";
    for (;;) {
        // Only a running instance holds the lock: whatever else answers on
        // the socket's path is never handed anything.
        if (!isLocked(lockPath))
            return Answer::NoInstance;
        switch (exchangeOnce(socketPath, message, deadline)) {
        case Exchange::Taken:
            return Answer::Taken;
        case Exchange::Refused:
            return Answer::Refused;
        case Exchange::NoAnswer:
            return Answer::TimedOut;
        case Exchange::NotDelivered:
            break;
        }
        if (Clock::now() >= deadline)
            return Answer::TimedOut;
        // It is starting, its queue is full, or it is going away.
        std::this_thread::sleep_for(kRetryInterval);
    }
}

} // namespace ltf::single_instance
