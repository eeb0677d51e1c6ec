#pragma once

// What HttpClient asks of the net module (lanternfold-net.so), which holds
// everything of Qt Network: its access managers and their replies.  The
// module answers with heads, body pieces and ends; the program keeps the
// rest (the download's file, progress, names).
#include "platform/http_client.h"

#include <functional>
#include <optional>

namespace ltf {

struct HttpRequest {
    QByteArray verb; // GET, POST, DELETE
    QUrl url;
    HttpClient::Headers headers;
    QByteArray body;
    int timeoutMilliseconds = 60000; // without any bytes moving
};

// What one request reports, each on the main thread.  The responses carry
// no suggestedFilename: the program names them.
struct HttpExchange {
    // Both set for a download: the final answer's head (redirects followed)
    // once, before its body, when the status is below 400; then its body
    // piece by piece.  Without them the body is collected into the response.
    std::function<void(const HttpResponse& head)> head;
    std::function<void(const QByteArray& piece)> piece;
    // Once, at the end: the response when an HTTP answer arrived; the error
    // when none did, when the transfer broke off or was aborted, and when the
    // status is 400 or more.
    std::function<void(const std::optional<HttpResponse>& response, const std::optional<HttpError>& error)> end;
};

// An access manager of the net module, made on and used from the main thread.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Sends the request; answers a function that aborts the transfer (its end
    // follows at once, with an error; nothing once it has ended).
    virtual std::function<void()> send(const HttpRequest& request, HttpExchange exchange) = 0;
};

// What the net module hands the program.
struct NetModule {
    HttpTransport* (*createTransport)();
};
inline constexpr char kNetModuleName[] = "net";

// HttpError codes of the Network domain (QNetworkReply::NetworkError) that
// the program sets itself; the module checks that they still match.
inline constexpr int kNetworkCancelledCode = 5;    // OperationCanceledError
inline constexpr int kNetworkUnavailableCode = 99; // UnknownNetworkError

} // namespace ltf
