#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <minizip/zip.h>
#include <sys/stat.h>

#include <vector>

namespace ltf::test {

// One entry of a hand-made archive: any name (bytes), any Unix mode; a
// link's content is its target.  Stored entries are not compressed.  With
// declaredSize set, the entry claims that many bytes and holds content as
// it is (as the compressed data unless stored).
struct RawEntry {
    QByteArray name;
    QByteArray content;
    unsigned mode = S_IFREG | 0644;
    quint64 declaredSize = 0;
    bool stored = false;
};

inline RawEntry rawLink(const QByteArray& name, const QByteArray& target)
{
    return {name, target, S_IFLNK | 0777};
}

inline RawEntry rawFolder(const QByteArray& name, unsigned mode = 0755)
{
    return {name, {}, S_IFDIR | mode};
}

// Writes an archive exactly as given, as a hostile sender could; false when
// minizip refuses.
inline bool writeRawArchive(const QString& path, const std::vector<RawEntry>& entries)
{
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const RawEntry& entry : entries) {
        zip_fileinfo info {};
        info.tmz_date.tm_year = 2020;
        info.tmz_date.tm_mday = 1;
        info.external_fa = static_cast<uLong>(entry.mode) << 16;
        const bool lying = entry.declaredSize != 0;
        const bool zip64 = entry.declaredSize >= 0xffffffffULL;
        ok = ok
            && zipOpenNewFileInZip4_64(zip, entry.name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                       entry.stored ? 0 : Z_DEFLATED, entry.stored ? 0 : Z_DEFAULT_COMPRESSION, lying ? 1 : 0,
                                       -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | (zip64 ? 45 : 20), 0, zip64 ? 1 : 0)
                == ZIP_OK;
        if (ok && !entry.content.isEmpty())
            ok = zipWriteInFileInZip(zip, entry.content.constData(), static_cast<unsigned>(entry.content.size())) == ZIP_OK;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(entry.content.constData()), uInt(entry.content.size()));
        ok = (lying ? zipCloseFileInZipRaw64(zip, entry.declaredSize, crc) : zipCloseFileInZip(zip)) == ZIP_OK && ok;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

} // namespace ltf::test
