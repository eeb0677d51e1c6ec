#pragma once

// The pieces of the one-instance-per-user rule that need no Qt, so that a
// launch that only hands its URLs over can do it without loading Qt (see
// UrlEvents, which builds on them, and LTFPicker's launcher).
//
// The running instance holds a lock file beside its socket, both in a
// folder that only the user can enter.  A launch hands each URL over in a
// message of its own: a frame with the launch's working folder (relative
// paths are read from it), then a frame with the URL, or one frame asking
// for a plain re-open.  A frame is its kind, its length (4 bytes,
// big-endian) and its bytes, so that no text inside a URL can read as
// another frame.  The launch then stops writing, and the instance answers
// each URL it has taken with one byte, taken or refused.  An instance that
// is going away closes the connection without an answer: the launch hands
// the URL to the next instance instead.

#include "platform/unique_fd.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ltf::single_instance {

// The longest URL, in bytes of UTF-8, that a launch hands over or an
// instance takes from its own command line.
inline constexpr std::size_t kMaxLinkBytes = 64 * 1024;
// The longest working folder sent along.
inline constexpr std::size_t kMaxFolderBytes = 4096;
// No message of a launch needs more (a folder and a URL, with their frame
// headers); a longer one is dropped.
inline constexpr std::size_t kMaxMessageBytes = kMaxLinkBytes + kMaxFolderBytes + 2 * 5;
inline constexpr char kOpenFrame = 'o';
inline constexpr char kReopenFrame = 'r';
inline constexpr char kFolderFrame = 'w';
// The instance's answer for each open or re-open frame it has taken.
inline constexpr char kTaken = '+';
inline constexpr char kRefused = '-';

// The first of these that is a private folder of the user (its own, mode
// 0700, no link) short enough for a socket path in it: $XDG_RUNTIME_DIR;
// "lanternfold-<uid>" in the temporary folder; "lanternfold-<host>" in the
// user's cache folder ($XDG_CACHE_HOME, or ~/.cache), made with mode 0700
// when missing.  Empty when none is.
std::string runtimeFolder();
// The two folders runtimeFolder falls back to, in order.
std::vector<std::string> fallbackFolders();

// A command-line argument as UTF-8 text: valid UTF-8 sequences stay as they
// are and every other byte is percent-encoded ("caf\xe9" -> "caf%E9"), so
// that no byte is lost or replaced.
std::string encodeInvalidUtf8(std::string_view bytes);

struct Frame {
    char kind;
    std::string payload;
};
// The message that hands one URL over, to be read against folder (none when
// empty); a re-open when url is empty.
std::string encode(std::string_view folder, const std::optional<std::string>& url);
// The frames of a message, in order; nothing when it is not whole.
std::optional<std::vector<Frame>> decode(std::string_view message);

// Takes the lock at lockPath (made when missing, mode 0600, never through a
// link).  Answers the open descriptor that holds it, -1 when another process
// holds it (heldByAnother set) or it cannot be had.
int takeLock(const std::string& lockPath, bool* heldByAnother);
// True when another process holds the lock at lockPath.  (For the moment of
// the test this process holds it: an instance that starts just then finds it
// taken and tries again.)
bool isLocked(const std::string& lockPath);

// Listens on socketPath for later launches, with a non-blocking descriptor
// closed on exec.  The socket is made user-only under another name and moved
// into place once it listens, so that a launch never finds it half made and
// a socket left by an instance that was killed is replaced.  Invalid (errno
// set) when it cannot listen.
UniqueFd listen(const std::string& socketPath);

enum class Answer {
    Taken,
    Refused,
    NoInstance, // nobody holds the lock: no instance runs
    TimedOut,
};
// Hands one message to the instance that holds the lock beside socketPath
// (socketPath + ".lock").  While that instance starts, its queue is full,
// or it goes away without answering, it is tried again until the deadline;
// a message it received whole but did not answer in time is TimedOut and
// never sent again.  A message longer than kMaxMessageBytes is refused
// without being sent.
Answer handOver(const std::string& socketPath, std::string_view message, std::chrono::steady_clock::time_point deadline);

} // namespace ltf::single_instance
