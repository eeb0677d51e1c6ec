/*
 * Reads HTTP answers as JSON, writes JSON objects with a fixed key order, and builds and posts the
 * share service's requests. Each body is made by orderedJSON from an identifier, a time stamp from
 * timestamp() and a salt over both. send posts a body to the service's base URL joined with a
 * path, and hands JsonAnswer::read's verdict to the callback. unpublishUUID ties these together to
 * retire an identifier, logging any failure.
 */
#include "sharing/share_service.h"

#include "platform/environment.h"
#include "platform/log.h"
#include "platform/shared_instance.h"
#include "sharing/keys.h"
#include "store/string_extras.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <chrono>

namespace ltf {

// ---- JsonAnswer

JsonAnswer JsonAnswer::read(const HttpResponse& response, const std::optional<HttpError>& error)
{
    JsonAnswer answer;
    // A transport error wins over any response; only a network-domain code 1 is marked unanswered,
    // so a caller can tell that nothing listens at the address.
    if (error) {
        answer.error = error->message;
        // QNetworkReply::ConnectionRefusedError
        answer.unanswered = error->domain == HttpError::Domain::Network && error->code == 1;
        return answer;
    }
    // Statuses outside 200 to 299 fail before the content type is looked at; a 404, say, gives
    // "The server answered with the status 404."
    if (response.statusCode < 200 || response.statusCode > 299) {
        answer.error = QStringLiteral("The server answered with the status %1.").arg(response.statusCode);
        return answer;
    }
    // Only the media type counts: "Application/JSON; charset=utf-8" becomes "application/json".
    const QByteArray contentType = response.header("Content-Type").split(';').first().trimmed().toLower();
    const bool json = contentType == "application/json" || contentType == "text/json" || contentType == "text/javascript";
    const bool empty = response.body.isEmpty() || response.body == " ";
    if (!json) {
        // A non-JSON answer still succeeds when it has neither a content type nor a body, as an
        // empty 204 does.
        if (contentType.isEmpty() && response.body.isEmpty()) {
            answer.success = true;
            return answer;
        }
        answer.error = QStringLiteral("The server answered with the content type \"%1\", not JSON.")
                           .arg(QString::fromLatin1(contentType));
        return answer;
    }
    // A JSON content type with an empty body, or a single space, succeeds with an empty object.
    if (empty) {
        answer.success = true;
        return answer;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        answer.error = QStringLiteral("The server's answer is no JSON: %1").arg(parseError.errorString());
        return answer;
    }
    answer.success = true;
    // A body that parses as an array rather than an object leaves the object empty here, with
    // success still set.
    answer.object = document.object();
    return answer;
}

QByteArray orderedJSON(const std::vector<std::pair<const char*, QJsonValue>>& members)
{
    // Each key and value is written by QJsonDocument inside a one-element
    // array, so escaping stays Qt's; only the order is ours.
    auto text = [](const QJsonValue& value) {
        // The value "a\"b", say, is written as ["a\"b"], and mid strips the brackets, leaving
        // "a\"b" with Qt's escape intact.
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    };
    QByteArray result = "{";
    for (const auto& [key, value] : members) {
        // A comma goes before every member but the first, since result holds just "{" until then.
        if (result.size() > 1)
            result += ',';
        // The single member ("ts", "1.5") gives {"ts":"1.5"}.
        result += text(QJsonValue(QString::fromLatin1(key))) + ':' + text(value);
    }
    result += '}';
    return result;
}

// ---- ShareService

ShareService& ShareService::sharedInstance()
{
    return SharedInstance<ShareService>::get();
}

QString ShareService::timestamp()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Microseconds divided by 1e6 keep exactly the six decimals that "%f" prints; 12.5 seconds
    // gives "12.500000".
    const double seconds = std::chrono::duration_cast<std::chrono::microseconds>(now).count() / 1e6;
    return QString::asprintf("%f", seconds);
}

QString ShareService::salt(const QString& identifier, const QString& timestamp)
{
    // The same time stamp must also go into the body as ts, as every body builder below does with
    // the one it is given.
    return MD5String(identifier + timestamp + Environment::shared().shareRequestConstant);
}

QByteArray ShareService::publishBody(const QString& uuid, const QString& url, const QString& domain,
                                     const QString& hostname, const QString& timestamp)
{
    // The keys go out in this order; is_alive is the number 1 here and 0 in unpublishBody.
    return orderedJSON({{"UUID", uuid},
                        {"url", url},
                        {"is_alive", 1},
                        {"salt", salt(uuid, timestamp)},
                        {"ts", timestamp},
                        {"domain", domain},
                        {"hostname", hostname}});
}

QByteArray ShareService::unpublishBody(const QString& uuid, const QString& url, const QString& timestamp)
{
    return orderedJSON({{"UUID", uuid}, {"url", url}, {"is_alive", 0}, {"salt", salt(uuid, timestamp)}, {"ts", timestamp}});
}

QByteArray ShareService::retireBody(const QString& oldUUID, const QString& timestamp)
{
    return orderedJSON({{"oldUUID", oldUUID}, {"salt", salt(oldUUID, timestamp)}, {"ts", timestamp}});
}

void ShareService::send(const char* path, const QByteArray& body, std::function<void(bool, const QString&)> done)
{
    // The path is joined to the base URL as text, with no separator added between them.
    const QUrl url(Environment::shared().shareServiceBaseURL + QString::fromLatin1(path));
    m_http.postJSONText(url, body, [done = std::move(done)](const HttpResponse& response, const std::optional<HttpError>& error) {
        const JsonAnswer answer = JsonAnswer::read(response, error);
        // done may be empty; the answer is then read and dropped.
        if (done)
            done(answer.success, answer.error);
    });
}

void ShareService::unpublishUUID(const QString& oldUUID)
{
    send(kChangeUUIDPath, retireBody(oldUUID, timestamp()), [](bool success, const QString& error) {
        // Only a failure is logged, with its error text as it stands; a success writes nothing.
        if (!success)
            Log::write(QStringLiteral("%1").arg(error));
    });
}

} // namespace ltf
