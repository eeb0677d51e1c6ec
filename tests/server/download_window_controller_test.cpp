/*
 * Drives DownloadWindowController against a local HTTP server whose routes each stage one
 * scenario: a suggested file name, a plain body, a chunked body, an error status, a path-escaping
 * name and a stalled body. The fixture points Environment's downloads directory at a temporary
 * folder and swaps in a RecordingWorkspace so reveal requests can be inspected. begin sets the
 * titles, shows the window, sets the URL and starts the download with a completion that records
 * the outcome, counts calls and notes whether it ran on the main thread. ended spins the event
 * loop until that completion has fired. Server handlers run on the server's own thread, so the
 * flags they read are atomics.
 */
#include "server/download_window_controller.h"

#include "platform/byte_count_formatter.h"
#include "platform/dispatch.h"
#include "platform/environment.h"
#include "platform/workspace.h"
#include "support/http_server.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

using namespace ltf;
using ltf::test::spinFor;
using ltf::test::spinUntil;

namespace {

// Decimal, so progress fractions come out round: 64,000 bytes of this is exactly 0.064.
constexpr std::size_t kMegabyte = 1000000;

struct Outcome {
    std::optional<HttpResponse> response;
    QString savedPath;
    std::optional<HttpError> error;
    // Set from Dispatch::isMainThread() inside the completion, so tests can require delivery on
    // the main thread.
    bool onMain = false;
};

class DownloadWindowControllerTest : public ltf::test::TempHomeTest {
protected:
    void SetUp() override
    {
        // The base class runs first so that home and makeFolder are available.
        TempHomeTest::SetUp();
        downloads = makeFolder(QStringLiteral("Downloads"));
        // Downloads are saved here. The folder-missing test deletes it to force a file error.
        Environment::shared().downloadsDirectory = downloads;
        workspace = std::make_shared<RecordingWorkspace>();
        Workspace::setImplementation(workspace);

        // The server runs off the main thread, which is why halfShown and release are atomics.
        auto& s = server.server();
        // Sends half, and the other half once the window has shown the first.
        s.Get("/helpers", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", R"(attachment; filename="LanternfoldHelpers.deb")");
            // The declared length of 1,000,000 lets the client know the total. Each call writes
            // 500,000 bytes. The call at offset 500,000 waits until the window's bar has reached
            // the midpoint, or until the server stops, so the test can only pass if progress is
            // shown while the body is still arriving.
            res.set_content_provider(kMegabyte, "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0)
                                             while (!halfShown && !server.stopping())
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                         const std::string half(kMegabyte / 2, 'L');
                                         sink.write(half.data(), half.size());
                                         return true;
                                     });
        });
        // This route sends no Content-Disposition, so the saved name must come from the last path
        // component, vagrant.pkg.
        s.Get("/installers/vagrant.pkg", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(1234, 'v'), "application/octet-stream");
        });
        s.Get("/chunked.zip", [](const httplib::Request&, httplib::Response& res) {
            // Chunked, so there is no Content-Length. Calls at offsets 0, 100,000 and 200,000 each
            // write 100,000 bytes, and the call at 300,000 ends the body.
            res.set_chunked_content_provider("application/zip", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= 300000) {
                    sink.done();
                    return true;
                }
                const std::string chunk(100000, 'c');
                sink.write(chunk.data(), chunk.size());
                return true;
            });
        });
        s.Get("/missing.pkg", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<html>Not Found</html>", "text/html");
        });
        s.Get("/escape", [](const httplib::Request&, httplib::Response& res) {
            // The suggested name tries to climb out of the downloads folder.
            res.set_header("Content-Disposition", R"(attachment; filename="../escape.bin")");
            res.set_content("payload", "application/octet-stream");
        });
        // Sends a first part, then holds the rest back until the test lets it go.
        s.Get("/slow.pkg", [this](const httplib::Request&, httplib::Response& res) {
            // Sends 64,000 of a declared 1,000,000 bytes. The next call waits for release or
            // shutdown and then returns false without writing, so the rest never arrives and a
            // download stays in progress until cancelled.
            res.set_content_provider(kMegabyte, "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset > 0) {
                                             while (!release && !server.stopping())
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                             return false;
                                         }
                                         const std::string part(64000, 's');
                                         sink.write(part.data(), part.size());
                                         return true;
                                     });
        });
        ASSERT_TRUE(server.start());
    }

    void TearDown() override
    {
        // Set before stopping, so a slow provider stuck in its wait loop can exit.
        release = true;
        server.stop();
        TempHomeTest::TearDown();
    }

    // Starts the download of path in window and records its single outcome.
    void begin(DownloadWindowController& window, const QString& path)
    {
        window.setWindowTitle(QStringLiteral("Downloading Vagrant..."),
                              QStringLiteral("The Vagrant install program is now downloading."));
        window.showWindow();
        window.setFileURL(server.url(path));
        window.beginDownload([this](const std::optional<HttpResponse>& response, const QString& saved,
                                    const std::optional<HttpError>& error) {
            // Counted so tests can prove the completion runs only once, even after a second
            // cancel.
            ++completions;
            outcome = Outcome{response, saved, error, Dispatch::isMainThread()};
        });
    }

    bool ended(int timeoutMilliseconds = 15000)
    {
        // Spins the event loop, so queued completions and UI updates are delivered while waiting,
        // for up to 15 seconds by default.
        return spinUntil([&] { return completions > 0; }, timeoutMilliseconds);
    }

    QStringList downloadedFiles() const
    {
        // Hidden entries are included, so a leftover partial or temporary file would also show up.
        return QDir(downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QString downloads;
    std::shared_ptr<RecordingWorkspace> workspace;
    ltf::test::HttpServer server;
    std::atomic<bool> release{false};
    std::atomic<bool> halfShown{false};
    int completions = 0;
    std::optional<Outcome> outcome;
};

} // namespace

TEST_F(DownloadWindowControllerTest, DownloadsIntoDownloadsUnderTheSuggestedNameWithProgress)
{
    // An older file of the same name is replaced.
    writeFile(QStringLiteral("Downloads/LanternfoldHelpers.deb"), "old");
    DownloadWindowController window;
    QList<int> barValues;
    // Records every bar value and sets halfShown once the bar hits the midpoint, which is what
    // lets the server send the second half.
    QObject::connect(window.progressIndicator(), &QProgressBar::valueChanged,
                     [&](int value) {
                         barValues << value;
                         halfShown = halfShown || value == DownloadWindowController::kProgressSteps / 2;
                     });
    begin(window, QStringLiteral("/helpers"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Downloading Vagrant..."));
    EXPECT_EQ(window.titleTextLabel()->text(), QStringLiteral("The Vagrant install program is now downloading."));
    ASSERT_TRUE(ended());

    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(outcome->onMain);
    EXPECT_FALSE(outcome->error) << outcome->error->message.toStdString();
    ASSERT_TRUE(outcome->response);
    EXPECT_EQ(outcome->response->statusCode, 200);
    const QString expectedPath = downloads + QStringLiteral("/LanternfoldHelpers.deb");
    EXPECT_EQ(outcome->savedPath, expectedPath);
    // The full megabyte replaced the earlier three-byte "old" file rather than being saved under
    // another name.
    EXPECT_EQ(ltf::test::readFile(expectedPath), QByteArray(kMegabyte, 'L'));
    EXPECT_EQ(downloadedFiles(), QStringList{QStringLiteral("LanternfoldHelpers.deb")});

    // On completion the window hides and progress reads 1.0.
    EXPECT_FALSE(window.isVisible());
    EXPECT_DOUBLE_EQ(window.progress(), 1.0);
    EXPECT_TRUE(barValues.contains(DownloadWindowController::kProgressSteps / 2)) << "the bar moves with the body";
    // The bar never moves backwards.
    EXPECT_TRUE(std::is_sorted(barValues.begin(), barValues.end()));
    EXPECT_EQ(barValues.last(), DownloadWindowController::kProgressSteps);
    // The labels show the bytes received and "of" the total, both formatted by ByteCountFormatter.
    const QString megabyte = ByteCountFormatter::stringFromByteCount(1000000);
    EXPECT_EQ(window.progressLabel()->text(), megabyte);
    EXPECT_EQ(window.progressLabel2()->text(), QStringLiteral("of ") + megabyte);
    EXPECT_TRUE(workspace->requests().isEmpty()) << "openAfterComplete is off by default";
}

TEST_F(DownloadWindowControllerTest, NameFallsBackToTheLastComponentOfTheAddress)
{
    DownloadWindowController window;
    begin(window, QStringLiteral("/installers/vagrant.pkg"));
    ASSERT_TRUE(ended());
    EXPECT_EQ(outcome->savedPath, downloads + QStringLiteral("/vagrant.pkg"));
    EXPECT_EQ(ltf::test::readFile(outcome->savedPath).size(), 1234);
}

TEST_F(DownloadWindowControllerTest, DownloadWithoutLengthShowsTheTotalTheClientReports)
{
    DownloadWindowController window;
    begin(window, QStringLiteral("/chunked.zip"));
    ASSERT_TRUE(ended());
    EXPECT_FALSE(outcome->error);
    ASSERT_TRUE(outcome->response);
    // A chunked response reports an expected length of -1.
    EXPECT_EQ(outcome->response->expectedContentLength, -1);
    EXPECT_EQ(ltf::test::readFile(downloads + QStringLiteral("/chunked.zip")).size(), 300000);
    EXPECT_EQ(window.progressLabel()->text(), ByteCountFormatter::stringFromByteCount(300000));
    // Once the body has ended the client knows the total and reports it.
    EXPECT_EQ(window.progressLabel2()->text(), QStringLiteral("of ") + ByteCountFormatter::stringFromByteCount(300000));
}

TEST_F(DownloadWindowControllerTest, ErrorStatusSavesNothing)
{
    DownloadWindowController window;
    // Opening is turned on to show that a failed download still reveals nothing.
    window.setOpenAfterComplete(true);
    begin(window, QStringLiteral("/missing.pkg"));
    ASSERT_TRUE(ended());
    ASSERT_TRUE(outcome->error);
    // A 404 reports an HttpStatus-domain error with code 404, and the response is still passed
    // along.
    EXPECT_EQ(outcome->error->domain, HttpError::Domain::HttpStatus);
    EXPECT_EQ(outcome->error->code, 404);
    ASSERT_TRUE(outcome->response);
    EXPECT_EQ(outcome->response->statusCode, 404);
    EXPECT_TRUE(outcome->savedPath.isEmpty());
    EXPECT_TRUE(downloadedFiles().isEmpty());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(workspace->requests().isEmpty()) << "nothing saved, nothing revealed";
}

TEST_F(DownloadWindowControllerTest, SuggestedNameCannotLeaveTheDownloadsFolder)
{
    DownloadWindowController window;
    begin(window, QStringLiteral("/escape"));
    ASSERT_TRUE(ended());
    EXPECT_FALSE(outcome->error);
    // The "../" is dropped and the file lands as escape.bin inside the downloads folder, with
    // nothing written in home.
    EXPECT_EQ(outcome->savedPath, downloads + QStringLiteral("/escape.bin"));
    EXPECT_EQ(ltf::test::readFile(outcome->savedPath), QByteArray("payload"));
    EXPECT_FALSE(QFileInfo::exists(home() + QStringLiteral("/escape.bin")));
}

TEST_F(DownloadWindowControllerTest, MissingDownloadsFolderIsAnErrorAndIsNotCreated)
{
    QDir(downloads).removeRecursively();
    DownloadWindowController window;
    begin(window, QStringLiteral("/installers/vagrant.pkg"));
    ASSERT_TRUE(ended());
    ASSERT_TRUE(outcome->error);
    // With no downloads folder the result is a File-domain error, and the folder is not created.
    EXPECT_EQ(outcome->error->domain, HttpError::Domain::File);
    EXPECT_TRUE(outcome->savedPath.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(downloads));
}

TEST_F(DownloadWindowControllerTest, CancelDuringTheDownloadHidesTheWindowAndReportsCancellation)
{
    DownloadWindowController window;
    begin(window, QStringLiteral("/slow.pkg"));
    // The first part may arrive in pieces; the rest is held back.
    ASSERT_TRUE(spinUntil([&] { return window.progress() >= 0.064; }));
    // Exactly 64,000 of 1,000,000 bytes, because the server holds the rest back.
    EXPECT_DOUBLE_EQ(window.progress(), 0.064);
    EXPECT_EQ(window.progressLabel()->text(), ByteCountFormatter::stringFromByteCount(64000));
    EXPECT_EQ(window.progressLabel2()->text(), QStringLiteral("of ") + ByteCountFormatter::stringFromByteCount(1000000));
    // Cancelling through the button ends the download with a cancelled error, hides the window and
    // removes the partial file.
    QTest::mouseClick(window.btnCancel(), Qt::LeftButton);
    ASSERT_TRUE(ended());
    ASSERT_TRUE(outcome->error);
    EXPECT_TRUE(outcome->error->cancelled);
    EXPECT_TRUE(outcome->savedPath.isEmpty());
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(downloadedFiles().isEmpty()) << "the partial file is removed";
    window.cancel(); // a second cancel changes nothing
    spinFor(100);
    // Still one completion after the extra cancel and a 100 ms spin.
    EXPECT_EQ(completions, 1);
}

TEST_F(DownloadWindowControllerTest, OpenAfterCompleteRevealsTheSavedFile)
{
    // Fire and forget, as the installers use it: the window frees itself.
    QPointer<DownloadWindowController> window = new DownloadWindowController();
    // The window deletes itself when it closes after completion, so the QPointer turns null.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setOpenAfterComplete(true);
    begin(*window, QStringLiteral("/installers/vagrant.pkg"));
    ASSERT_TRUE(ended());
    const QList<RecordingWorkspace::Request> expected = {
        {QStringLiteral("revealFile"), downloads + QStringLiteral("/vagrant.pkg")}};
    // Exactly one request, revealing the saved file at its final path.
    EXPECT_EQ(workspace->requests(), expected);
    EXPECT_TRUE(spinUntil([&] { return window.isNull(); }));
}

TEST_F(DownloadWindowControllerTest, DestroyingTheWindowCancelsItsDownload)
{
    auto* window = new DownloadWindowController();
    begin(*window, QStringLiteral("/slow.pkg"));
    ASSERT_TRUE(spinUntil([&] { return window->progress() > 0; }));
    // Deleting the window mid-download still delivers one completion, with a cancelled error and
    // no file left behind.
    delete window;
    ASSERT_TRUE(ended());
    ASSERT_TRUE(outcome->error);
    EXPECT_TRUE(outcome->error->cancelled);
    EXPECT_TRUE(downloadedFiles().isEmpty());
}
