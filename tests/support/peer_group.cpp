#include "support/peer_group.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <dirent.h>
#include <fcntl.h>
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
    ::_exit(0);
}

} // namespace ltf::test
