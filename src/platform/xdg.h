#pragma once

#include <QString>
#include <QStringList>

// The XDG base folders as the environment names them, with their defaults;
// shared by the workspace's applications and default-handler code.
namespace ltf::xdg {

QString dataHome();        // $XDG_DATA_HOME, ~/.local/share
QStringList dataDirs();    // $XDG_DATA_DIRS, /usr/local/share:/usr/share
QString configHome();      // $XDG_CONFIG_HOME, ~/.config
QStringList configDirs();  // $XDG_CONFIG_DIRS, /etc/xdg
// The desktop names of $XDG_CURRENT_DESKTOP in lower case ("gnome", "kde").
QStringList currentDesktops();

// The lines of a text file (empty when missing).
QStringList readLines(const QString& path);

} // namespace ltf::xdg
