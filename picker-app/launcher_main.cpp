// ltfpicker: what the desktop runs for every link.  It hands each link, with
// the folder it runs in, to the running LTFPicker without loading Qt, and
// starts LTFPicker (ltfpicker-app beside it) in the background when none
// runs, or when the one running goes away before it took every link.  It
// ends with 0 once every link was taken, 1 when one was refused or could
// not be handed over, so that the caller can fall back.
#include "picker/keys.h"
#include "platform/single_instance.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace instance = ltf::single_instance;
using Clock = std::chrono::steady_clock;

constexpr const char* kProgramName = "ltfpicker-app";
// Time for LTFPicker to start (on a busy computer) or to take a link.
constexpr auto kHandOverTimeout = std::chrono::seconds(20);
// LTFPicker is started at most this often for one launch.
constexpr int kMaxStarts = 3;

// The folder of this program.
std::string ownFolder()
{
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    const std::string self(path, std::size_t(n));
    return self.substr(0, self.rfind('/'));
}

// At most 200 bytes of text, control characters shown as '?', for a line
// on the caller's terminal.
std::string printable(const std::string& text)
{
    std::string shown = text.substr(0, 200);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return shown;
}

std::string workingFolder()
{
    char folder[PATH_MAX];
    return ::getcwd(folder, sizeof folder) ? std::string(folder) : std::string();
}

// LTFPicker in the background, in a session of its own, so that it outlives
// this launch and the terminal or program that ran it.  It writes its log to
// the standard error it inherits, unless that is a pipe, which nobody may
// read once this launch has ended.
pid_t startInBackground(const std::string& program)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    struct stat info {};
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    if (::fstat(STDERR_FILENO, &info) != 0 || S_ISFIFO(info.st_mode))
        ::dup2(null, STDERR_FILENO);
    char* const arguments[] = {const_cast<char*>(kProgramName), nullptr};
    ::execv(program.c_str(), arguments);
    std::_Exit(127);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string program = ownFolder() + '/' + kProgramName;
    // Every argument as UTF-8 (stray bytes percent-encoded) and within the
    // one limit that LTFPicker applies too.
    int status = 0;
    std::vector<std::optional<std::string>> links;
    for (int i = 1; i < argc; ++i) {
        std::string link = instance::encodeInvalidUtf8(argv[i]);
        if (link.size() > instance::kMaxLinkBytes) {
            std::fprintf(stderr, "ltfpicker: refused a link of %zu bytes: the limit is %zu bytes\n", link.size(),
                         instance::kMaxLinkBytes);
            status = 1;
            continue;
        }
        links.emplace_back(std::move(link));
    }
    if (argc > 1 && links.empty())
        return status;
    if (argc == 1)
        links.emplace_back(); // a plain start, handed over as a re-open

    const std::string folder = instance::runtimeFolder();
    if (folder.empty()) {
        // No later launch could reach a LTFPicker started now: it routes
        // these links itself and ends (it says why in its log).
        std::vector<char*> arguments{const_cast<char*>(kProgramName)};
        for (const std::optional<std::string>& link : links)
            if (link)
                arguments.push_back(const_cast<char*>(link->c_str()));
        arguments.push_back(nullptr);
        ::execv(program.c_str(), arguments.data());
        std::fprintf(stderr, "ltfpicker: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
        return 127;
    }

    const std::string socket = folder + '/' + ltf::kPickerSocketName;
    const std::string here = workingFolder();
    const auto deadline = Clock::now() + kHandOverTimeout;
    pid_t child = -1;
    int starts = 0;
    for (const std::optional<std::string>& link : links) {
        const std::string message = instance::encode(here, link);
        for (;;) {
            const instance::Answer answer = instance::handOver(socket, message, deadline);
            if (answer == instance::Answer::Taken)
                break;
            if (answer == instance::Answer::Refused) {
                std::fprintf(stderr, "ltfpicker: LTFPicker refused %s (its log says why)\n", printable(link.value_or("")).c_str());
                status = 1;
                break;
            }
            if (answer == instance::Answer::TimedOut) {
                std::fprintf(stderr, "ltfpicker: LTFPicker is running but did not take the opened links\n");
                return 1;
            }
            // Nobody runs: one is started, or is starting already.
            int childStatus = 0;
            if (child > 0 && ::waitpid(child, &childStatus, WNOHANG) == 0) {
                if (Clock::now() >= deadline) {
                    std::fprintf(stderr, "ltfpicker: LTFPicker did not start in time\n");
                    return 1;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // One that ended at once with an error will not do better again.
            if (child > 0 && !(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0)) {
                std::fprintf(stderr, "ltfpicker: LTFPicker could not start (%s %d)\n",
                             WIFEXITED(childStatus) ? "status" : "signal",
                             WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : WTERMSIG(childStatus));
                return 1;
            }
            if (++starts > kMaxStarts || (child = startInBackground(program)) < 0) {
                std::fprintf(stderr, "ltfpicker: cannot start %s\n", program.c_str());
                return 1;
            }
        }
    }
    return status;
}
