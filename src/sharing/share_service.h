#pragma once

#include "platform/http_client.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace ltf {

// How an answer of the ngrok agent or the share service is read: a success
// is a status of 200 to 299 with a JSON content type ("application/json",
// "text/json", "text/javascript") and a readable JSON body, an empty body
// (or one blank) counting as a success without an object; a 2xx answer with
// neither body nor content type (the agent's 204) is a success too.
struct JsonAnswer {
    bool success = false;
    QJsonObject object;
    QString error; // what went wrong, for the log
    bool unanswered = false; // nothing listens at the address (connection refused)

    static JsonAnswer read(const HttpResponse& response, const std::optional<HttpError>& error);
};

// A JSON object text with its keys in the given order.
QByteArray orderedJSON(const std::vector<std::pair<const char*, QJsonValue>>& members);

// The requests to the maker's share service: publish and withdraw a public
// address (sent by NGROK, which counts them) and retire a share identifier.
// Every request carries a time stamp and a proof value over it.
class ShareService {
public:
    static ShareService& sharedInstance();

    // Now as seconds since 1970 with six decimals ("%f", always a point).
    static QString timestamp();
    // MD5String of identifier + time stamp + the share-request constant.
    static QString salt(const QString& identifier, const QString& timestamp);

    static QByteArray publishBody(const QString& uuid, const QString& url, const QString& domain,
                                  const QString& hostname, const QString& timestamp);
    static QByteArray unpublishBody(const QString& uuid, const QString& url, const QString& timestamp);
    static QByteArray retireBody(const QString& oldUUID, const QString& timestamp);

    // POSTs body to the service's path; done(success, error) on main.
    void send(const char* path, const QByteArray& body, std::function<void(bool success, const QString& error)> done);

    // Retires an old share identifier (whatever sharePublic says); a
    // failure is logged.  Not counted with the tunnel requests.
    void unpublishUUID(const QString& oldUUID);

private:
    HttpClient m_http;
};

} // namespace ltf
