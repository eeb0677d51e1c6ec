/*
 * Fakes the ngrok agent's local API on an HttpServer whose handlers run on the server's own
 * threads and share the tunnel list, the request record and the test's switches with the test
 * thread under one mutex. The constructor registers the list, create and delete routes, starts the
 * server, then points the shared Environment at its port and at the fake agent program, and
 * exports FAKE_NGROK_LOG so that program writes the log that agentLog() reads. Create requests can
 * be parked with holdCreates() until released or the server stops. isValid() needs both a started
 * server and an executable fake program.
 */
#include "support/fake_ngrok_agent.h"

#include "platform/environment.h"
#include "support/temp_home.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <chrono>

namespace ltf::test {

FakeNgrokAgent::FakeNgrokAgent(const QString& folder)
    : m_log(folder + QStringLiteral("/ngrok.log"))
{
    httplib::Server& server = m_server.server();
    // Copies each request before any answer is chosen; afterTerm comes from terminated(), which
    // reads the agent log file before the mutex is taken.
    auto record = [this](const httplib::Request& request) {
        Request r;
        r.method = QString::fromStdString(request.method);
        r.target = QString::fromStdString(request.target);
        r.body = QByteArray::fromStdString(request.body);
        r.contentType = QByteArray::fromStdString(request.get_header_value("Content-Type"));
        r.afterTerm = terminated();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests << r;
    };
    server.Get("/api/tunnels", [this, record](const httplib::Request& request, httplib::Response& response) {
        record(request);
        std::lock_guard<std::mutex> lock(m_mutex);
        // A nonzero status from failListing() replaces the list with an error body, whatever
        // tunnels are held.
        if (m_listStatus) {
            response.status = m_listStatus;
            response.set_content("{\"error\":\"failed\"}", "application/json");
            return;
        }
        QJsonArray list;
        for (const Tunnel& tunnel : m_tunnels)
            list.append(QJsonObject{{QStringLiteral("name"), tunnel.name},
                                    {QStringLiteral("uri"), tunnel.uri},
                                    {QStringLiteral("public_url"), tunnel.publicURL}});
        response.set_content(QJsonDocument(QJsonObject{{QStringLiteral("tunnels"), list}}).toJson().toStdString(),
                             "application/json");
    });
    server.Post("/api/tunnels", [this, record](const httplib::Request& request, httplib::Response& response) {
        record(request);
        std::unique_lock<std::mutex> lock(m_mutex);
        // m_held counts the handlers parked here, which heldCreates() reports; wait_for wakes
        // every 20 ms to recheck stopping(), which no notify_all() signals.
        ++m_held;
        while (m_hold && !m_server.stopping())
            m_release.wait_for(lock, std::chrono::milliseconds(20));
        --m_held;
        // Checked only after the hold ends, so a held create can still fail with a 502 and add no
        // tunnel.
        if (m_failCreates) {
            response.status = 502;
            response.set_content("{\"error_code\":102,\"msg\":\"failed to start tunnel\"}", "application/json");
            return;
        }
        const QString name = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object().value(QStringLiteral("name")).toString();
        const QString publicURL = QStringLiteral("https://%1.tunnel.example").arg(name);
        // As the agent does with bind_tls "both": an https tunnel under the
        // name and an http one beside it; uris carry "+" for blanks.
        m_tunnels << Tunnel{name, QStringLiteral("/api/tunnels/") + name, publicURL};
        m_tunnels << Tunnel{name + QStringLiteral(" (http)"), QStringLiteral("/api/tunnels/") + name + QStringLiteral("+(http)"),
                            QStringLiteral("http://%1.tunnel.example").arg(name)};
        response.status = 201;
        // The answer names only the https tunnel; answerCreatesWith() can swap its public_url.
        response.set_content(QJsonDocument(QJsonObject{{QStringLiteral("name"), name},
                                                       {QStringLiteral("uri"), QStringLiteral("/api/tunnels/") + name},
                                                       {QStringLiteral("public_url"), m_publicURL.isNull() ? publicURL : m_publicURL}})
                                 .toJson()
                                 .toStdString(),
                             "application/json");
    });
    server.Delete("/api/tunnels/(.*)", [this, record](const httplib::Request& request, httplib::Response& response) {
        record(request);
        // The path as the agent reads it: "%20" is a blank, "+" is not.
        const QString path = QUrl::fromPercentEncoding(QByteArray::fromStdString(request.target));
        std::lock_guard<std::mutex> lock(m_mutex);
        const qsizetype before = m_tunnels.size();
        // Example: the uri "/api/tunnels/my site+(http)" becomes "/api/tunnels/my site (http)" and
        // matches the target "/api/tunnels/my%20site%20(http)", while the target
        // "/api/tunnels/my+site" decodes to "my+site" and matches neither.
        m_tunnels.removeIf([&](const Tunnel& t) {
            return QUrl::fromPercentEncoding(QString(t.uri).replace(QLatin1Char('+'), QLatin1Char(' ')).toUtf8()) == path;
        });
        // 204 when at least one tunnel was removed; every tunnel that matches is removed.
        response.status = m_tunnels.size() < before ? 204 : 404;
        if (response.status == 404)
            response.set_content("{\"error_code\":100,\"msg\":\"Tunnel not found\"}", "application/json");
    });
    // The Environment settings below are written even when the server failed to start.
    m_valid = m_server.start();

    Environment& environment = Environment::shared();
    environment.ngrokApiURL = QStringLiteral("http://127.0.0.1:%1").arg(m_server.port());
    environment.ngrokPath = qEnvironmentVariable("LTF_SOURCE_DIR") + QStringLiteral("/tests/support/fake_ngrok");
    m_valid = m_valid && QFileInfo(environment.ngrokPath).isExecutable();
    // Set last, so the fake agent program started after construction logs where agentLog() reads.
    qputenv("FAKE_NGROK_LOG", m_log.toUtf8());
}

FakeNgrokAgent::~FakeNgrokAgent()
{
    // Releases parked create handlers before the server is stopped and its thread joined.
    holdCreates(false);
    m_server.stop();
    qunsetenv("FAKE_NGROK_LOG");
    qunsetenv("FAKE_NGROK_EXIT");
}

void FakeNgrokAgent::addTunnel(const QString& name, const QString& uri, const QString& publicURL)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tunnels << Tunnel{name, uri, publicURL};
}

QList<FakeNgrokAgent::Tunnel> FakeNgrokAgent::tunnels() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tunnels;
}

QList<FakeNgrokAgent::Request> FakeNgrokAgent::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

QList<FakeNgrokAgent::Request> FakeNgrokAgent::requests(const QString& method) const
{
    QList<Request> result;
    // Filters a copy taken under the lock, so the mutex is not held while filtering.
    for (const Request& r : requests())
        if (r.method == method)
            result << r;
    return result;
}

void FakeNgrokAgent::holdCreates(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = hold;
    }
    // Notified after the lock is dropped; parked handlers recheck m_hold when they wake.
    m_release.notify_all();
}

int FakeNgrokAgent::heldCreates() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

void FakeNgrokAgent::failListing(int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listStatus = status;
}

void FakeNgrokAgent::failCreates(bool fail)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failCreates = fail;
}

void FakeNgrokAgent::answerCreatesWith(const QString& publicURL)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_publicURL = publicURL;
}

QStringList FakeNgrokAgent::agentLog() const
{
    return QString::fromUtf8(readFile(m_log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

qint64 FakeNgrokAgent::agentPid() const
{
    const QStringList lines = agentLog().filter(QRegularExpression(QStringLiteral("^pid \\d+$")));
    // The last "pid N" line wins: "pid 4242" minus its four-character prefix gives 4242; 0 when no
    // such line was logged.
    return lines.isEmpty() ? 0 : lines.last().mid(4).toLongLong();
}

} // namespace ltf::test
