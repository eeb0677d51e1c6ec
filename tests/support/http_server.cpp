#include "support/http_server.h"

#include <chrono>

namespace ltf::test {

HttpServer::HttpServer()
{
    // One request per connection: idle keep-alive connections would hold up
    // stop() for their whole time-out.
    m_server.set_keep_alive_max_count(1);
    m_server.set_keep_alive_timeout(1);
}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::start()
{
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        return false;
    // The socket listens from here on; connections wait in its backlog
    // until the accept loop below runs.
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // stop() only stops a server whose accept loop runs.
    for (int i = 0; i < 5000 && !m_server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_server.is_running();
}

void HttpServer::stop()
{
    m_stopping = true;
    m_server.stop();
    if (m_thread.joinable())
        m_thread.join();
}

QUrl HttpServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

} // namespace ltf::test
