#pragma once

#include "platform/zip_module/zip_common.h"

namespace ltf::zipmodule {

// Writes the file entries of the archive at zipPath (its stored entry when
// entry is given; zip is that archive, open) below root, whose folders
// exist.  Many files are written on a few threads, each with the archive
// open on its own.  A later entry of the same name replaces an earlier one;
// nothing is written through a link.  Fails with an entry that could not
// be written; the others may have been written.
Result writeFiles(const QByteArray& zipPath, const QByteArray& entry, zip_t* zip, const std::vector<const Member*>& files,
                  int root);

// Writes one file entry below root.
Result writeFile(zip_t* zip, const Member& member, int root);

} // namespace ltf::zipmodule
