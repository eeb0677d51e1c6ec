#pragma once

// What the parts of the zip module share: names split into components,
// texts for messages, open archives (a file, or a stored entry of one) and
// their checked list of entries, and folders opened without following
// links.

#include "platform/unique_fd.h"
#include "platform/zip_archive.h"

#include <QByteArray>
#include <QString>

#include <zip.h>

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ltf::zipmodule {

using Result = ZipArchive::Result;
using Components = std::vector<std::string>;

constexpr std::size_t kMaxLinkTarget = 4096;

Result success();
Result failure(const QString& error, ZipArchive::Cause cause = ZipArchive::Cause::Archive);
// A failure on this computer, with errno's text.
Result systemFailure(const QString& what, const std::string& name);

// A name or link target for a message: control characters (NUL included)
// written as escapes, so that the text stays whole and on one line.
QString display(const std::string& name);

// The components of a name, "" and "." left out.
Components split(const std::string& name);
std::string join(const Components& components, std::size_t count);

enum class Kind { File, Folder, Link };

// One entry of an archive, as it will be unpacked.
struct Member {
    zip_uint64_t index = 0;
    std::string name; // as stored
    std::string path; // after the strip, "/" between its components
    Kind kind = Kind::File;
    mode_t mode = 0;
    time_t modified = 0;
    zip_uint64_t size = 0;

    Components components() const { return split(path); }
};

struct ZipCloser {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

// An open archive: a file, or the stored entry of one, read in place (the
// file stays open beside it).
struct Archive {
    ZipHandle outer;
    ZipHandle zip;
    explicit operator bool() const { return bool(zip); }
};
Archive openArchive(const QByteArray& path, const QByteArray& entry, QString* error);

// Reads the whole list of entries and refuses archives that would leave
// the destination or cost more than the limits allow; total is what the
// files unpack to.
Result readMembers(zip_t* zip, const ZipArchive::UnzipOptions& options, std::vector<Member>* members, zip_uint64_t* total);

// Reads a whole entry of at most limit bytes through consume; false when
// it is damaged (bad data or checksum, or not the size it claims) or
// consume refuses a piece.
bool readMember(zip_t* zip, const Member& member, zip_uint64_t limit,
                const std::function<bool(const char*, std::size_t)>& consume);

// Opens (making it when missing) the folder of components [0, count) below
// root, never through a link.
UniqueFd openFolder(int root, const Components& components, std::size_t count, Result* failed);

// Removes what stands at name in folder, unless it is a folder.
bool clearSlot(int folder, const std::string& name);

} // namespace ltf::zipmodule
