#include "support/peer_group.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace ltf::test {

namespace {

constexpr char kGroupVariable[] = "LTF_TEST_PROCESS_GROUP";

// Kills every process whose environment holds marker (a NUL-separated
// entry); answers how many there were.
int killMarked(const std::string& marker)
{
    int killed = 0;
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return 0;
    while (const dirent* entry = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 1 || pid == ::getpid())
            continue;
        const int fd = ::open(("/proc/" + std::string(entry->d_name) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::string environment(1, '\0'); // so that the first entry matches too
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            environment.append(buffer, size_t(n));
        ::close(fd);
        if (environment.find(marker) != std::string::npos && ::kill(pid_t(pid), SIGKILL) == 0)
            ++killed;
    }
    ::closedir(processes);
    return killed;
}

// Removes folder and all it holds, whatever the modes inside.
void removeTree(const std::string& folder)
{
    ::nftw(folder.c_str(), [](const char* path, const struct stat*, int kind, FTW*) {
        if (kind == FTW_D || kind == FTW_DNR)
            ::chmod(path, 0700);
        return 0;
    }, 16, FTW_PHYS);
    ::nftw(folder.c_str(), [](const char* path, const struct stat*, int kind, FTW*) {
        (kind == FTW_DP ? ::rmdir(path) : ::unlink(path));
        return 0;
    }, 16, FTW_PHYS | FTW_DEPTH);
}

} // namespace

void killPeersWithProgram()
{
    // A test program started by another one goes when its parent goes, and
    // then its watcher takes its own peers along.
    if (std::getenv(kGroupVariable))
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setpgid(0, 0); // fails harmlessly when already a session or group leader
    const pid_t group = ::getpgrp();
    setenv(kGroupVariable, std::to_string(group).c_str(), 1);

    // Every temporary folder of the program and its peers lies in one of
    // the program's own, which goes with them.
    const char* parent = std::getenv("TMPDIR");
    std::string folder = std::string(parent && *parent ? parent : "/tmp") + "/ltf-XXXXXX";
    // Others may pass through it, as through the shared one, to what a
    // test opens to them (a web server's user, say).
    if (::mkdtemp(folder.data()) && ::chmod(folder.c_str(), 0711) == 0)
        setenv("TMPDIR", folder.c_str(), 1);
    else
        folder.clear();

    // The watcher reads a pipe whose only writer is this program (the end
    // is closed on exec, so no peer holds it): end of file means the
    // program is gone, however it went.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return;
    const pid_t watcher = ::fork();
    if (watcher < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    if (watcher > 0) {
        ::close(ends[0]); // the program keeps the writing end, unused, until it ends
        return;
    }
    // The watcher: out of the group it will kill, holding nothing else open.
    ::setpgid(0, 0);
    ::close(ends[1]);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != ends[0])
            ::close(fd);
    char byte;
    while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::kill(-group, SIGKILL);
    // Also what left the group (a program that detaches into a session of
    // its own): it still carries the variable in its environment.
    const std::string marker = '\0' + std::string(kGroupVariable) + '=' + std::to_string(group) + '\0';
    for (int round = 0; round < 10 && killMarked(marker) > 0; ++round) {
    }
    // A killed process may still be going away: its last files come after.
    for (int round = 0; !folder.empty() && round < 20; ++round) {
        removeTree(folder);
        if (::access(folder.c_str(), F_OK) != 0)
            break;
        ::usleep(100 * 1000);
    }
    ::_exit(0);
}

} // namespace ltf::test
