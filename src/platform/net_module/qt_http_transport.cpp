// HTTP through Qt Network's access manager.  Built as the net module: Qt
// Network brings GSSAPI, Kerberos and libproxy with it, which start-up does
// not need.
#include "platform/http_transport.h"

#include "platform/module_entry.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

namespace ltf {

namespace {

static_assert(kNetworkCancelledCode == QNetworkReply::OperationCanceledError);
static_assert(kNetworkUnavailableCode == QNetworkReply::UnknownNetworkError);

HttpResponse responseOf(QNetworkReply* reply)
{
    HttpResponse response;
    response.url = reply->url();
    response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.headers = reply->rawHeaderPairs();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    response.expectedContentLength = length.isValid() ? length.toLongLong() : -1;
    return response;
}

bool answered(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

HttpError statusError(QNetworkReply* reply, int status)
{
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    HttpError error;
    error.domain = HttpError::Domain::HttpStatus;
    error.code = status;
    error.message = reason.isEmpty()
        ? QStringLiteral("The server answered with the status %1.").arg(status)
        : QStringLiteral("The server answered with the status %1 %2.").arg(status).arg(reason);
    return error;
}

// Set on a reply that the program itself aborts.
constexpr char kAbortedProperty[] = "ltfAborted";

HttpError networkError(QNetworkReply* reply)
{
    HttpError error;
    error.domain = HttpError::Domain::Network;
    error.code = reply->error();
    error.message = reply->errorString();
    // Qt ends a transfer that stalled past its time limit as "canceled":
    // say what happened.
    if (reply->error() == QNetworkReply::OperationCanceledError && !reply->property(kAbortedProperty).toBool())
        error.message = QStringLiteral("Nothing arrived from %1 for %2 seconds.")
                            .arg(reply->url().host())
                            .arg(reply->request().transferTimeout() / 1000.0);
    return error;
}

// A body collected whole and given with the response at the end.
void collect(QNetworkReply* reply, HttpExchange exchange)
{
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, exchange = std::move(exchange)] {
        std::optional<HttpResponse> response;
        std::optional<HttpError> error;
        if (answered(reply)) {
            response = responseOf(reply);
            response->body = reply->readAll();
            if (response->statusCode >= 400)
                error = statusError(reply, response->statusCode);
        }
        if (!error && reply->error() != QNetworkReply::NoError)
            error = networkError(reply);
        reply->deleteLater();
        if (exchange.end)
            exchange.end(response, error);
    });
}

// A body handed over piece by piece as it arrives.
class Stream {
public:
    Stream(QNetworkReply* reply, HttpExchange exchange)
        : m_reply(reply)
        , m_exchange(std::move(exchange))
    {
    }

    static void attach(QNetworkReply* reply, HttpExchange exchange)
    {
        auto stream = std::make_shared<Stream>(reply, std::move(exchange));
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [stream] { stream->handleHead(false); });
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [stream] { stream->handleReadyRead(); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [stream] { stream->handleFinished(); });
    }

private:
    void handleHead(bool force)
    {
        if (m_headed || m_ended || m_error)
            return;
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A redirect that the manager follows: wait for the final answer.
        if (!force && status >= 300 && status < 400
            && m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
            return;
        m_headed = true;
        m_response = responseOf(m_reply);
        if (status >= 400) {
            m_error = statusError(m_reply, status);
            // Not from inside the reply's own signal: abort once control is back in the loop.
            QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
            return;
        }
        m_exchange.head(*m_response);
    }

    void handleReadyRead()
    {
        if (m_ended)
            return;
        handleHead(false);
        const QByteArray data = m_reply->readAll();
        if (m_ended || !m_headed || m_error || data.isEmpty())
            return;
        m_exchange.piece(data);
    }

    void handleFinished()
    {
        if (m_ended)
            return;
        if (!m_error && m_reply->error() == QNetworkReply::NoError) {
            handleHead(true);
            handleReadyRead(); // the rest of the body
        }
        if (m_ended)
            return;
        m_ended = true;
        if (!m_response && answered(m_reply))
            m_response = responseOf(m_reply);
        if (!m_error && m_reply->error() != QNetworkReply::NoError)
            m_error = networkError(m_reply);
        m_reply->deleteLater();
        const auto end = std::move(m_exchange.end);
        m_exchange = {}; // the callbacks may hold whoever holds the download
        if (end)
            end(m_response, m_error);
    }

    QNetworkReply* m_reply;
    HttpExchange m_exchange;
    std::optional<HttpResponse> m_response;
    std::optional<HttpError> m_error;
    bool m_headed = false;
    bool m_ended = false;
};

class QtHttpTransport final : public HttpTransport {
public:
    QtHttpTransport()
        // Replies are children of the manager and may hold the last reference
        // while they are destroyed: delete it later, never in place.
        : m_manager(new QNetworkAccessManager(), [](QNetworkAccessManager* m) { m->deleteLater(); })
    {
    }

    std::function<void()> send(const HttpRequest& request, HttpExchange exchange) override
    {
        QNetworkRequest r(request.url);
        r.setTransferTimeout(request.timeoutMilliseconds);
        for (const auto& [name, value] : request.headers)
            r.setRawHeader(name, value);

        QNetworkReply* reply = nullptr;
        if (request.verb == "GET")
            reply = m_manager->get(r);
        else if (request.verb == "POST")
            reply = m_manager->post(r, request.body);
        else if (request.verb == "DELETE")
            reply = m_manager->deleteResource(r);
        else
            reply = m_manager->sendCustomRequest(r, request.verb, request.body);
        // The manager lives as long as any of its replies.
        QObject::connect(reply, &QObject::destroyed, [manager = m_manager] {});

        if (exchange.head && exchange.piece)
            Stream::attach(reply, std::move(exchange));
        else
            collect(reply, std::move(exchange));

        return [reply = QPointer<QNetworkReply>(reply)] {
            if (reply && !reply->isFinished()) {
                reply->setProperty(kAbortedProperty, true);
                reply->abort();
            }
        };
    }

private:
    std::shared_ptr<QNetworkAccessManager> m_manager;
};

HttpTransport* createTransport()
{
    return new QtHttpTransport();
}

const NetModule kModule{&createTransport};

} // namespace

} // namespace ltf

LTF_MODULE(ltf::kNetModuleName, ltf::kModule)
