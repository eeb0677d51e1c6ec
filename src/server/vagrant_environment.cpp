/*
 * Builds one machine record from an entry of Vagrant's machine index and derives from its raw
 * texts a state, a status line and a display name. The constructor reads each member text once,
 * and state(), fullStateString() and friendlyName() recompute from those fields on every call.
 */
#include "server/vagrant_environment.h"

#include "server/keys.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonValue>

namespace ltf {

namespace {

// A missing key and a value that is not text both give a null QString.
QString textMember(const QJsonObject& entry, const char* key)
{
    const QJsonValue value = entry.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// The path without its last component ("/a/b/.vagrant" -> "/a/b").
QString deletingLastPathComponent(const QString& path)
{
    // A null data folder stays null, so such an entry keeps a null project path.
    if (path.isNull())
        return QString();
    const QString clean = QDir::cleanPath(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    // For example, "box" has no slash and gives "", and "/x" gives "/"; cleanPath first drops a
    // trailing slash, so "/a/b/" gives "/a".
    if (slash < 0)
        return QStringLiteral("");
    if (slash == 0)
        return QStringLiteral("/");
    return clean.left(slash);
}

} // namespace

VagrantEnvironment::VagrantEnvironment(const QString& id, const QJsonObject& entry)
    : hexId(id)
    , name(textMember(entry, kMachineIndexName))
    , provider(textMember(entry, kMachineIndexProvider))
    , stateString(textMember(entry, kMachineIndexState))
    , path(deletingLastPathComponent(textMember(entry, kMachineIndexLocalDataPath)))
{
}

int VagrantEnvironment::state() const
{
    if (stateString == QLatin1String(kStatePowerOff))
        return PoweredOff;
    if (stateString == QLatin1String(kStateRunning))
        return Running;
    if (stateString == QLatin1String(kStateSaved))
        return Paused;
    // A null or unknown state text lands here, and fullStateString() then puts the raw text into
    // its format.
    return Other;
}

QString VagrantEnvironment::fullStateString() const
{
    switch (state()) {
    case PoweredOff:
        return QString::fromLatin1(kFullStatePoweredOff);
    case Running:
        return QString::fromLatin1(kFullStateRunning);
    case Paused:
        return QString::fromLatin1(kFullStatePaused);
    default:
        return QString::fromLatin1(kFullStateOtherFormat).arg(stateString);
    }
}

QString VagrantEnvironment::friendlyName() const
{
    if (name == QLatin1String(kDefaultMachineName))
        return path.isNull() ? QString() : QFileInfo(path).fileName();
    return name;
}

} // namespace ltf
