#pragma once

#include <QFont>

namespace ltf {

// The fixed-pitch font of every text that lines up in columns (directive
// editors, command output, logs), at pointSize.  The desktop's monospace
// font when it really is fixed-pitch; some desktops (and the offscreen
// platform) answer a proportional one, and then the first fixed-pitch
// family installed.  When the machine has none, the desktop's font stands.
QFont fixedFont(int pointSize);

} // namespace ltf
