/*
 * Shared base for the window tests. SetUp gives each test a fresh temporary home, a scripted alert
 * presenter, a recording workspace and a loopback HTTP server. The server records every POST under
 * a mutex and then answers through the replaceable reply function. TearDown stops the server
 * before anything else, then deletes every top-level widget and removes the presenter and
 * workspace. Tests read requests() and the alerts while the spin helpers run the Qt event loop.
 */
#pragma once

#include "platform/alerts.h"
#include "platform/workspace.h"
#include "support/http_server.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ltf::test {

// One request as the loopback server saw it.
struct ReceivedRequest {
    std::string path;
    std::string contentType;
    std::string body;
    httplib::Params params; // form fields
};

// A window test: a fresh home, scripted sheets, a recording workspace and a
// loopback HTTP server that records every request and answers by reply().
class WindowTest : public TempHomeTest {
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        alerts = std::make_shared<ScriptedAlertPresenter>();
        Alerts::setPresenter(alerts);
        workspace = std::make_shared<RecordingWorkspace>();
        Workspace::setImplementation(workspace);
        server = std::make_unique<HttpServer>();
        // The pattern matches every POST path.
        server->server().Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            {
                // The lock is released before reply runs, so a reply that blocks does not stop the
                // test thread from reading requests().
                std::lock_guard<std::mutex> lock(mutex);
                received.push_back({request.path, request.get_header_value("Content-Type"), request.body, request.params});
            }
            reply(request, response);
        });
        ASSERT_TRUE(server->start());
    }
    void TearDown() override
    {
        // The server goes first, so no handler thread still touches the fixture's members while
        // the rest is torn down.
        server.reset();
        qDeleteAll(QApplication::topLevelWidgets());
        Alerts::setPresenter(nullptr);
        Workspace::setImplementation(nullptr);
        TempHomeTest::TearDown();
    }

    // Sets the server's answer (called on the server's threads).
    void answer(int status, std::string body, std::string contentType = "text/html")
    {
        // Captures by value because the handler runs on server threads after answer() has
        // returned.
        reply = [status, body, contentType](const httplib::Request&, httplib::Response& response) {
            response.status = status;
            response.set_content(body, contentType);
        };
    }

    std::vector<ReceivedRequest> requests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy, so callers can read it without holding the lock.
        return received;
    }
    bool waitForRequests(size_t count) { return spinUntil([&] { return requests().size() >= count; }); }

    QStringList alertMessages() const
    {
        QStringList messages;
        for (const AlertRecord& alert : alerts->alerts())
            messages << alert.messageText;
        return messages;
    }
    bool waitForAlerts(qsizetype count) { return spinUntil([&] { return alerts->alerts().size() >= count; }); }

    // A loopback address where nothing listens.
    static QString refusedBaseURL()
    {
        // Starts a server only to get a free port, then stops it so nothing listens there.
        HttpServer closed;
        closed.start();
        const int port = closed.port();
        closed.stop();
        return QStringLiteral("http://127.0.0.1:%1").arg(port);
    }

    std::shared_ptr<ScriptedAlertPresenter> alerts;
    std::shared_ptr<RecordingWorkspace> workspace;
    std::unique_ptr<HttpServer> server;
    // Until a test sets an answer, every POST gets status 200 with no body.
    std::function<void(const httplib::Request&, httplib::Response&)> reply =
        [](const httplib::Request&, httplib::Response& response) { response.status = 200; };
    std::mutex mutex;
    std::vector<ReceivedRequest> received;
};

} // namespace ltf::test
