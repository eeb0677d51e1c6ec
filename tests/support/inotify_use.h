#pragma once

// What this process holds of the user's inotify budgets, as the kernel
// reports it: open inotify instances, and the watches placed through them.

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <unistd.h>

namespace ltf::test {

struct InotifyUse {
    int instances = 0;
    int watches = 0;
};

inline InotifyUse inotifyUse()
{
    InotifyUse use;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        char target[64] = {};
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        if (n <= 0 || QByteArray(target, n) != "anon_inode:inotify")
            continue;
        ++use.instances;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("inotify wd:"))
                ++use.watches;
    }
    return use;
}

} // namespace ltf::test
