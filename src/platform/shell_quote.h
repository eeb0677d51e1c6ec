#pragma once

#include <QString>
#include <QStringList>

namespace ltf {

// Quoting for text that goes into a line run by a POSIX shell (bash -c, a
// command over SSH).  A value made only of letters, digits and
// _ @ % + = : , . / - is inserted as it is, so ordinary paths and ids read
// as they would typed by hand; anything else is wrapped in single quotes,
// each single quote inside written as '\'' .  The empty text becomes ''.
class ShellQuote {
public:
    static QString quote(const QString& value);
    // Each value quoted, joined with single blanks.
    static QString join(const QStringList& values);
    // True when quote() leaves the value as it is.
    static bool isSafeAsIs(const QString& value);
};

} // namespace ltf
