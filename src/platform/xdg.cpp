/*
 * Reads the XDG base-folder variables from the environment and falls back to the usual defaults
 * when a variable is unset or empty. Colon-separated lists become string lists with the empty
 * parts dropped, and desktop names are lowered.
 */
#include "platform/xdg.h"

#include <QDir>
#include <QFile>

namespace ltf::xdg {

QString dataHome()
{
    const QString value = qEnvironmentVariable("XDG_DATA_HOME");
    // An empty value counts as unset, so XDG_DATA_HOME="" also gives ~/.local/share.
    return value.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share") : value;
}

QStringList dataDirs()
{
    QString value = qEnvironmentVariable("XDG_DATA_DIRS");
    if (value.isEmpty())
        value = QStringLiteral("/usr/local/share:/usr/share");
    return value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QString configHome()
{
    const QString value = qEnvironmentVariable("XDG_CONFIG_HOME");
    return value.isEmpty() ? QDir::homePath() + QStringLiteral("/.config") : value;
}

QStringList configDirs()
{
    QString value = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (value.isEmpty())
        value = QStringLiteral("/etc/xdg");
    return value.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QStringList currentDesktops()
{
    QStringList names;
    // "ubuntu:GNOME::" gives ["ubuntu", "gnome"].
    for (const QString& name : qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        names << name.toLower();
    return names;
}

QStringList readLines(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty list, not an error.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A trailing newline leaves a final empty string, so "a\nb\n" gives ["a", "b", ""].
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

} // namespace ltf::xdg
