#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace ltf {

// Installs a hosts text as the system hosts file with administrator rights.
// Root copies a file that only this user can reach: the text is written
// just before the copy into a private folder of its own (mode 0700), never
// taken from the Vagrant project folder, which the machine can write.
// Afterwards the system file must hold exactly that text.
class HostsInstaller {
public:
    using AdminCommand = std::function<QVariantMap(const QString& program, const QStringList& arguments)>;

    // An empty map when the system hosts file now holds text; the
    // administrator command's error map, or one of our own, otherwise.
    static QVariantMap install(const QString& text, const QString& systemHostsPath, const AdminCommand& runAsAdministrator);

    // Removes the staging folders of this user's processes that ended in
    // the middle of an install (killed), found in the temporary folder.
    static void removeLeftovers();
};

} // namespace ltf
