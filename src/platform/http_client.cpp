/*
 * Sends HTTP requests through a transport that the net module creates. HttpSession loads that
 * module once on a background thread, queues callers until it is ready, and then gives each one
 * the transport on the main thread. The client's verbs build an HttpRequest and pass their
 * completion through the exchange's end callback. DownloadTask drives one GET through the head,
 * piece and end callbacks into a QSaveFile and reports once through end(). The file-name helpers
 * reduce a Content-Disposition header or an address to a base name.
 */
#include "platform/http_client.h"

#include "platform/dispatch.h"
#include "platform/http_transport.h"
#include "platform/module.h"

#include <QRegularExpression>
#include <QSaveFile>

#include <utility>
#include <vector>

namespace ltf {

namespace {

// On the main thread fn runs at once, inside the caller's call; from any other thread it is queued
// to the main loop.
void runOnMain(std::function<void()> fn)
{
    if (Dispatch::isMainThread())
        fn();
    else
        Dispatch::onMain(std::move(fn));
}

// Every download ended by cancel() reports this, whatever the transfer itself reported.
HttpError cancellationError()
{
    HttpError error;
    error.domain = HttpError::Domain::Network;
    error.code = kNetworkCancelledCode;
    error.message = QStringLiteral("cancelled");
    error.cancelled = true;
    return error;
}

HttpError unavailableError()
{
    HttpError error;
    error.domain = HttpError::Domain::Network;
    error.code = kNetworkUnavailableCode;
    error.message = moduleProblem(kNetModuleName);
    return error;
}

// what completes the message: for example, "/tmp/a.zip could not be saved: …", with the
// QFileDevice error as the code.
HttpError fileError(const QSaveFile& file, const char* what)
{
    HttpError error;
    error.domain = HttpError::Domain::File;
    error.code = file.error();
    error.message = QStringLiteral("%1 could not be %2: %3")
                        .arg(file.fileName(), QLatin1String(what), file.errorString());
    return error;
}

// The module's response with the name its server proposes.
HttpResponse named(HttpResponse response)
{
    // For example, with no Content-Disposition header and an address ending in /report.pdf, the
    // name is report.pdf.
    response.suggestedFilename = HttpClient::suggestedFilename(response.header("Content-Disposition"), response.url);
    return response;
}

// What a request that got no HTTP answer gives: its address.
HttpResponse unanswered(const QUrl& url)
{
    // Status 0, no headers and length -1: a response with only an address, whose name comes from
    // that address.
    HttpResponse response;
    response.url = url;
    return response;
}

} // namespace

// The net module's transport of one client and its downloads, made with
// their first request.  The module is loaded off the main thread, so that
// a request made just before the first window is painted does not hold
// the paint back.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    using Use = std::function<void(HttpTransport* transport)>;

    // Any thread.  Runs use on the main thread with the transport, or with
    // null when the net module cannot be loaded (then never inside this call).
    void withTransport(Use use)
    {
        // The captured shared pointer keeps the session alive until use has run, even if the
        // client is gone by then.
        runOnMain([self = shared_from_this(), use = std::move(use)]() mutable { self->useOnMain(std::move(use)); });
    }

private:
    void useOnMain(Use use)
    {
        if (m_loaded) {
            // With a transport, use runs synchronously; the failure case is posted, so a null
            // transport never reaches use inside withTransport.
            if (m_transport)
                use(m_transport.get());
            else
                Dispatch::onMain([use = std::move(use)] { use(nullptr); });
            return;
        }
        m_waiting.push_back(std::move(use));
        // m_waiting is non-empty before loading only while a load is in flight, so only the first
        // caller starts one.
        if (m_waiting.size() > 1)
            return; // already loading
        Dispatch::background([self = shared_from_this()] {
            // Null when the module cannot be loaded (logged once by the loader).
            const NetModule* module = moduleTable<NetModule>(kNetModuleName);
            // The result is handed back to the main thread, so m_transport and m_waiting are only
            // ever touched there.
            Dispatch::onMain([self, module] { self->loaded(module); });
        });
    }

    void loaded(const NetModule* module)
    {
        if (module)
            m_transport.reset(module->createTransport());
        m_loaded = true;
        // std::exchange leaves m_waiting empty before any use runs, and the loop walks the list it
        // took.
        for (const Use& use : std::exchange(m_waiting, {}))
            use(m_transport.get());
    }

    // Main thread only.
    std::unique_ptr<HttpTransport> m_transport;
    std::vector<Use> m_waiting;
    bool m_loaded = false;
};

// ---- HttpResponse

QByteArray HttpResponse::header(const QByteArray& name) const
{
    // A linear scan that returns the first match, so "content-length" finds "Content-Length".
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// ---- DownloadTask

struct DownloadTask::Private {
    std::shared_ptr<HttpSession> session;
    HttpRequest request;
    Progress progress;
    Destination destination;
    Completion completion;

    // Assigned from send's return value in start; cancel and fail call it to break the transfer
    // off.
    std::function<void()> abort; // set while the transfer runs
    // Open only between a head whose destination named a path and the end of the transfer.
    std::unique_ptr<QSaveFile> file;
    // The head's response, or the end's response when no head arrived.
    std::optional<HttpResponse> response;
    // A file failure recorded by fail; it stops further head and piece handling.
    std::optional<HttpError> error;
    qint64 received = 0;
    bool started = false;
    bool cancelled = false;
};

// The constructor is private: only HttpClient::downloadTask makes a task, inside a shared_ptr,
// which shared_from_this in resume and cancel relies on.
DownloadTask::DownloadTask(std::unique_ptr<Private> d)
    : d(std::move(d))
{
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
        // No abort means the request was never resumed or is still waiting for the module, so the
        // task ends here.
        if (!self->d->abort)
            self->end(std::nullopt, QString(), cancellationError());
        else
            self->d->abort(); // the transfer's end follows and ends the download
    });
}

void DownloadTask::start()
{
    // started makes a second resume a no-op, and m_ended covers a cancel that came before resume.
    if (d->started || m_ended)
        return;
    d->started = true;
    d->session->withTransport([self = shared_from_this()](HttpTransport* transport) {
        if (self->m_ended) // cancelled meanwhile
            return;
        if (!transport) {
            self->end(std::nullopt, QString(), unavailableError());
            return;
        }
        HttpExchange exchange;
        // Each callback holds self, which keeps the task alive for as long as the transport keeps
        // the exchange.
        exchange.head = [self](const HttpResponse& head) { self->handleHead(head); };
        exchange.piece = [self](const QByteArray& piece) { self->handlePiece(piece); };
        exchange.end = [self](const std::optional<HttpResponse>& response, const std::optional<HttpError>& error) {
            self->handleEnd(response, error);
        };
        self->d->abort = transport->send(self->d->request, std::move(exchange));
    });
}

void DownloadTask::handleHead(const HttpResponse& head)
{
    if (m_ended || d->cancelled || d->error)
        return;
    d->response = named(head);
    // An empty path means the body is still counted for progress but is not saved.
    const QString path = d->destination ? d->destination(*d->response) : QString();
    // Checked again because the destination callback may itself have cancelled the task.
    if (m_ended || d->cancelled || path.isEmpty())
        return;
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        fail(fileError(*file, "written"));
        return;
    }
    d->file = std::move(file);
}

void DownloadTask::handlePiece(const QByteArray& piece)
{
    if (m_ended || d->cancelled || d->error)
        return;
    // A short write counts as a failure; with no file, pieces are only counted.
    if (d->file && d->file->write(piece) != piece.size()) {
        fail(fileError(*d->file, "written"));
        return;
    }
    // Progress with every piece that arrives (the manager's own progress
    // signal is held back to a few a second and may skip a whole slow part).
    d->received += piece.size();
    if (d->progress)
        d->progress(d->received, d->response ? d->response->expectedContentLength : -1);
}

void DownloadTask::handleEnd(const std::optional<HttpResponse>& response, const std::optional<HttpError>& transferError)
{
    if (m_ended)
        return;
    // From here on the transfer has no abort for cancel or fail to call.
    d->abort = nullptr;
    // The head's response is kept when there was one, since it was already named and given to the
    // destination.
    if (!d->response && response)
        d->response = named(*response);

    std::optional<HttpError> error;
    // Cancellation wins over a file error, and a file error wins over the transfer's own. For
    // example, after a write failure the abort makes the transport report a network error, but the
    // caller sees the File error.
    if (d->cancelled)
        error = cancellationError();
    else if (d->error)
        error = d->error;
    else
        error = transferError;

    // A body without a length: now its total is known.
    if (!error && d->progress && d->response && d->response->expectedContentLength < 0)
        d->progress(d->received, d->received);

    QString savedPath;
    if (d->file) {
        if (!error) {
            // commit moves the written copy into place; if that fails, the result is a File error
            // and savedPath stays empty.
            if (d->file->commit())
                savedPath = d->file->fileName();
            else
                error = fileError(*d->file, "saved");
        } else {
            d->file->cancelWriting();
        }
        d->file.reset(); // an uncommitted file removes its temporary copy
    }
    end(d->response, savedPath, error);
}

void DownloadTask::fail(HttpError error)
{
    d->error = std::move(error);
    // Not from inside the transfer's own report: abort once control is back in the loop.
    if (d->abort)
        Dispatch::onMain(d->abort);
}

void DownloadTask::end(const std::optional<HttpResponse>& response, const QString& savedPath,
                       const std::optional<HttpError>& error)
{
    if (m_ended)
        return;
    // Set before the completion runs, so a cancel or end from inside it does nothing.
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
    : m_session(std::make_shared<HttpSession>())
{
}

HttpClient::~HttpClient() = default;

void HttpClient::send(const QByteArray& verb, const QUrl& url, const Headers& headers, const QByteArray& body,
                      Completion completion)
{
    // The timeout is copied now, so a later setTimeout only affects requests sent after it.
    HttpRequest request{verb, url, headers, body, m_timeoutMilliseconds};
    m_session->withTransport([request, completion = std::move(completion)](HttpTransport* transport) {
        if (!transport) {
            if (completion)
                completion(named(unanswered(request.url)), unavailableError());
            return;
        }
        HttpExchange exchange;
        exchange.end = [url = request.url, completion](const std::optional<HttpResponse>& response,
                                                       const std::optional<HttpError>& error) {
            if (completion)
                completion(named(response.value_or(unanswered(url))), error);
        };
        // The abort that send returns is not kept, so these requests run until the transport ends
        // them.
        transport->send(request, std::move(exchange));
    });
}

void HttpClient::get(const QUrl& url, Completion completion, const Headers& headers)
{
    send("GET", url, headers, QByteArray(), std::move(completion));
}

void HttpClient::postJSON(const QUrl& url, const QVariant& json, Completion completion, const Headers& headers)
{
    postJSONText(url, QJsonDocument::fromVariant(json).toJson(QJsonDocument::Compact), std::move(completion), headers);
}

void HttpClient::postJSONText(const QUrl& url, const QByteArray& json, Completion completion, const Headers& headers)
{
    // The Content-Type header is appended after the caller's headers; a caller's own Content-Type
    // stays in the list as well.
    send("POST", url, headers + Headers{{"Content-Type", "application/json"}}, json, std::move(completion));
}

void HttpClient::postForm(const QUrl& url, const QUrlQuery& fields, Completion completion, const Headers& headers)
{
    // Every reserved character is escaped: QUrlQuery leaves "+" as it is,
    // which form readers take for a blank.
    QByteArray body;
    for (const auto& [name, value] : fields.queryItems(QUrl::FullyDecoded)) {
        if (!body.isEmpty())
            body += '&';
        // For example, the fields a=1+2 and b=x y give a=1%2B2&b=x%20y.
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    send("POST", url, headers + Headers{{"Content-Type", "application/x-www-form-urlencoded"}}, body,
         std::move(completion));
}

void HttpClient::deleteResource(const QUrl& url, Completion completion, const Headers& headers)
{
    send("DELETE", url, headers, QByteArray(), std::move(completion));
}

std::shared_ptr<DownloadTask> HttpClient::downloadTask(const QUrl& url, DownloadTask::Progress progress,
                                                       DownloadTask::Destination destination,
                                                       DownloadTask::Completion completion)
{
    auto d = std::make_unique<DownloadTask::Private>();
    d->session = m_session;
    // No headers or body; the timeout is the one set when the task is created.
    d->request = HttpRequest{"GET", url, {}, {}, m_timeoutMilliseconds};
    d->progress = std::move(progress);
    d->destination = std::move(destination);
    d->completion = std::move(completion);
    // new is used because make_shared cannot reach the private constructor.
    return std::shared_ptr<DownloadTask>(new DownloadTask(std::move(d)));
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
    // The star in filename* stands between the name and "=", so this pattern never matches the
    // extended form.
    static const QRegularExpression plain(
        QString::fromLatin1(R"re((?:^|;)\s*filename\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^;]+)))re"),
        QRegularExpression::CaseInsensitiveOption);

    if (const auto match = extended.match(disposition); match.hasMatch()) {
        // captured(1) is the charset and captured(2) the percent-encoded value. For example,
        // filename*=UTF-8''na%C3%AFve.txt gives naïve.txt. Any other charset is read as Latin-1.
        const QByteArray bytes = QByteArray::fromPercentEncoding(match.captured(2).toLatin1());
        name = match.captured(1).compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0
            ? QString::fromUtf8(bytes)
            : QString::fromLatin1(bytes);
        name = safeFileName(name);
    }
    // Reached when there is no extended form or when it reduces to an empty name.
    if (name.isEmpty()) {
        if (const auto match = plain.match(disposition); match.hasMatch()) {
            QString quoted = match.captured(1);
            // The quoted branch took part in the match; its backslash escapes are undone, so
            // "a\"b.txt" gives a"b.txt.
            if (match.capturedStart(1) >= 0) {
                static const QRegularExpression escape(QString::fromLatin1(R"(\\(.))"));
                quoted.replace(escape, QStringLiteral("\\1"));
                name = quoted;
            } else {
                // The unquoted form runs up to the next ";" and its blanks are trimmed.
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
