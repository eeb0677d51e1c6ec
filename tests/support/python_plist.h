#pragma once

#include "support/spin.h"

#include <QByteArray>
#include <QProcess>

namespace ltf::test {

// What Python's plistlib reads from a property list, written back by it in
// the binary form (which carries every value it read), or empty with why
// when it refuses the list.
inline QByteArray plistlibReadBack(const QByteArray& list, QByteArray* why = nullptr)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral("import plistlib, sys\n"
                                                       "value = plistlib.loads(sys.stdin.buffer.read())\n"
                                                       "sys.stdout.buffer.write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY))")});
    python.write(list);
    python.closeWriteChannel();
    python.waitForFinished(hangGuard());
    if (why)
        *why = python.readAllStandardError();
    return python.exitCode() == 0 ? python.readAllStandardOutput() : QByteArray();
}

} // namespace ltf::test
