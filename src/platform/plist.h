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
// disagree on; error, when given, says why a list was refused.  Dates keep
// their whole range (any year) and their milliseconds.  The XML form holds
// characters that XML cannot carry (controls, U+FFFE, U+FFFF) as character
// references, which this reader and the Mac's read back; a string with a
// NUL cannot be written at all.
class Plist {
public:
    static QVariant read(const QByteArray& bytes, QString* error = nullptr);  // invalid on failure
    static QVariant readFile(const QString& path, QString* error = nullptr); // invalid on failure
    // Empty (and error set) when the value holds a NUL in a string or key.
    static QByteArray writeXml(const QVariant& value, QString* error = nullptr);
    static QByteArray writeBinary(const QVariant& value);

    // The most bytes a list may have.
    static constexpr qsizetype kMaxBytes = 1 << 20;
};

} // namespace ltf
