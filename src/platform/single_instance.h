#pragma once

// The pieces of the one-instance-per-user rule that need no Qt, so that a
// launch that only hands its URLs over can do it without loading Qt (see
// UrlEvents, which builds on them, and LTFPicker's launcher).
//
// The running instance holds a lock file beside its socket, both in a
// folder that only the user can enter.  A message to it is a frame per URL,
// or one frame asking for a plain re-open: a frame is its kind, its length
// (4 bytes, big-endian) and its bytes, so that no text inside a URL can read
// as another frame.

#include "platform/unique_fd.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ltf::single_instance {

// No URL needs more; a longer message is dropped.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr char kOpenFrame = 'o';
inline constexpr char kReopenFrame = 'r';

// $XDG_RUNTIME_DIR when it is the user's own; otherwise "lanternfold-<uid>"
// of the user's own in the temporary folder, made with mode 0700.  Empty
// when neither is private (someone else made the folder first, or a link).
std::string runtimeFolder();
// The folder runtimeFolder falls back to.
std::string fallbackFolder();

struct Frame {
    char kind;
    std::string payload;
};
// The message that hands urls over (a re-open when there are none).
std::string encode(const std::vector<std::string>& urls);
// The frames of a message, in order; nothing when it is not whole.
std::optional<std::vector<Frame>> decode(std::string_view message);

// Takes the lock at lockPath (made when missing, mode 0600, never through a
// link).  Answers the open descriptor that holds it, -1 when another process
// holds it (heldByAnother set) or it cannot be had.
int takeLock(const std::string& lockPath, bool* heldByAnother);
// True when another process holds the lock at lockPath.
bool isLocked(const std::string& lockPath);

// Listens on socketPath for later launches, with a non-blocking descriptor
// closed on exec.  The socket is made user-only under another name and moved
// into place once it listens, so that a launch never finds it half made and
// a socket left by an instance that was killed is replaced.  Invalid (errno
// set) when it cannot listen.
UniqueFd listen(const std::string& socketPath);

// Hands message to whoever listens on the socket, trying again until
// timeoutMs have passed; false when nobody took it.
bool send(const std::string& socketPath, std::string_view message, int timeoutMs);

} // namespace ltf::single_instance
