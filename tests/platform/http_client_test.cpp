/*
 * Tests HttpClient against a local HTTP server that SetUp starts. Its handlers echo requests,
 * return fixed statuses, break a body off early, or stall. The request helper sends through the
 * fixture's client and spins the event loop until the completion runs, recording the response, the
 * error and whether it ran on the main thread. Handlers may run away from the test thread, so the
 * list of requests they saw is guarded by a mutex and read under that lock. The tests cover round
 * trips, status and network errors, timeouts, a missing network module, failed or cancelled
 * downloads, and filename sanitising.
 */
#include "platform/http_client.h"

#include "platform/dispatch.h"
#include "platform/environment.h"
#include "platform/module.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QDir>
#include <QJsonObject>
#include <QNetworkReply>

#include <mutex>
#include <optional>
#include <thread>

using namespace ltf;
using ltf::test::spinUntil;

namespace {

// A default Answer has no error and onMain false; request() returns it when the completion never
// ran.
struct Answer {
    HttpResponse response;
    std::optional<HttpError> error;
    bool onMain = false;
};

class HttpClientTest : public ltf::test::TempHomeTest {
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        // Routes are registered on the underlying httplib server before start(); none are added
        // after.
        auto& s = server.server();
        // Echoes what it was sent: method, path, content type and body.
        auto echo = [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                methods.push_back(req.method + " " + req.path);
            }
            // The client's headers are sent back as response headers, so tests can check what was
            // sent. A header that was not sent comes back empty.
            res.set_header("X-Seen-Content-Type", req.get_header_value("Content-Type"));
            res.set_header("X-Seen-Token", req.get_header_value("X-Token"));
            res.set_content(req.body, "application/json");
        };
        s.Post("/echo", echo);
        s.Get("/echo", echo);
        // The raw-string regex accepts any word-character name after /api/tunnels/. The reply is
        // 204 with no body.
        s.Delete(R"(/api/tunnels/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex);
            methods.push_back(req.method + " " + req.path);
            res.status = 204;
        });
        s.Post("/subscribe", [](const httplib::Request& req, httplib::Response& res) {
            // get_param_value returns the decoded form fields. Joining them with '|' lets one body
            // show whether both survived encoding.
            res.set_content(req.get_param_value("email") + "|" + req.get_param_value("list"), "text/plain");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content(R"({"error":"no such tunnel"})", "application/json");
        });
        // Promises 1000 bytes and breaks off after 500.
        s.Get("/broken.bin", [](const httplib::Request&, httplib::Response& res) {
            // The declared length is 1000 bytes. Traced: at offset 0 the callback writes 500 bytes
            // and returns true; at offset 500 it returns false, so the stream ends 500 bytes short
            // of what it promised.
            res.set_content_provider(1000, "application/octet-stream",
                                     [](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset >= 500)
                                             return false;
                                         const std::string half(500, 'x');
                                         sink.write(half.data(), half.size());
                                         return true;
                                     });
        });
        // Answers nothing for a long while.
        s.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            // The stall lasts up to 100 × 50 ms = 5 s. stopping() is checked at each step so that
            // stopping the server is not held up for the full time.
            for (int i = 0; i < 100 && !server.stopping(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            res.set_content("late", "text/plain");
        });
        ASSERT_TRUE(server.start());
    }

    // The caller supplies how to send; this helper supplies the client and a completion that
    // captures the result.
    Answer request(const std::function<void(HttpClient&, HttpClient::Completion)>& send)
    {
        std::optional<Answer> answer;
        send(client, [&](const HttpResponse& response, const std::optional<HttpError>& error) {
            answer = Answer{response, error, Dispatch::isMainThread()};
        });
        // EXPECT rather than ASSERT lets a timeout still return the empty Answer below instead of
        // leaving the helper.
        EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }));
        return answer.value_or(Answer{});
    }

    ltf::test::HttpServer server;
    HttpClient client;
    std::mutex mutex;
    // Holds one "METHOD path" entry for each request the echo and delete handlers saw.
    std::vector<std::string> methods;
};

} // namespace

TEST_F(HttpClientTest, JsonPostGetAndDeleteRoundTrip)
{
    const Answer posted = request([&](HttpClient& c, HttpClient::Completion done) {
        // The extra headers are name/value pairs. The echo handler returns X-Token so the test can
        // check it was sent.
        c.postJSON(server.url(QStringLiteral("/echo")), QVariantMap{{"name", "blog"}, {"count", 2}}, done,
                   {{"X-Token", "abc"}});
    });
    EXPECT_FALSE(posted.error);
    EXPECT_TRUE(posted.onMain);
    EXPECT_EQ(posted.response.statusCode, 200);
    // The lowercase name finds the header sent as X-Seen-Content-Type, so header lookup ignores
    // case. The value shows that postJSON set the JSON content type.
    EXPECT_EQ(posted.response.header("x-seen-content-type"), QByteArray("application/json"));
    EXPECT_EQ(posted.response.header("X-Seen-Token"), QByteArray("abc"));
    EXPECT_EQ(posted.response.json().object(), (QJsonObject{{"name", "blog"}, {"count", 2}}));

    const Answer got = request([&](HttpClient& c, HttpClient::Completion done) {
        c.get(server.url(QStringLiteral("/echo")), done);
    });
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.response.statusCode, 200);

    const Answer deleted = request([&](HttpClient& c, HttpClient::Completion done) {
        c.deleteResource(server.url(QStringLiteral("/api/tunnels/blog")), done);
    });
    EXPECT_FALSE(deleted.error);
    EXPECT_EQ(deleted.response.statusCode, 204);

    std::lock_guard<std::mutex> lock(mutex);
    // The order seen by the server matches the order of the calls, since each request finished
    // before the next was sent.
    EXPECT_EQ(methods, (std::vector<std::string>{"POST /echo", "GET /echo", "DELETE /api/tunnels/blog"}));
}

TEST_F(HttpClientTest, FormPostEncodesItsFields)
{
    QUrlQuery fields;
    // '+', '&', '=' and spaces must be encoded in a form body. The server decoding them back
    // unchanged shows that '+' was not sent as a space.
    fields.addQueryItem(QStringLiteral("email"), QStringLiteral("a+b@example.com"));
    fields.addQueryItem(QStringLiteral("list"), QStringLiteral("news & notes=1"));
    const Answer answer = request([&](HttpClient& c, HttpClient::Completion done) {
        c.postForm(server.url(QStringLiteral("/subscribe")), fields, done);
    });
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(answer.response.body, QByteArray("a+b@example.com|news & notes=1"));
}

TEST_F(HttpClientTest, ErrorStatusIsAnErrorThatKeepsTheBody)
{
    const Answer answer = request([&](HttpClient& c, HttpClient::Completion done) {
        c.get(server.url(QStringLiteral("/missing")), done);
    });
    // A 404 is reported as an error, yet the response and its body are still delivered.
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->domain, HttpError::Domain::HttpStatus);
    EXPECT_EQ(answer.error->code, 404);
    EXPECT_FALSE(answer.error->cancelled);
    EXPECT_EQ(answer.response.statusCode, 404);
    EXPECT_EQ(answer.response.json().object().value(QStringLiteral("error")).toString(),
              QStringLiteral("no such tunnel"));
}

TEST_F(HttpClientTest, RefusedConnectionIsANetworkError)
{
    const QUrl url = server.url(QStringLiteral("/echo"));
    // The server is stopped after its URL is taken, so nothing listens on that port and the
    // connection is refused.
    server.stop();
    const Answer answer = request([&](HttpClient& c, HttpClient::Completion done) { c.get(url, done); });
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->domain, HttpError::Domain::Network);
    EXPECT_EQ(answer.error->code, QNetworkReply::ConnectionRefusedError);
    // With no response at all the status code is 0, but the response still carries the requested
    // URL.
    EXPECT_EQ(answer.response.statusCode, 0);
    EXPECT_EQ(answer.response.url, url);
}

TEST_F(HttpClientTest, RequestsMayStartOnAnyThread)
{
    std::optional<Answer> answer;
    // The worker thread is joined before the loop spins, so the completion can only arrive through
    // the main thread's event loop.
    std::thread([&] {
        client.get(server.url(QStringLiteral("/echo")), [&](const HttpResponse& response,
                                                            const std::optional<HttpError>& error) {
            answer = Answer{response, error, Dispatch::isMainThread()};
        });
    }).join();
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->error);
    EXPECT_TRUE(answer->onMain);
}

TEST_F(HttpClientTest, BrokenDownloadLeavesNoFile)
{
    const QString folder = makeFolder(QStringLiteral("Downloads"));
    std::optional<std::pair<QString, std::optional<HttpError>>> end;
    auto task = client.downloadTask(
        server.url(QStringLiteral("/broken.bin")), {},
        [&](const HttpResponse& response) { return folder + QLatin1Char('/') + response.suggestedFilename; },
        [&](const std::optional<HttpResponse>&, const QString& saved, const std::optional<HttpError>& error) {
            end = {saved, error};
        });
    task->resume();
    ASSERT_TRUE(spinUntil([&] { return end.has_value(); }));
    EXPECT_TRUE(end->first.isEmpty());
    EXPECT_TRUE(end->second.has_value());
    // Hidden entries are listed too, so a leftover partial or temporary file would also fail the
    // test.
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// Cancelled before the transfer begins: before resume(), and at once after
// it (while the client still gets its connection ready).
TEST_F(HttpClientTest, CancelBeforeTheTransferEndsWithACancellationError)
{
    const QString folder = makeFolder(QStringLiteral("Downloads"));
    for (const bool resumeFirst : {false, true}) {
        SCOPED_TRACE(resumeFirst ? "cancel after resume" : "cancel before resume");
        // Each pass uses a new client, so the second pass does not start with a connection the
        // first one opened.
        HttpClient fresh;
        int ends = 0;
        std::optional<HttpError> error;
        auto task = fresh.downloadTask(
            server.url(QStringLiteral("/echo")), {},
            [&](const HttpResponse& response) { return folder + QLatin1Char('/') + response.suggestedFilename; },
            [&](const std::optional<HttpResponse>& response, const QString& saved, const std::optional<HttpError>& e) {
                ++ends;
                error = e;
                EXPECT_FALSE(response);
                EXPECT_TRUE(saved.isEmpty());
            });
        if (resumeFirst)
            task->resume();
        task->cancel();
        // Resuming after a cancel has no effect. The callback count below stays at one.
        task->resume(); // too late: the download has ended
        ltf::test::spinFor(100);
        EXPECT_EQ(ends, 1);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->cancelled);
        EXPECT_EQ(error->code, QNetworkReply::OperationCanceledError);
    }
    EXPECT_TRUE(QDir(folder).isEmpty());
    std::lock_guard<std::mutex> lock(mutex);
    // Across both passes the server never received a request, so each cancel took effect before
    // anything was sent.
    EXPECT_TRUE(methods.empty());
}

// A server that sends nothing within the time limit: the request fails,
// not as cancelled, and the message says what happened.
TEST_F(HttpClientTest, AStalledTransferFailsWithATimeOutMessage)
{
    // The timeout is in milliseconds. 300 ms appears in the message as "0.3 seconds".
    client.setTimeout(300);
    const Answer answer = request([&](HttpClient& c, HttpClient::Completion done) { c.get(server.url(QStringLiteral("/stall")), done); });
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->domain, HttpError::Domain::Network);
    EXPECT_FALSE(answer.error->cancelled);
    EXPECT_EQ(answer.error->message, QStringLiteral("Nothing arrived from 127.0.0.1 for 0.3 seconds."));
    EXPECT_TRUE(answer.onMain);
}

// The program installed without its net module: every request still ends,
// on the main thread and never inside the call that started it, with an
// error naming the module; the loader logs the failure once.
TEST_F(HttpClientTest, WithoutTheNetModuleEveryRequestEndsWithAnErrorNamingIt)
{
    // Pointing the module folder at an empty folder means the network module cannot be loaded.
    setModuleFolder(makeFolder(QStringLiteral("no-modules")));
    ltf::test::LogCapture log;
    const auto expectUnavailable = [](const std::optional<HttpError>& error) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, HttpError::Domain::Network);
        EXPECT_EQ(error->code, QNetworkReply::UnknownNetworkError);
        EXPECT_FALSE(error->cancelled);
        EXPECT_TRUE(error->message.contains(QStringLiteral("lanternfold-net.so"))) << error->message.toStdString();
    };

    std::optional<Answer> posted;
    client.postJSON(server.url(QStringLiteral("/echo")), QVariantMap{{"name", "blog"}},
                    [&](const HttpResponse& response, const std::optional<HttpError>& error) {
                        posted = Answer{response, error, Dispatch::isMainThread()};
                    });
    // The completion has not run yet, so the error is delivered later and never inside postJSON.
    EXPECT_FALSE(posted);
    ASSERT_TRUE(spinUntil([&] { return posted.has_value(); }));
    expectUnavailable(posted->error);
    EXPECT_TRUE(posted->onMain);
    EXPECT_EQ(posted->response.statusCode, 0);

    HttpClient other;
    const Answer got = request([&](HttpClient&, HttpClient::Completion done) {
        // A second client on another thread gets the same error, and it still arrives on the main
        // thread.
        std::thread([&] { other.get(server.url(QStringLiteral("/echo")), done); }).join();
    });
    expectUnavailable(got.error);
    EXPECT_TRUE(got.onMain);

    const QString folder = makeFolder(QStringLiteral("Downloads"));
    std::optional<std::tuple<bool, QString, std::optional<HttpError>>> end;
    auto task = client.downloadTask(
        server.url(QStringLiteral("/echo")), {},
        [&](const HttpResponse& response) { return folder + QLatin1Char('/') + response.suggestedFilename; },
        [&](const std::optional<HttpResponse>& response, const QString& saved, const std::optional<HttpError>& error) {
            end = {response.has_value(), saved, error};
        });
    task->resume();
    EXPECT_FALSE(end);
    ASSERT_TRUE(spinUntil([&] { return end.has_value(); }));
    EXPECT_FALSE(std::get<0>(*end));
    EXPECT_TRUE(std::get<1>(*end).isEmpty());
    expectUnavailable(std::get<2>(*end));
    EXPECT_TRUE(QDir(folder).isEmpty());

    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(methods.empty());
    // Three requests from two clients produce one log line about the module, so the load failure
    // is logged once.
    EXPECT_EQ(log.lines().filter(QStringLiteral("lanternfold-net.so")).size(), 1)
        << log.lines().join(u'\n').toStdString();
}

TEST(HttpClientNamesTest, SuggestedFilenameIsASafeBaseName)
{
    // The query part of this URL must not end up in the name that falls back to the URL path.
    const QUrl pkg(QStringLiteral("http://127.0.0.1/downloads/vagrant.pkg?x=1"));
    const struct {
        const char* disposition;
        QUrl url;
        const char* name;
    } cases[] = {
        {"", pkg, "vagrant.pkg"},
        {R"(attachment; filename="LanternfoldHelpers.deb")", pkg, "LanternfoldHelpers.deb"},
        {"attachment; filename=plain.zip", pkg, "plain.zip"},
        {R"(attachment; filename="../../.bashrc")", pkg, ".bashrc"},
        {R"(attachment; filename="/etc/passwd")", pkg, "passwd"},
        {R"(attachment; filename="C:\\temp\\setup.exe")", pkg, "setup.exe"},
        {R"(attachment; filename="..")", pkg, "vagrant.pkg"},
        {R"(attachment; filename="a\"b.txt")", pkg, "a\"b.txt"},
        {"attachment; filename*=UTF-8''na%C3%AFve%20file.txt; filename=\"fallback.txt\"", pkg,
         "na\xC3\xAFve file.txt"},
        {"attachment; filename*=UTF-8''..%2F..%2Fup.txt", pkg, "up.txt"},
        {"attachment; filename=\"line\nbreak.txt\"", pkg, "linebreak.txt"},
        {"", QUrl(QStringLiteral("http://127.0.0.1/")), "download"},
        {"", QUrl(QStringLiteral("http://127.0.0.1/dl/..%2F..%2Fevil.sh")), "evil.sh"},
        {"", QUrl(QStringLiteral("http://127.0.0.1/dl/..")), "download"},
    };
    // Each case traces one input. Directory parts and backslash paths are cut to their base name.
    // ".." or an empty name falls back to the URL's last segment or to "download". The extended
    // filename* form wins over the plain filename and is percent-decoded. Line breaks are removed.
    for (const auto& c : cases)
        EXPECT_EQ(HttpClient::suggestedFilename(QByteArray(c.disposition), c.url), QString::fromUtf8(c.name))
            << c.disposition << " " << c.url.toString().toStdString();
}
