#pragma once

// The ngrok agent's local API on a loopback port (/api/tunnels: list,
// create, close), recording every request, and the fake agent program
// (tests/support/fake_ngrok) that records its arguments, its process id
// and SIGTERM.
// Points Environment's ngrok settings at both.

#include "support/http_server.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>

namespace ltf::test {

class FakeNgrokAgent {
public:
    struct Request {
        QString method;
        QString target;      // as sent, before decoding
        QByteArray body;
        QByteArray contentType;
        bool afterTerm = false; // the agent had been terminated when it arrived
    };
    struct Tunnel {
        QString name;
        QString uri;
        QString publicURL;
    };

    // folder: an empty folder for the agent's log.
    explicit FakeNgrokAgent(const QString& folder);
    ~FakeNgrokAgent();

    bool isValid() const { return m_valid; }
    HttpServer& http() { return m_server; }

    // A tunnel the agent lists (name as listed, e.g. "site (http)").
    void addTunnel(const QString& name, const QString& uri, const QString& publicURL = QString());
    QList<Tunnel> tunnels() const;
    QList<Request> requests() const;
    QList<Request> requests(const QString& method) const;

    // Create requests wait until released (or the server stops).
    void holdCreates(bool hold);
    int heldCreates() const;
    // The list answers with this status and no tunnels (0: normally).
    void failListing(int status);
    // Create requests fail with a 502.
    void failCreates(bool fail);
    // Create answers carry this "public_url" (null: the tunnel's own).
    void answerCreatesWith(const QString& publicURL);
    // What the agent program logged ("args ...", "pid ...", "TERM").
    QStringList agentLog() const;
    // The process id of the agent program started last (0 before it ran).
    qint64 agentPid() const;
    bool terminated() const { return agentLog().contains(QStringLiteral("TERM")); }

private:
    HttpServer m_server;
    QString m_log;
    bool m_valid = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_release;
    QList<Tunnel> m_tunnels;
    QList<Request> m_requests;
    bool m_hold = false;
    int m_held = 0;
    int m_listStatus = 0;
    bool m_failCreates = false;
    QString m_publicURL;
};

} // namespace ltf::test
