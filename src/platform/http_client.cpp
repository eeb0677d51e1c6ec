#include "platform/http_client.h"

#include "platform/dispatch.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

namespace ltf {

namespace {

void runOnMain(std::function<void()> fn)
{
    if (Dispatch::isMainThread())
        fn();
    else
        Dispatch::onMain(std::move(fn));
}

HttpError statusError(const HttpResponse& response, const QString& reason)
{
    HttpError error;
    error.domain = HttpError::Domain::HttpStatus;
    error.code = response.statusCode;
    error.message = reason.isEmpty()
        ? QStringLiteral("The server answered with the status %1.").arg(response.statusCode)
        : QStringLiteral("The server answered with the status %1 %2.").arg(response.statusCode).arg(reason);
    return error;
}

HttpError networkError(QNetworkReply* reply)
{
    HttpError error;
    error.domain = HttpError::Domain::Network;
    error.code = reply->error();
    error.message = reply->errorString();
    return error;
}

HttpError cancellationError()
{
    HttpError error;
    error.domain = HttpError::Domain::Network;
    error.code = QNetworkReply::OperationCanceledError;
    error.message = QStringLiteral("cancelled");
    error.cancelled = true;
    return error;
}

QString reasonOf(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
}

} // namespace

// ---- HttpResponse

QByteArray HttpResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// ---- DownloadTask

struct DownloadTask::Private {
    std::shared_ptr<QNetworkAccessManager> manager;
    QNetworkRequest request;
    Progress progress;
    Destination destination;
    Completion completion;

    QPointer<QNetworkReply> reply;
    std::unique_ptr<QSaveFile> file;
    std::optional<HttpResponse> response;
    std::optional<HttpError> error;
    qint64 received = 0;
    bool started = false;
    bool metaHandled = false;
    bool cancelled = false;
};

DownloadTask::DownloadTask(std::shared_ptr<QNetworkAccessManager> manager, const QNetworkRequest& request,
                           Progress progress, Destination destination, Completion completion)
    : d(std::make_unique<Private>())
{
    d->manager = std::move(manager);
    d->request = request;
    d->progress = std::move(progress);
    d->destination = std::move(destination);
    d->completion = std::move(completion);
}

DownloadTask::~DownloadTask() = default;

void DownloadTask::resume()
{
    auto self = shared_from_this();
    runOnMain([self] { self->start(); });
}

void DownloadTask::cancel()
{
    auto self = shared_from_this();
    runOnMain([self] {
        if (self->m_ended)
            return;
        self->d->cancelled = true;
        if (!self->d->started || !self->d->reply)
            self->end(std::nullopt, QString(), cancellationError());
        else
            self->d->reply->abort(); // finished follows and ends the download
    });
}

void DownloadTask::start()
{
    if (d->started || m_ended)
        return;
    d->started = true;
    QNetworkReply* reply = d->manager->get(d->request);
    d->reply = reply;
    auto self = shared_from_this();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [self] { self->handleMetaData(false); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [self] { self->handleReadyRead(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [self] { self->handleFinished(); });
}

void DownloadTask::handleMetaData(bool force)
{
    if (d->metaHandled || m_ended || d->cancelled || d->error || !d->reply)
        return;
    QNetworkReply* reply = d->reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A redirect that the manager follows: wait for the final answer.
    if (!force && status >= 300 && status < 400
        && reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid())
        return;
    d->metaHandled = true;
    d->response = HttpClient::responseOf(reply);
    if (status >= 400) {
        fail(statusError(*d->response, reasonOf(reply)));
        return;
    }

    const QString path = d->destination ? d->destination(*d->response) : QString();
    if (m_ended || d->cancelled || path.isEmpty())
        return;
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        HttpError error;
        error.domain = HttpError::Domain::File;
        error.code = file->error();
        error.message = QStringLiteral("%1 could not be written: %2").arg(path, file->errorString());
        fail(error);
        return;
    }
    d->file = std::move(file);
}

void DownloadTask::handleReadyRead()
{
    if (!d->reply || m_ended)
        return;
    handleMetaData(false);
    const QByteArray data = d->reply->readAll();
    if (!d->metaHandled || d->error || d->cancelled || data.isEmpty())
        return;
    if (d->file && d->file->write(data) != data.size()) {
        HttpError error;
        error.domain = HttpError::Domain::File;
        error.code = d->file->error();
        error.message = QStringLiteral("%1 could not be written: %2").arg(d->file->fileName(), d->file->errorString());
        fail(error);
        return;
    }
    // Progress with every piece that arrives (the manager's own progress
    // signal is held back to a few a second and may skip a whole slow part).
    d->received += data.size();
    if (d->progress)
        d->progress(d->received, d->response ? d->response->expectedContentLength : -1);
}

void DownloadTask::handleFinished()
{
    if (m_ended || !d->reply)
        return;
    QNetworkReply* reply = d->reply;
    if (!d->cancelled && !d->error && reply->error() == QNetworkReply::NoError) {
        handleMetaData(true);
        handleReadyRead(); // the rest of the body
    }
    if (!d->response && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        d->response = HttpClient::responseOf(reply);

    std::optional<HttpError> error;
    if (d->cancelled)
        error = cancellationError();
    else if (d->error)
        error = d->error;
    else if (d->response && d->response->statusCode >= 400)
        error = statusError(*d->response, reasonOf(reply));
    else if (reply->error() != QNetworkReply::NoError)
        error = networkError(reply);

    // A body without a length: now its total is known.
    if (!error && d->progress && d->response && d->response->expectedContentLength < 0)
        d->progress(d->received, d->received);

    QString savedPath;
    if (d->file) {
        if (!error) {
            if (d->file->commit()) {
                savedPath = d->file->fileName();
            } else {
                HttpError fileError;
                fileError.domain = HttpError::Domain::File;
                fileError.code = d->file->error();
                fileError.message = QStringLiteral("%1 could not be saved: %2")
                                        .arg(d->file->fileName(), d->file->errorString());
                error = fileError;
            }
        } else {
            d->file->cancelWriting();
        }
        d->file.reset(); // an uncommitted file removes its temporary copy
    }
    reply->deleteLater();
    end(d->response, savedPath, error);
}

void DownloadTask::fail(HttpError error)
{
    d->error = std::move(error);
    // Not from inside the reply's own signal: abort once control is back in the loop.
    if (d->reply && !d->reply->isFinished())
        QMetaObject::invokeMethod(d->reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
}

void DownloadTask::end(const std::optional<HttpResponse>& response, const QString& savedPath,
                       const std::optional<HttpError>& error)
{
    if (m_ended)
        return;
    m_ended = true;
    // Drop the callbacks: they may hold whoever holds this task.
    Completion completion = std::move(d->completion);
    d->completion = nullptr;
    d->progress = nullptr;
    d->destination = nullptr;
    if (completion)
        completion(response, savedPath, error);
}

// ---- HttpClient

HttpClient::HttpClient()
{
    auto* manager = new QNetworkAccessManager();
    if (auto* app = QCoreApplication::instance(); app && manager->thread() != app->thread())
        manager->moveToThread(app->thread());
    // Replies are children of the manager and may hold the last reference
    // while they are destroyed: delete it later, never in place.
    m_manager = std::shared_ptr<QNetworkAccessManager>(manager, [](QNetworkAccessManager* m) { m->deleteLater(); });
}

HttpClient::~HttpClient() = default;

QNetworkRequest HttpClient::request(const QUrl& url, const Headers& headers) const
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_timeoutMilliseconds);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    return request;
}

void HttpClient::send(const QByteArray& verb, const QNetworkRequest& request, const QByteArray& body,
                      Completion completion)
{
    auto manager = m_manager;
    runOnMain([manager, verb, request, body, completion = std::move(completion)] {
        QNetworkReply* reply = nullptr;
        if (verb == "GET")
            reply = manager->get(request);
        else if (verb == "POST")
            reply = manager->post(request, body);
        else if (verb == "DELETE")
            reply = manager->deleteResource(request);
        else
            reply = manager->sendCustomRequest(request, verb, body);
        QObject::connect(reply, &QNetworkReply::finished, reply, [manager, reply, completion] {
            HttpResponse response = responseOf(reply);
            response.body = reply->readAll();
            std::optional<HttpError> error;
            if (response.statusCode >= 400)
                error = statusError(response, reasonOf(reply));
            else if (reply->error() != QNetworkReply::NoError)
                error = networkError(reply);
            reply->deleteLater();
            if (completion)
                completion(response, error);
        });
    });
}

void HttpClient::get(const QUrl& url, Completion completion, const Headers& headers)
{
    send("GET", request(url, headers), QByteArray(), std::move(completion));
}

void HttpClient::postJSON(const QUrl& url, const QVariant& json, Completion completion, const Headers& headers)
{
    postJSONText(url, QJsonDocument::fromVariant(json).toJson(QJsonDocument::Compact), std::move(completion), headers);
}

void HttpClient::postJSONText(const QUrl& url, const QByteArray& json, Completion completion, const Headers& headers)
{
    QNetworkRequest r = request(url, headers);
    r.setRawHeader("Content-Type", "application/json");
    send("POST", r, json, std::move(completion));
}

void HttpClient::postForm(const QUrl& url, const QUrlQuery& fields, Completion completion, const Headers& headers)
{
    QNetworkRequest r = request(url, headers);
    r.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    // Every reserved character is escaped: QUrlQuery leaves "+" as it is,
    // which form readers take for a blank.
    QByteArray body;
    for (const auto& [name, value] : fields.queryItems(QUrl::FullyDecoded)) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    send("POST", r, body, std::move(completion));
}

void HttpClient::deleteResource(const QUrl& url, Completion completion, const Headers& headers)
{
    send("DELETE", request(url, headers), QByteArray(), std::move(completion));
}

std::shared_ptr<DownloadTask> HttpClient::downloadTask(const QUrl& url, DownloadTask::Progress progress,
                                                       DownloadTask::Destination destination,
                                                       DownloadTask::Completion completion)
{
    return std::shared_ptr<DownloadTask>(new DownloadTask(m_manager, request(url, {}), std::move(progress),
                                                          std::move(destination), std::move(completion)));
}

HttpResponse HttpClient::responseOf(QNetworkReply* reply)
{
    HttpResponse response;
    response.url = reply->url();
    response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.headers = reply->rawHeaderPairs();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    response.expectedContentLength = length.isValid() ? length.toLongLong() : -1;
    response.suggestedFilename = suggestedFilename(reply->rawHeader("Content-Disposition"), reply->url());
    return response;
}

QString HttpClient::safeFileName(const QString& name)
{
    QString base = name;
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    base = base.section(QLatin1Char('/'), -1);
    base.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    base = base.trimmed();
    if (base == QLatin1String(".") || base == QLatin1String(".."))
        return QString();
    return base;
}

QString HttpClient::suggestedFilename(const QByteArray& contentDisposition, const QUrl& url)
{
    const QString disposition = QString::fromUtf8(contentDisposition);
    QString name;

    // filename*=charset'language'percent-encoded (RFC 6266 / 5987)
    static const QRegularExpression extended(QString::fromLatin1(R"((?:^|;)\s*filename\*\s*=\s*([^';\s]*)'[^']*'([^;\s]+))"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression plain(
        QString::fromLatin1(R"re((?:^|;)\s*filename\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^;]+)))re"),
        QRegularExpression::CaseInsensitiveOption);

    if (const auto match = extended.match(disposition); match.hasMatch()) {
        const QByteArray bytes = QByteArray::fromPercentEncoding(match.captured(2).toLatin1());
        name = match.captured(1).compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0
            ? QString::fromUtf8(bytes)
            : QString::fromLatin1(bytes);
        name = safeFileName(name);
    }
    if (name.isEmpty()) {
        if (const auto match = plain.match(disposition); match.hasMatch()) {
            QString quoted = match.captured(1);
            if (match.capturedStart(1) >= 0) {
                static const QRegularExpression escape(QString::fromLatin1(R"(\\(.))"));
                quoted.replace(escape, QStringLiteral("\\1"));
                name = quoted;
            } else {
                name = match.captured(2).trimmed();
            }
            name = safeFileName(name);
        }
    }
    if (name.isEmpty())
        name = safeFileName(url.fileName());
    if (name.isEmpty())
        name = QStringLiteral("download");
    return name;
}

} // namespace ltf
