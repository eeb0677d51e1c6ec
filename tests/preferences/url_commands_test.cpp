// The lanternfold:// commands as the application delegate receives them,
// with the real windows of the preferences subsystem.
#include "app/window_factory.h"
#include "platform/analytics.h"
#include "platform/environment.h"
#include "platform/url_events.h"
#include "preferences/of_controller.h"
#include "preferences/preferences_window_controller.h"
#include "shell/app_delegate.h"
#include "window_test_fixture.h"

#include <future>

#include <QFile>
#include <QStackedWidget>

using namespace ltf;
using ltf::test::spinFor;
using ltf::test::spinUntil;

class URLCommandsTest : public ltf::test::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The fake terminal writes its arguments here.
        terminalRecord = home() + QStringLiteral("/terminal-argv");
        // The script writes its arguments one per line to a temporary file and then renames it, so
        // the record appears only once complete and the test can wait for it to exist.
        const QString terminal = writeFile(QStringLiteral("bin/terminal"),
            QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(terminalRecord).toUtf8());
        // Without the owner's execute bit the script could not be run.
        QFile::setPermissions(terminal, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        Environment& environment = Environment::shared();
        // The flag after the script path is passed on as its first argument, ahead of the command.
        environment.terminalCommand = terminal + QStringLiteral(" -e");
        // A short raise delay keeps the make-default test quick.
        environment.makeDefaultRaiseDelayMs = 200;
        // Counts update-feed fetches; the counter is atomic because the handler runs on a server
        // thread.
        server->server().Get("/feed.json", [this](const httplib::Request&, httplib::Response& response) {
            ++feedRequests;
            response.set_content(R"({"version":"7.0","url":"https://example.com/"})", "application/json");
        });
        environment.updateFeedURL = server->url(QStringLiteral("/feed.json")).toString();
        // Starts analytics so that events are written to the log file events() reads.
        Analytics::start(QString());
        delegate = std::make_unique<AppDelegate>();
        delegate->setWindowFactory(windowFactory());
    }
    void TearDown() override
    {
        delegate.reset();
        WindowTest::TearDown();
    }

    QByteArray events() const { return ltf::test::readFile(Analytics::logPath()); }
    PreferencesWindowController* preferences() const
    {
        return qobject_cast<PreferencesWindowController*>(delegate->preferencesWindowController());
    }
    OFController* feedbackWindow() const
    {
        // Null until a feedback command has made the feedback object.
        auto* feedback = qobject_cast<OpenFeedback*>(delegate->openFeedback());
        return feedback ? feedback->windowController() : nullptr;
    }

    QString terminalRecord;
    std::atomic<int> feedRequests{0};
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(URLCommandsTest, FeedbackCommandsOpenANewWindowOnTheirTab)
{
    // The bug command appears twice to show that repeating a command still makes a new window.
    const std::pair<const char*, int> cases[] = {
        {"lanternfold://support", OFController::SupportTab},
        {"lanternfold://feature", OFController::FeatureTab},
        {"lanternfold://bug", OFController::BugTab},
        {"lanternfold://bug", OFController::BugTab},
    };
    QList<QPointer<OFController>> windows;
    for (const auto& [url, tab] : cases) {
        SCOPED_TRACE(url);
        delegate->handleURLEvent(QString::fromLatin1(url));
        OFController* window = feedbackWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->tabView()->currentIndex(), tab);
        EXPECT_FALSE(windows.contains(window)) << "each command makes a new front object and window";
        windows << window;
    }
    // A new front object closes no window made before.
    for (const QPointer<OFController>& window : windows)
        EXPECT_TRUE(window && window->isVisible());
}

TEST_F(URLCommandsTest, TerminalAndUpdateCommandsRecordTheirEvents)
{
    delegate->handleURLEvent(QStringLiteral("lanternfold://ssh"));
    // Waits for the rename, so the record read next is complete.
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(terminalRecord); }));
    EXPECT_TRUE(ltf::test::readFile(terminalRecord).contains("ssh"));
    EXPECT_TRUE(events().contains("\"openTerminal\""));

    // The update check ends in a sheet, which the scripted presenter answers with the first
    // button.
    alerts->answer(0);
    delegate->handleURLEvent(QStringLiteral("lanternfold://update"));
    EXPECT_TRUE(events().contains("\"manualUpdateCheck\""));
    ASSERT_TRUE(spinUntil([&] { return feedRequests == 1; }));
    // The check the user asked for always answers.
    EXPECT_TRUE(waitForAlerts(1));
}

TEST_F(URLCommandsTest, OtherTextsDoNothing)
{
    // Commands are matched exactly and case-sensitively: an upper-case name or scheme, a trailing
    // slash, a query, a fragment, a missing double slash and the empty string are all ignored.
    for (const char* url : {"lanternfold://SSH", "lanternfold://ssh/", "lanternfold://bug?x", "LANTERNFOLD://bug",
                            "lanternfold://makedefault", "lanternfold://update#now", "lanternfold:support", ""})
        delegate->handleURLEvent(QString::fromLatin1(url));
    // Time for anything a command would start later to show up.
    spinFor(400);
    EXPECT_FALSE(QFile::exists(terminalRecord));
    EXPECT_EQ(delegate->openFeedback(), nullptr);
    EXPECT_EQ(delegate->preferencesWindowController(), nullptr);
    EXPECT_EQ(feedRequests, 0);
    EXPECT_FALSE(events().contains("manualUpdateCheck"));
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() || std::none_of(
        QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
        [](QWidget* widget) { return widget->isVisible(); }));
}

TEST_F(URLCommandsTest, MakeDefaultShowsBrowsersAndBringsTheWindowBackOnceAfterTheDelay)
{
    delegate->handleURLEvent(QStringLiteral("lanternfold://makeDefault"));
    QPointer<PreferencesWindowController> window = preferences();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Browsers"));
    EXPECT_EQ(window->selectedItemIdentifier(), QStringLiteral("Browsers"));
    // LTFPicker takes the front meanwhile; the window comes back after the delay.
    window->hide();
    // The window must come back on its own after the raise delay.
    ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));

    // Closed before the delay: nothing comes back, no new window is made.
    delegate->handleURLEvent(QStringLiteral("lanternfold://makeDefault"));
    // The second command reuses the one preferences window rather than making another.
    EXPECT_EQ(preferences(), window.data()) << "the one preferences window is reused";
    window->close();
    ASSERT_TRUE(spinUntil([&] { return !window; }));
    // Spins well past the 200 ms raise delay set in SetUp.
    spinFor(600);
    // Closing the window drops the delegate's controller, and the delayed raise does not make a
    // new one.
    EXPECT_EQ(delegate->preferencesWindowController(), nullptr);
}

TEST_F(URLCommandsTest, ALaunchURLWaitsForStartUpAndALaterLaunchHandsItsURLOver)
{
    UrlEvents running(QStringLiteral("lanternfold-test.sock"));
    // The first caller claims the socket and keeps its own URL until deliver() is called.
    ASSERT_TRUE(running.claimOrForward({QStringLiteral("lanternfold://support")}));
    running.setURLHandler([this](const QString& url) { delegate->handleURLEvent(url); });
    // The handler is set, but URLs are held until start-up says it is done.
    spinFor(100);
    EXPECT_EQ(delegate->openFeedback(), nullptr) << "not before start-up is done";
    running.deliver();
    ASSERT_NE(feedbackWindow(), nullptr);
    EXPECT_EQ(feedbackWindow()->tabView()->currentIndex(), OFController::SupportTab);
    QObject* launched = delegate->openFeedback();

    // The later launch is another process: here a thread of its own.
    auto later = std::async(std::launch::async, [] {
        UrlEvents events(QStringLiteral("lanternfold-test.sock"));
        // The result is false only when the URL was forwarded rather than claimed and the running
        // instance took all that was sent.
        return events.claimOrForward({QStringLiteral("lanternfold://feature")}) || !events.allTaken();
    });
    // The forwarded command makes a new feedback object, replacing the one from launch.
    ASSERT_TRUE(spinUntil([&] { return delegate->openFeedback() != launched; }));
    EXPECT_FALSE(later.get()) << "handed over and taken";
    EXPECT_EQ(feedbackWindow()->tabView()->currentIndex(), OFController::FeatureTab);
    // The delegate records both URLs in the order they arrived.
    EXPECT_EQ(delegate->receivedURLs(),
              (QStringList{QStringLiteral("lanternfold://support"), QStringLiteral("lanternfold://feature")}));
}
