#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace ltf {

// Property lists (XML or binary) to and from QVariant: dict -> QVariantMap,
// array -> QVariantList, string, bool, integer (qint64), real, date
// (QDateTime), data (QByteArray).
class Plist {
public:
    static QVariant read(const QByteArray& bytes);   // invalid on failure
    static QVariant readFile(const QString& path);   // invalid on failure
    static QByteArray writeXml(const QVariant& value);
    static QByteArray writeBinary(const QVariant& value);
};

} // namespace ltf
