#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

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

// Many generated files replaced together, with one synchronisation for all
// of them: each new file is written beside its target, then the file system
// is synchronised once and each file is renamed into place.  Readers see
// every target either old or new, never a part; a file that could not be
// written leaves its target as it was.
class AtomicFileBatch {
public:
    AtomicFileBatch() = default;
    ~AtomicFileBatch(); // drops the files not committed
    AtomicFileBatch(const AtomicFileBatch&) = delete;
    AtomicFileBatch& operator=(const AtomicFileBatch&) = delete;

    // Writes the new contents beside path; false when that failed.
    bool add(const QString& path, const QByteArray& contents);
    bool add(const QString& path, const QString& text) { return add(path, text.toUtf8()); }
    // Synchronises once and renames every written file into place; answers
    // whether all files given to add() are in place.
    bool commit();

private:
    struct Pending {
        QByteArray temporary;
        QByteArray target;
    };
    std::vector<Pending> m_pending;
    bool m_failed = false;
};

} // namespace ltf
