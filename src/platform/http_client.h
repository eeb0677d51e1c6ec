#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace ltf {

class HttpSession;

// What the server answered.
struct HttpResponse {
    QUrl url;                           // the address that answered (after redirects)
    int statusCode = 0;                 // 0 when the answer was not HTTP
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;                    // data requests only; downloads go to a file
    qint64 expectedContentLength = -1;  // -1 when the server sent no length
    QString suggestedFilename;          // a safe base name; see HttpClient::suggestedFilename

    // The first header of that name (case does not matter); empty when absent.
    QByteArray header(const QByteArray& name) const;
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

struct HttpError {
    enum class Domain {
        Network,    // code: the number of Qt Network's QNetworkReply::NetworkError
                    // (5 when cancelled, 99 when the net module is missing)
        HttpStatus, // code: the HTTP status (400 and above)
        File,       // code: QFileDevice::FileError of the download's file
    };
    Domain domain = Domain::Network;
    int code = 0;
    QString message;
    bool cancelled = false; // ended by cancel()
};

// One download of a GET request to a file, made by HttpClient::downloadTask.
// The file is written beside its destination and moved into place only when
// the whole body arrived; an HTTP status of 400 or more is an error and
// saves nothing.  The end callback runs once, on the main thread.
class DownloadTask : public std::enable_shared_from_this<DownloadTask> {
public:
    // (bytes received so far, expected total or -1 when unknown), after every
    // piece of the body; a body without a length reports (total, total) at its end.
    using Progress = std::function<void(qint64 completed, qint64 expected)>;
    // Asked once the response is known; answers the file to save to (empty: save nothing).
    using Destination = std::function<QString(const HttpResponse& response)>;
    // (the response when one arrived, the saved file or empty, the error when it failed)
    using Completion = std::function<void(const std::optional<HttpResponse>& response, const QString& savedPath,
                                          const std::optional<HttpError>& error)>;

    ~DownloadTask();

    // Starts the download (later calls do nothing).  Any thread.
    void resume();
    // Stops the download; it ends with a cancellation error.  Any thread.
    void cancel();
    bool hasEnded() const { return m_ended; }

private:
    friend class HttpClient;
    struct Private;
    explicit DownloadTask(std::unique_ptr<Private> d);

    void start();
    void handleHead(const HttpResponse& head);
    void handlePiece(const QByteArray& piece);
    void handleEnd(const std::optional<HttpResponse>& response, const std::optional<HttpError>& error);
    void fail(HttpError error);
    void end(const std::optional<HttpResponse>& response, const QString& savedPath,
             const std::optional<HttpError>& error);

    std::unique_ptr<Private> d;
    bool m_ended = false;
};

// HTTP requests on the main thread's loop, sent by the net module
// (lanternfold-net.so, Qt Network), which a client loads (off the main
// thread) with its first request.
// The requests may be started from any thread; every callback runs on the
// main thread.  A request's error is set when no answer arrived, when the
// transfer broke off, and when the status is 400 or more (the response and
// its body are then still given); when the module cannot be loaded, every
// request ends with a Network error that names it.
class HttpClient {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    using Completion = std::function<void(const HttpResponse& response, const std::optional<HttpError>& error)>;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Time without any bytes moving after which a request fails (60 s by default).
    void setTimeout(int milliseconds) { m_timeoutMilliseconds = milliseconds; }

    void get(const QUrl& url, Completion completion, const Headers& headers = {});
    // Body: the JSON form of json (maps and lists); "Content-Type: application/json".
    void postJSON(const QUrl& url, const QVariant& json, Completion completion, const Headers& headers = {});
    // The same with a JSON text written by the caller (keys in its own order).
    void postJSONText(const QUrl& url, const QByteArray& json, Completion completion, const Headers& headers = {});
    // Body: the fields form-encoded; "Content-Type: application/x-www-form-urlencoded".
    void postForm(const QUrl& url, const QUrlQuery& fields, Completion completion, const Headers& headers = {});
    void deleteResource(const QUrl& url, Completion completion, const Headers& headers = {});

    // A download of a GET request for url; nothing happens before resume().
    std::shared_ptr<DownloadTask> downloadTask(const QUrl& url, DownloadTask::Progress progress,
                                               DownloadTask::Destination destination,
                                               DownloadTask::Completion completion);

    // The name a server proposes for what it sends: the file name of a
    // Content-Disposition header (filename* first, then filename), else the
    // last component of the address, reduced by safeFileName; "download"
    // when neither gives a name.
    static QString suggestedFilename(const QByteArray& contentDisposition, const QUrl& url);
    // The base name of a proposed name: what follows its last "/" or "\",
    // without control characters or surrounding blanks; empty for ".", ".."
    // and empty names.
    static QString safeFileName(const QString& name);

private:
    void send(const QByteArray& verb, const QUrl& url, const Headers& headers, const QByteArray& body,
              Completion completion);

    std::shared_ptr<HttpSession> m_session; // shared with the downloads
    int m_timeoutMilliseconds = 60000;
};

} // namespace ltf
