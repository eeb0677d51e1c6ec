// The default handler of a URL scheme, read from and written to the
// mimeapps.list files by the XDG rules.
#include "platform/workspace.h"

#include "platform/xdg.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace ltf {

namespace {

using namespace xdg;

const QString kSchemeHandlerPrefix = QStringLiteral("x-scheme-handler/");
const QString kDefaultGroup = QStringLiteral("[Default Applications]");

// The value of key in the [Default Applications] group of a mimeapps.list.
std::optional<QStringList> defaultsIn(const QString& path, const QString& key)
{
    bool inGroup = false;
    for (const QString& rawLine : readLines(path)) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == kDefaultGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && line.left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    return std::nullopt;
}

// The mimeapps.list files in the order the XDG rules consult them.
QStringList mimeappsFiles()
{
    const QStringList desktops = currentDesktops();
    QStringList folders{configHome()};
    folders << configDirs();
    folders << dataHome() + QStringLiteral("/applications");
    for (const QString& dir : dataDirs())
        folders << dir + QStringLiteral("/applications");
    QStringList files;
    for (const QString& folder : folders) {
        for (const QString& desktop : desktops)
            files << folder + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list");
        files << folder + QStringLiteral("/mimeapps.list");
    }
    return files;
}

// Sets key=value in the [Default Applications] group of lines, keeping
// every other line; answers whether anything changed.
bool setDefaultLine(QStringList& lines, const QString& key, const QString& value)
{
    const QString newLine = key + QLatin1Char('=') + value;
    qsizetype groupAt = -1;
    qsizetype groupEnd = lines.size();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            if (groupAt >= 0) {
                groupEnd = i;
                break;
            }
            if (line == kDefaultGroup)
                groupAt = i;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (groupAt >= 0 && equals > 0 && line.left(equals).trimmed() == key) {
            if (lines.at(i) == newLine)
                return false;
            lines[i] = newLine;
            return true;
        }
    }
    if (groupAt < 0) {
        if (!lines.isEmpty())
            lines << QString();
        lines << kDefaultGroup << newLine;
    } else {
        // After the group's last key, before blank lines that end it.
        qsizetype at = groupEnd;
        while (at - 1 > groupAt && lines.at(at - 1).trimmed().isEmpty())
            --at;
        lines.insert(at, newLine);
    }
    return true;
}

// Sets key=value for every key in the file; the file is replaced whole, and
// only when something changed.
bool writeDefaults(const QString& path, const QStringList& keys, const QString& value)
{
    QStringList lines = readLines(path);
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    bool changed = false;
    for (const QString& key : keys)
        changed = setDefaultLine(lines, key, value) || changed;
    if (!changed)
        return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    return file.commit();
}

} // namespace

QString Workspace::defaultApplicationForScheme(const QString& scheme)
{
    const QString key = kSchemeHandlerPrefix + scheme.toLower();
    for (const QString& file : mimeappsFiles()) {
        const std::optional<QStringList> ids = defaultsIn(file, key);
        if (!ids)
            continue;
        for (const QString& id : *ids)
            if (applicationWithId(id))
                return id;
    }
    return {};
}

bool Workspace::setDefaultApplicationForScheme(const QString& scheme, const QString& desktopId)
{
    return setDefaultApplication({kSchemeHandlerPrefix + scheme.toLower()}, desktopId);
}

bool Workspace::setDefaultApplication(const QStringList& mimeTypes, const QString& desktopId)
{
    const QString value = desktopId + QLatin1Char(';');
    bool written = writeDefaults(configHome() + QStringLiteral("/mimeapps.list"), mimeTypes, value);
    // A desktop's own list in the same folder comes first: it must agree.
    for (const QString& desktop : currentDesktops()) {
        const QString path = configHome() + QLatin1Char('/') + desktop + QStringLiteral("-mimeapps.list");
        QStringList listed;
        for (const QString& mimeType : mimeTypes)
            if (defaultsIn(path, mimeType))
                listed << mimeType;
        if (!listed.isEmpty())
            written = writeDefaults(path, listed, value) && written;
    }
    return written;
}

} // namespace ltf
