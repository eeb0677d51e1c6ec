/*
 * Drives the newsletter sign-up window through its text field and subscribe button against the
 * fixture's loopback server. It checks which form fields are sent, which sheet each server answer
 * brings, and whether the subscribed flag ends up stored. SetUp points the newsletter base URL at
 * that server. open() makes and shows a fresh controller held by a QPointer, so a window that
 * deletes itself reads as null. Tests set the server's answer before open() and subscribe(), then
 * spin the event loop until requests or alerts arrive.
 */
#include "preferences/newsletter_window_controller.h"

#include "platform/defaults.h"
#include "platform/environment.h"
#include "preferences/keys.h"
#include "window_test_fixture.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <atomic>

using namespace ltf;
using ltf::test::spinFor;
using ltf::test::spinUntil;

class NewsletterWindowTest : public ltf::test::WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Must come after WindowTest::SetUp has started the server, so every request in these
        // tests goes to the recording loopback server.
        Environment::shared().newsletterServiceBaseURL = server->url(QString()).toString();
    }

    NewsletterWindowController* open()
    {
        // The QPointer member clears itself when the controller is deleted, which is how the
        // closing cases see that the window has gone.
        window = new NewsletterWindowController();
        window->showWindow();
        return window;
    }
    void subscribe(const QString& typed)
    {
        // Typed key by key as a user would, so leading and trailing whitespace reach the field
        // untouched.
        QTest::keyClicks(window->emailTextField(), typed);
        QTest::mouseClick(window->subscribeButton(), Qt::LeftButton);
    }
    static bool subscribed()
    {
        // Reads through the shared defaults object, the same store the controller writes the flag
        // to.
        return Defaults::standard().boolForKey(QString::fromLatin1(kNewsletterSubscribed));
    }

    QPointer<NewsletterWindowController> window;
};

TEST_F(NewsletterWindowTest, SendsTheTrimmedAddressFormEncodedWithTheListAndItsFlag)
{
    struct Case {
        QString typed;
        std::string arrives;
    };
    // The first case checks that surrounding spaces are trimmed and that the plus sign survives
    // form encoding. The second puts a percent sign, an ampersand and a second list field inside
    // the address; all of it must arrive as one email value.
    const Case cases[] = {
        {QStringLiteral("  a+b@example.com  "), "a+b@example.com"},
        {QStringLiteral("x%41&list=evil@example.com"), "x%41&list=evil@example.com"},
    };
    Environment::shared().newsletterListID = QStringLiteral("TestList42");
    // An answer the window treats as a bad address, so each round leaves the window open for the
    // checks and the test closes it itself.
    answer(200, "Invalid email address.");
    size_t sent = 0;
    for (const Case& c : cases) {
        open();
        subscribe(c.typed);
        // Pre-incrementing makes each round wait for one more request than the last, so back() is
        // this round's request.
        ASSERT_TRUE(waitForRequests(++sent));
        const ltf::test::ReceivedRequest request = requests().back();
        EXPECT_EQ(request.path, "/subscribe");
        EXPECT_EQ(request.contentType, "application/x-www-form-urlencoded");
        EXPECT_EQ(request.params.count("email"), 1u);
        EXPECT_EQ(request.params.find("email")->second, c.arrives) << request.body;
        // A count of one shows that the list field smuggled into the typed address was encoded
        // rather than sent as a second field.
        EXPECT_EQ(request.params.count("list"), 1u) << request.body;
        EXPECT_EQ(request.params.find("list")->second, "TestList42");
        EXPECT_EQ(request.params.find("boolean")->second, "true");
        window->close();
    }
}

TEST_F(NewsletterWindowTest, TheListDefaultsToTheMakersList)
{
    // A freshly built Environment, not the shared one, so the list set in other tests cannot leak
    // into this default.
    EXPECT_EQ(Environment().newsletterListID, QStringLiteral("Rk7pWmZq2xNdL9sTfBv4HcYe"));
}

TEST_F(NewsletterWindowTest, ABlankAddressAsksForOneAndSendsNothing)
{
    open();
    // Spaces and a tab trim to an empty address.
    subscribe(QStringLiteral("  \t "));
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(alertMessages(), QStringList{QStringLiteral("Please Enter Your Email Address")});
    EXPECT_TRUE(alerts->alerts().front().sheet);
    // A request would be sent asynchronously, so the test waits a while before asserting that none
    // arrived.
    spinFor(200);
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(window && window->emailTextField()->isEnabled());
}

TEST_F(NewsletterWindowTest, EachAnswerShowsItsSheetAndOnlyASuccessfulOneSubscribes)
{
    struct Case {
        int status;
        std::string body;
        const char* sheet;
        bool subscribes;
        bool closes;
    };
    // Only status 200 with a body of exactly 1 counts as success and closes the window. 201 with
    // the already-subscribed text also stores the flag but keeps the window open. The
    // invalid-address text gives its sheet under 200 or 400. A trailing newline, a wrong status,
    // an HTML page or a body of two raw high bytes all fall to the generic failure sheet.
    const Case cases[] = {
        {200, "1", kNewsletterSuccessMessage, true, true},
        {201, "Already subscribed.", kNewsletterAlreadyMessage, true, false},
        {200, "Invalid email address.", kNewsletterInvalidMessage, false, false},
        {400, "Invalid email address.", kNewsletterInvalidMessage, false, false},
        {200, "1\n", kNewsletterOopsMessage, false, false},
        {404, "1", kNewsletterOopsMessage, false, false},
        {500, "Already subscribed.", kNewsletterOopsMessage, false, false},
        {200, "<html><body>Maintenance</body></html>", kNewsletterOopsMessage, false, false},
        {200, "\xff\xfe", kNewsletterOopsMessage, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        SCOPED_TRACE(c.body);
        // Clears the flag so each case starts unsubscribed and a true left by an earlier case
        // cannot pass.
        Defaults::standard().removeObject(QString::fromLatin1(kNewsletterSubscribed));
        // Alerts pile up across cases, so each wait is for one more alert than are already
        // recorded.
        const qsizetype before = alerts->alerts().size();
        answer(c.status, c.body);
        open();
        subscribe(QStringLiteral("reader@example.com"));
        ASSERT_TRUE(waitForAlerts(before + 1));
        EXPECT_EQ(alerts->alerts().back().messageText, QString::fromLatin1(c.sheet));
        EXPECT_EQ(subscribed(), c.subscribes);
        // Written to disk at once: a fresh reader of the file agrees.
        Defaults::resetAll();
        EXPECT_EQ(subscribed(), c.subscribes);
        if (c.closes) {
            // On success the window closes and deletes itself, which nulls the QPointer.
            EXPECT_TRUE(spinUntil([&] { return !window; }));
            continue;
        }
        // A short spin lets any delayed close or state change happen before checking that the
        // window stayed open with its controls re-enabled and the spinner hidden.
        spinFor(50);
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->emailTextField()->isEnabled());
        EXPECT_TRUE(window->subscribeButton()->isEnabled());
        EXPECT_FALSE(window->spinner()->isVisible());
        window->close();
    }
}

TEST_F(NewsletterWindowTest, ARefusedConnectionShowsTheFailureSheetAndLetsTheUserTryAgain)
{
    // Nothing listens at this address, so the request fails at connection rather than with an HTTP
    // status.
    Environment::shared().newsletterServiceBaseURL = refusedBaseURL();
    open();
    subscribe(QStringLiteral("reader@example.com"));
    ASSERT_TRUE(waitForAlerts(1));
    EXPECT_EQ(alertMessages(), QStringList{QString::fromLatin1(kNewsletterOopsMessage)});
    EXPECT_FALSE(subscribed());
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->emailTextField()->isEnabled());
    EXPECT_TRUE(window->subscribeButton()->isEnabled());
    EXPECT_FALSE(window->spinner()->isVisible());
}

TEST_F(NewsletterWindowTest, ClosingTheWindowMidRequestStillRecordsTheSubscriptionAndShowsNoSheet)
{
    std::atomic<bool> release{false};
    // Runs on a server thread and holds the answer until the test releases it. It also gives up
    // when the server is stopping, so teardown is not left waiting on it; release is atomic
    // because it is read on that thread.
    reply = [this, &release](const httplib::Request&, httplib::Response& response) {
        while (!release && !server->stopping())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        response.set_content("1", "text/plain");
    };
    open();
    subscribe(QStringLiteral("reader@example.com"));
    ASSERT_TRUE(waitForRequests(1));
    // While the request is in flight, the field and the button are disabled and the spinner is
    // shown.
    EXPECT_FALSE(window->emailTextField()->isEnabled());
    EXPECT_FALSE(window->subscribeButton()->isEnabled());
    EXPECT_TRUE(window->spinner()->isVisible());

    QTest::mouseClick(window->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !window; }));
    // Released only after the window is gone, so the success answer arrives with no window to show
    // a sheet on.
    release = true;
    // The flag is still stored by whatever handles the reply after the window is deleted.
    EXPECT_TRUE(spinUntil([] { return subscribed(); }));
    // The spin gives a late sheet time to appear before the test asserts there is none.
    spinFor(100);
    EXPECT_TRUE(alerts->alerts().isEmpty());
}

