#include "server/data_model.h"

#include "server/keys.h"
#include "store/string_extras.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

#include <cmath>

namespace ltf {

namespace {

// The largest integer a JSON number holds exactly.
constexpr double kLargestExactInteger = 9007199254740992.0;

// A present, empty text (never a null QString, which means absent).
QString emptyText()
{
    return QStringLiteral("");
}

// A text the document gives for a key: a JSON string, absent when the key
// is missing or null.  Any other type clears ok.
QString readText(const QJsonObject& object, const char* key, bool& ok)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return QString();
    if (!value.isString()) {
        ok = false;
        return QString();
    }
    const QString text = value.toString();
    return text.isEmpty() ? emptyText() : text;
}

// An integer: a JSON number without a fraction, or a string holding a decimal
// integer (white space around it allowed).
std::optional<qint64> integerValue(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > kLargestExactInteger)
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 number = value.toString().trimmed().toLongLong(&ok, 10);
        if (ok)
            return number;
    }
    return std::nullopt;
}

std::optional<qint64> portValue(const QJsonValue& value)
{
    const std::optional<qint64> port = integerValue(value);
    if (!port || *port < 1 || *port > 65535)
        return std::nullopt;
    return port;
}

// "portForwards": an array of objects with the ports "from" and "to".
// Missing or null is an empty list; anything else malformed answers false.
bool readPortForwards(const QJsonObject& object, PortForwards& forwards)
{
    forwards.clear();
    const QJsonValue value = object.value(QLatin1String("portForwards"));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isArray())
        return false;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isObject())
            return false;
        const std::optional<qint64> from = portValue(entry.toObject().value(QLatin1String("from")));
        const std::optional<qint64> to = portValue(entry.toObject().value(QLatin1String("to")));
        if (!from || !to)
            return false;
        forwards.append(PortForward{*from, *to});
    }
    return true;
}

// "syncedDirectories": an array of objects with the strings "host" and "guest".
bool readSyncedDirectories(const QJsonObject& object, SyncedDirectories& directories)
{
    directories.clear();
    const QJsonValue value = object.value(QLatin1String("syncedDirectories"));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isArray())
        return false;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isObject())
            return false;
        const QJsonValue host = entry.toObject().value(QLatin1String("host"));
        const QJsonValue guest = entry.toObject().value(QLatin1String("guest"));
        if (!host.isString() || !guest.isString())
            return false;
        directories.append(SyncedDirectory{host.toString(), guest.toString()});
    }
    return true;
}

void replaceNullText(QString& text)
{
    if (text == QLatin1String(kWendleNullText))
        text = emptyText();
}

} // namespace

DataModel::DataModel()
    : m_UUID(newUUID())
{
}

QString DataModel::newUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void DataModel::setPortForwards(const PortForwards& forwards)
{
    if (forwards != m_portForwards)
        m_portForwards = forwards;
}

void DataModel::setSyncedDirectories(const SyncedDirectories& directories)
{
    if (directories != m_syncedDirectories)
        m_syncedDirectories = directories;
}

void DataModel::addSyncedDirectoryWithLocalPath(const QString& localPath, const QString& vmPath)
{
    m_syncedDirectories.append(SyncedDirectory{localPath, vmPath});
}

// The fields that shape the Vagrantfile refuse the whole document when their
// JSON type is wrong; the bookkeeping fields (date, remote URL, UUID,
// revision) read a value of the wrong type as absent.
bool DataModel::loadData(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();

    const std::optional<qint64> version = integerValue(object.value(QLatin1String("wendleVersion")));
    if (!version || (*version != 1 && *version != 2))
        return false;

    DataModel loaded(*this);
    bool ok = true;
    loaded.m_bootstrapShellCode = readText(object, "bootstrapShellCode", ok);
    loaded.m_boxName = readText(object, "boxName", ok);
    loaded.m_additionalVagrantCommands = readText(object, "additionalVagrantCommands", ok);
    ok = readPortForwards(object, loaded.m_portForwards) && ok;
    ok = readSyncedDirectories(object, loaded.m_syncedDirectories) && ok;

    if (*version == 2) {
        const QJsonValue date = object.value(QLatin1String("modificationDate"));
        if (date.isUndefined() || date.isNull())
            loaded.m_modificationDate = GMTDate();
        else
            loaded.m_modificationDate = date.isString() ? standardDate(date.toString()) : std::nullopt;

        bool bookkeeping = true;
        loaded.m_remoteURL = readText(object, "remoteURL", bookkeeping);
        loaded.m_UUID = readText(object, "UUID", bookkeeping);
        if (loaded.m_UUID.isNull())
            loaded.m_UUID = newUUID();
        loaded.m_preamble = readText(object, "preamble", ok);
        const QJsonValue revision = object.value(QLatin1String("revision"));
        loaded.m_revision = revision.isDouble() ? std::optional<double>(revision.toDouble()) : std::nullopt;
        replaceNullText(loaded.m_preamble);
    }
    if (!ok)
        return false;

    replaceNullText(loaded.m_bootstrapShellCode);
    replaceNullText(loaded.m_additionalVagrantCommands);
    *this = std::move(loaded);
    return true;
}

} // namespace ltf
