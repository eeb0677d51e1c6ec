#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace ltf {

// Property lists (XML or binary) to and from QVariant: dict -> QVariantMap,
// array -> QVariantList, string, bool, integer (qint64), real, date
// (QDateTime), data (QByteArray).
//
// Reading is bounded (size, elements, nesting) and refuses what readers
// disagree on; error, when given, says why a list was refused.  Binary
// lists keep dates of any year and their milliseconds; XML ones hold dates
// of the years 1 to 9999, to the second, and a date that is not one of
// them is refused.  Lists written by older versions, with characters that
// XML cannot carry written as references, still read.
class Plist {
public:
    static QVariant read(const QByteArray& bytes, QString* error = nullptr);  // invalid on failure
    static QVariant readFile(const QString& path, QString* error = nullptr); // invalid on failure
    // What every reader (libplist, Python's plistlib, the Mac's) reads back
    // as it was: the XML form when XML 1.0 can carry every string and key,
    // else the binary form.  Empty (and error set) when the value holds a
    // NUL in a string or key, or a date outside the years 1 to 9999.
    static QByteArray write(const QVariant& value, QString* error = nullptr);
    // The XML form; empty (and error set) also for a character that XML
    // cannot carry (controls other than tab, line feed and carriage return,
    // U+FFFE, U+FFFF).
    static QByteArray writeXml(const QVariant& value, QString* error = nullptr);
    static QByteArray writeBinary(const QVariant& value);

    // The most bytes a list may have.
    static constexpr qsizetype kMaxBytes = 1 << 20;
};

} // namespace ltf
