/*
 * Fakes the share service on an HttpServer: the same handler serves three POST paths, recording
 * each request's path, body and Content-Type under a mutex, then answering in the style set by
 * answer(). The constructor starts the server and points Environment::shareServiceBaseURL at its
 * port, even when starting failed.
 */
#pragma once

// The maker's share service on a loopback port: records every request
// (path and JSON body) and answers as a test chooses.  Points
// Environment::shareServiceBaseURL at itself.

#include "platform/environment.h"
#include "support/http_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <mutex>

namespace ltf::test {

class FakeShareService {
public:
    enum class Answer { Json, ServerError, Html };
    struct Request {
        QString path;
        QByteArray body;
        QByteArray contentType;
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    };

    FakeShareService()
    {
        // The handler captures only this, so one shared m_answer decides the reply for all three
        // paths.
        for (const char* path : {"/publishPublicShare.php", "/unpublishPublicShare.php", "/changeUUID.php"})
            m_server.server().Post(path, [this](const httplib::Request& request, httplib::Response& response) {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Recorded before answering, so even requests that get an error or HTML answer
                // appear in requests().
                m_requests << Request{QString::fromStdString(request.path), QByteArray::fromStdString(request.body),
                                      QByteArray::fromStdString(request.get_header_value("Content-Type"))};
                switch (m_answer) {
                case Answer::Json:
                    response.set_content("{\"status\":\"ok\"}", "application/json");
                    break;
                case Answer::ServerError:
                    response.status = 500;
                    response.set_content("{\"status\":\"error\"}", "application/json");
                    break;
                // Status stays at its default with a non-JSON body.
                case Answer::Html:
                    response.set_content("<html><body>ok</body></html>", "text/html");
                    break;
                }
            });
        m_valid = m_server.start();
        Environment::shared().shareServiceBaseURL = QStringLiteral("http://127.0.0.1:%1").arg(m_server.port());
    }

    bool isValid() const { return m_valid; }
    void answer(Answer answer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = answer;
    }
    QList<Request> requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // Compares the exact path, without any query, against a copy of the record.
    QList<Request> requests(const QString& path) const
    {
        QList<Request> result;
        for (const Request& r : requests())
            if (r.path == path)
                result << r;
        return result;
    }

private:
    HttpServer m_server;
    bool m_valid = false;
    mutable std::mutex m_mutex;
    QList<Request> m_requests;
    Answer m_answer = Answer::Json;
};

} // namespace ltf::test
