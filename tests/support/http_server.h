#pragma once

// A real HTTP server on 127.0.0.1 for tests of code that talks HTTP.
// Register routes on server() before start(); handlers run on the server's
// own threads.
#include <httplib.h>

#include <QString>
#include <QUrl>

#include <atomic>
#include <thread>

namespace ltf::test {

class HttpServer {
public:
    HttpServer();
    ~HttpServer(); // stops the server and waits for its threads
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    httplib::Server& server() { return m_server; }

    // Listens on a free loopback port; answers whether it could.
    bool start();
    void stop();

    int port() const { return m_port; }
    QUrl url(const QString& path) const;

    // True once stop() began: handlers that wait or stream slowly poll it so
    // that the server can shut down.
    bool stopping() const { return m_stopping.load(); }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = -1;
    std::atomic<bool> m_stopping{false};
};

} // namespace ltf::test
