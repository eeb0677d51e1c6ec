#pragma once

#include <QByteArray>
#include <QString>

namespace ltf {

// Writes a generated file whole: readers see the old file or the new one,
// never a part.  Answers whether the new file is in place; on failure the
// previous file stays.
bool writeFileAtomically(const QString& path, const QByteArray& contents);
inline bool writeFileAtomically(const QString& path, const QString& text)
{
    return writeFileAtomically(path, text.toUtf8());
}

// The same for a file only its owner may read: the file has mode 0600 from
// its creation on, so no other user can open it at any moment.
bool writePrivateFileAtomically(const QString& path, const QByteArray& contents);

} // namespace ltf
