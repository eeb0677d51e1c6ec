/*
 * Keeps a local event log. Nothing is written until start() has run; after that, each record()
 * appends one compact JSON line holding the UTC time, the event name and its properties, if any,
 * to a file under the XDG cache folder. One mutex orders start() and every append, so lines from
 * different threads do not interleave.
 */
#include "platform/analytics.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <mutex>

namespace ltf {

namespace {
std::mutex& analyticsMutex()
{
    static std::mutex m;
    return m;
}
bool& started()
{
    static bool s = false;
    return s;
}
} // namespace

QString Analytics::logPath()
{
    // XDG_CACHE_HOME when set, otherwise ~/.cache; with it unset and home /home/u, this gives
    // /home/u/.cache/lanternfold/analytics.log.
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/lanternfold/analytics.log");
}

void Analytics::start(const QString& appSecret)
{
    // The secret identifies the program to a report service; with nothing
    // sent it is only kept as a setting.
    (void)appSecret;
    std::lock_guard<std::mutex> lock(analyticsMutex());
    started() = true;
}

void Analytics::record(const QString& event, const QVariantMap& properties)
{
    std::lock_guard<std::mutex> lock(analyticsMutex());
    // Events recorded before start() are dropped, not queued.
    if (!started())
        return;
    const QString path = logPath();
    // The folder is made on every call. When the file cannot be opened, the event is dropped
    // without notice.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::Append))
        return;
    QJsonObject line{{QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
                     {QStringLiteral("event"), event}};
    if (!properties.isEmpty())
        line.insert(QStringLiteral("properties"), QJsonObject::fromVariantMap(properties));
    file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace ltf
