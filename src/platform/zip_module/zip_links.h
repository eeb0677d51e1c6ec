#pragma once

#include "platform/zip_module/zip_common.h"

namespace ltf::zipmodule {

// Makes the link entries of an archive below root, once every folder and
// file is in place.  Each link is first resolved against that tree and the
// other links of the archive, every link resolved once and remembered, the
// whole check within options.maxLinkSteps steps and the targets within
// options.maxLinkTargetBytes; only links that stay inside root are made.
// Links left out are named in result's skipped list; an archive whose links
// cost more than either budget fails result.
void makeLinks(zip_t* zip, const std::vector<const Member*>& links, int root, const ZipArchive::UnzipOptions& options,
               Result* result);

} // namespace ltf::zipmodule
