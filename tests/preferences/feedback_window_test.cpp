/*
 * Tests the feedback window through its OpenFeedback front object. Each test presents a window on
 * one tab, fills it with simulated keys and clicks, and sends it. It then checks the request that
 * the fixture's local server recorded, the alerts that were raised, and whether the window closed
 * or kept its texts. SetUp points LTF_FEEDBACK_URL at that server and makes it answer 200 with
 * JSON by default; single tests replace that answer through answer() or reply. present() must run
 * before any helper that reads window.
 */
#include "preferences/of_controller.h"
#include "preferences/open_feedback.h"

#include "preferences/keys.h"
#include "window_test_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>

#include <atomic>

using namespace ltf;
using ltf::test::spinFor;
using ltf::test::spinUntil;

namespace {

// Holds a sheet open until the test dismisses it with the first button.
class HeldSheetPresenter : public Alerts::Presenter {
public:
    // The completion is stored instead of called, so the sheet counts as open until dismiss();
    // runModal just returns a default response.
    void beginSheet(const Alert& alert, QWidget*, Alerts::Completion completion) override
    {
        message = alert.messageText;
        pending = std::move(completion);
    }
    AlertResponse runModal(const Alert&) override { return {}; }
    void dismiss()
    {
        // The completion is moved out and pending is cleared before the call, so pending reads
        // null once dismissed; it answers with button 0. dismiss is meant for after beginSheet has
        // stored a completion.
        Alerts::Completion completion = std::move(pending);
        pending = nullptr;
        completion(0, false);
    }

    QString message;
    Alerts::Completion pending;
};

} // namespace

class FeedbackWindowTest : public ltf::test::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Every test sends to the fixture server's /feedback path unless it overrides the variable
        // itself, as the refused-connection test does after SetUp.
        qputenv("LTF_FEEDBACK_URL", server->url(QStringLiteral("/feedback")).toEncoded());
        answer(200, R"({"status":"ok"})", "application/json");
    }
    void TearDown() override
    {
        // The front object is destroyed before the base fixture tears down and before the variable
        // is unset.
        feedback.reset();
        qunsetenv("LTF_FEEDBACK_URL");
        WindowTest::TearDown();
    }

    OFController* present(OFController::Tab tab)
    {
        // Each call replaces the previous front object; the last test shows that this does not
        // close a window that was already shown.
        feedback = std::make_unique<OpenFeedback>();
        if (tab == OFController::SupportTab)
            feedback->presentFeedbackPanelForSupport();
        else if (tab == OFController::FeatureTab)
            feedback->presentFeedbackPanelForFeature();
        else
            feedback->presentFeedbackPanelForBug();
        // window is a QPointer, so it turns null once the window is deleted; the tests wait on
        // !window to see a window go away.
        window = feedback->windowController();
        return window;
    }
    void clickTab(int index)
    {
        QTabBar* tabs = window->tabs();
        // Clicking the centre of the tab goes through the tab bar the way a user would, rather
        // than setting an index directly.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
    }
    void type(QWidget* field, const QString& text) { QTest::keyClicks(field, text); }
    void send() { QTest::mouseClick(window->btnSend(), Qt::LeftButton); }
    QJsonObject sentBody(size_t index = 0)
    {
        // The body of the index-th recorded request is parsed; a body that is not a JSON object
        // yields an empty object, so a bad body shows up as a failed comparison.
        return QJsonDocument::fromJson(QByteArray::fromStdString(requests().at(index).body)).object();
    }

    std::unique_ptr<OpenFeedback> feedback;
    QPointer<OFController> window;
};

TEST_F(FeedbackWindowTest, EachTabSendsItsOwnBody)
{
    struct Case {
        OFController::Tab tab;
        std::function<void(OFController*)> fill;
        QJsonObject expected; // beside the common keys
    };
    // The third case picks index 2 of the importance combo, sent as "Essential". The bug message
    // joins both question headings with their answers. The fourth case types nothing, so the
    // headings are sent with empty answers and no critical key.
    const Case cases[] = {
        {OFController::SupportTab,
         [](OFController* w) { QTest::keyClicks(w->txtQuestion(), QStringLiteral("How do I add a site?")); },
         {{"type", "support"}, {"message", "How do I add a site?"}}},
        {OFController::FeatureTab,
         [](OFController* w) {
             QTest::keyClicks(w->txtFeature(), QStringLiteral("PHP 8.3"));
             w->btnImportance()->setCurrentIndex(2);
         },
         {{"type", "feature"}, {"message", "PHP 8.3"}, {"importance", "Essential"}}},
        {OFController::BugTab,
         [](OFController* w) {
             QTest::keyClicks(w->txtWhatHappened(), QStringLiteral("A restart"));
             QTest::keyClicks(w->txtStepsToReproduce(), QStringLiteral("Click Save"));
             QTest::mouseClick(w->btnIsCritical(), Qt::LeftButton);
         },
         {{"type", "bug"},
          {"message", "What did you expect to happen?\nA restart\n\nWhat steps will reproduce the problem?\nClick Save"},
          {"critical", "1"}}},
        {OFController::BugTab, [](OFController*) {},
         {{"type", "bug"},
          {"message", "What did you expect to happen?\n\n\nWhat steps will reproduce the problem?\n"}}},
    };
    // The server's log is kept across cases, so case n waits for n requests in total and checks
    // request n-1.
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(sent);
        present(c.tab);
        c.fill(window);
        type(window->txtEmailAddress(), QStringLiteral("dev@example.com"));
        send();
        ASSERT_TRUE(waitForRequests(++sent));
        EXPECT_EQ(requests().back().path, "/feedback");
        EXPECT_EQ(requests().back().contentType, "application/json");
        // These keys are common to every body; systemversion is expected only when systemVersion()
        // is non-empty, so the test also holds where it is empty.
        QJsonObject expected = c.expected;
        expected.insert(QStringLiteral("appname"), QStringLiteral("Lanternfold"));
        expected.insert(QStringLiteral("appversion"), QStringLiteral("700"));
        if (!OFController::systemVersion().isEmpty())
            expected.insert(QStringLiteral("systemversion"), OFController::systemVersion());
        expected.insert(QStringLiteral("appstore"), QStringLiteral("0"));
        expected.insert(QStringLiteral("email"), QStringLiteral("dev@example.com"));
        EXPECT_EQ(sentBody(sent - 1), expected);
        // Each case waits for its window to be deleted, so the next present() starts from a fresh
        // window.
        ASSERT_TRUE(spinUntil([&] { return !window; })) << "a sent report closes its window";
    }
    // Each of the four successful sends raised one alert with the sent message.
    EXPECT_EQ(alertMessages(), QStringList(4, QString::fromLatin1(kFeedbackSentMessage)));
}

TEST_F(FeedbackWindowTest, TheSystemVersionIsTheOperatingSystemsVersionId)
{
    // /etc/os-release is read here for comparison; the test is skipped where the file is missing.
    QFile osRelease(QStringLiteral("/etc/os-release"));
    if (!osRelease.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no /etc/os-release";
    QString versionId;
    // The last VERSION_ID line wins; mid(11) drops the 11 characters of "VERSION_ID=", and quotes
    // are removed, so VERSION_ID="22.04" gives 22.04. With no such line, systemVersion() must be
    // empty.
    for (const QByteArray& line : osRelease.readAll().split('\n'))
        if (line.startsWith("VERSION_ID="))
            versionId = QString::fromUtf8(line.mid(11)).remove(QLatin1Char('"'));
    EXPECT_EQ(OFController::systemVersion(), versionId);
}

TEST_F(FeedbackWindowTest, SendNeedsTextOnTheSupportAndFeatureTabsOnly)
{
    present(OFController::SupportTab);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Lanternfold Feedback"));
    EXPECT_FALSE(window->btnSend()->isEnabled());
    type(window->txtQuestion(), QStringLiteral(" "));
    EXPECT_TRUE(window->btnSend()->isEnabled()) << "blanks count as text";

    // The Tab enum values double as tab indices, as the factory test checks.
    clickTab(OFController::FeatureTab);
    EXPECT_EQ(window->tabView()->currentWidget(), window->viewFeature());
    EXPECT_FALSE(window->btnSend()->isEnabled());
    type(window->txtFeature(), QStringLiteral("x"));
    EXPECT_TRUE(window->btnSend()->isEnabled());
    QTest::keyClick(window->txtFeature(), Qt::Key_Backspace);
    EXPECT_FALSE(window->btnSend()->isEnabled());

    clickTab(OFController::BugTab);
    EXPECT_EQ(window->tabView()->currentWidget(), window->viewBug());
    EXPECT_TRUE(window->btnSend()->isEnabled()) << "a bug report may be empty";

    // The blank typed earlier is still there, so Send stays enabled on returning to the support
    // tab.
    clickTab(OFController::SupportTab);
    EXPECT_EQ(window->tabView()->currentWidget(), window->viewSupport());
    EXPECT_TRUE(window->btnSend()->isEnabled());
}

TEST_F(FeedbackWindowTest, WithoutAnAddressTheUserIsAskedFirst)
{
    present(OFController::SupportTab);
    type(window->txtQuestion(), QStringLiteral("Question"));

    // Add Email Address: nothing is sent.
    alerts->answer(0);
    send();
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(alerts->alerts().front().messageText, QString::fromLatin1(kNoEmailMessage));
    EXPECT_EQ(alerts->alerts().front().buttons,
              (QStringList{QString::fromLatin1(kAddEmailButton), QString::fromLatin1(kSendWithoutEmailButton)}));
    // The pause gives a stray request time to arrive before asserting that none was sent.
    spinFor(200);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(QApplication::focusWidget(), window->txtEmailAddress());

    // Blanks are no address; Send Without Email Address sends them as typed.
    type(window->txtEmailAddress(), QStringLiteral("   "));
    // Button 1 is Send Without Email Address.
    alerts->answer(1);
    send();
    ASSERT_TRUE(waitForRequests(1));
    // The second alert is again the no-email question, because blanks do not count as an address.
    EXPECT_EQ(alertMessages().at(1), QString::fromLatin1(kNoEmailMessage));
    EXPECT_EQ(sentBody().value(QStringLiteral("email")).toString(), QStringLiteral("   "));
}

TEST_F(FeedbackWindowTest, AnythingButA2xxJsonAnswerIsAFailureThatKeepsTheTexts)
{
    struct Case {
        int status;
        std::string body;
        std::string contentType;
    };
    // The cases cover a non-2xx status with valid JSON, a 500 with no body, a 200 carrying HTML,
    // and a 200 carrying malformed JSON.
    const Case cases[] = {
        {404, R"({"status":"ok"})", "application/json"},
        {500, "", "text/plain"},
        {200, "<html><body>Thanks!</body></html>", "text/html"},
        {200, "{not json", "application/json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        answer(c.status, c.body, c.contentType);
        // Alerts pile up across cases, so each case waits for one more than it has already seen.
        const qsizetype before = alerts->alerts().size();
        present(OFController::BugTab);
        type(window->txtWhatHappened(), QStringLiteral("Expected"));
        type(window->txtStepsToReproduce(), QStringLiteral("Steps"));
        type(window->txtEmailAddress(), QStringLiteral("dev@example.com"));
        send();
        ASSERT_TRUE(waitForAlerts(before + 1));
        EXPECT_EQ(alerts->alerts().back().messageText, QString::fromLatin1(kFeedbackFailedMessage));
        // The short spin lets any close that follows the alert happen before the window is
        // checked.
        spinFor(50);
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->piStatus()->isVisible());
        EXPECT_EQ(window->txtWhatHappened()->toPlainText(), QStringLiteral("Expected"));
        EXPECT_EQ(window->txtStepsToReproduce()->toPlainText(), QStringLiteral("Steps"));
        // Closing the window before the next present() keeps each case to its own window.
        window->close();
    }
}

TEST_F(FeedbackWindowTest, ARefusedConnectionIsAFailure)
{
    qputenv("LTF_FEEDBACK_URL", (refusedBaseURL() + QStringLiteral("/feedback")).toUtf8());
    present(OFController::BugTab);
    type(window->txtEmailAddress(), QStringLiteral("dev@example.com"));
    send();
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(alertMessages(), QStringList{QString::fromLatin1(kFeedbackFailedMessage)});
    EXPECT_TRUE(window && window->isVisible());
}

TEST_F(FeedbackWindowTest, AnEmptySuccessClearsTheTextsButKeepsTheOtherChoices)
{
    // A 204 with an empty body and no type counts as success.
    answer(204, "", "");
    present(OFController::FeatureTab);
    type(window->txtFeature(), QStringLiteral("Dark mode"));
    window->btnImportance()->setCurrentIndex(1);
    type(window->txtEmailAddress(), QStringLiteral("dev@example.com"));
    // Hold the success sheet so that the window can be seen before it closes.
    auto presenter = std::make_shared<HeldSheetPresenter>();
    // The held presenter keeps the success sheet open, so the window's state can be checked
    // mid-success.
    Alerts::setPresenter(presenter);
    send();
    ASSERT_TRUE(spinUntil([&] { return presenter->pending != nullptr; }));
    EXPECT_EQ(presenter->message, QString::fromLatin1(kFeedbackSentMessage));
    // The progress indicator stays visible while the sheet is held.
    EXPECT_TRUE(window->piStatus()->isVisible()) << "spins until the sheet is dismissed";
    presenter->dismiss();
    // After the sheet, the window hides and the feature text is cleared, but the email and
    // importance stay; the window is then deleted.
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->txtFeature()->toPlainText().isEmpty());
    EXPECT_EQ(window->txtEmailAddress()->text(), QStringLiteral("dev@example.com"));
    EXPECT_EQ(window->btnImportance()->currentIndex(), 1);
    EXPECT_TRUE(spinUntil([&] { return !window; }));
}

TEST_F(FeedbackWindowTest, AnAnswerForAClosedWindowIsDropped)
{
    std::atomic<bool> release{false};
    // The handler blocks the server thread until release is set or the server stops, so the answer
    // only arrives after the window is closed; the stopping check lets teardown end it. release is
    // atomic because the server thread reads it.
    reply = [this, &release](const httplib::Request&, httplib::Response& response) {
        while (!release && !server->stopping())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        response.set_content(R"({"status":"ok"})", "application/json");
    };
    present(OFController::BugTab);
    type(window->txtEmailAddress(), QStringLiteral("dev@example.com"));
    send();
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_TRUE(window->piStatus()->isVisible());
    window->close();
    ASSERT_TRUE(spinUntil([&] { return !window; }));
    release = true;
    // The spin gives the late answer time to reach the app; no alert may appear for it.
    spinFor(300);
    EXPECT_TRUE(alerts->alerts().isEmpty());
}

TEST_F(FeedbackWindowTest, ANewFrontObjectClosesNoWindow)
{
    present(OFController::SupportTab);
    QPointer<OFController> first = window;
    present(OFController::BugTab); // replaces and drops the first front object
    spinFor(50);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_NE(first.data(), window.data());
    EXPECT_EQ(first->tabView()->currentWidget(), first->viewSupport());
    EXPECT_EQ(window->tabView()->currentWidget(), window->viewBug());

    // A front object that never showed its window takes it along.
    QPointer<OFController> unshown;
    {
        // A front object destroyed without ever showing its window deletes that window, so the
        // QPointer turns null.
        OpenFeedback idle;
        unshown = idle.windowController();
    }
    EXPECT_FALSE(unshown);
}
