#include "support/peer_group.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace ltf::test {

namespace {
constexpr char kGroupVariable[] = "LTF_TEST_PROCESS_GROUP";
}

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
    ::_exit(0);
}

} // namespace ltf::test
