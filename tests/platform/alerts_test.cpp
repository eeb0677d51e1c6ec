/*
 * Tests the alert layer in two ways. One is a scripted presenter, installed with
 * Alerts::setPresenter, that records each alert and hands back queued answers. The other is real
 * QMessageBox dialogs driven by simulated clicks and keys. runModal blocks and returns an
 * AlertResponse, while a sheet answers later through a callback, so the tests spin the event loop
 * with spinUntil until that answer arrives. The fixture builds a shared two-button alert, and
 * buttonTitled finds a dialog's button by its caption so a test can click it.
 */
#include "platform/alerts.h"

#include "platform/dispatch.h"
#include "platform/file_chooser.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace ltf;
using ltf::test::spinUntil;

namespace {

class AlertsTest : public ltf::test::TempHomeTest {
protected:
    // Builds a fresh alert on each call, so a test can change its buttons, default or suppression
    // flag without affecting other tests; index 0 is Install Now... and index 1 is No.
    static Alert installAlert()
    {
        Alert alert;
        alert.messageText = QStringLiteral("Vagrant is Not Installed");
        alert.informativeText = QStringLiteral("Would you like to download and install Vagrant now?");
        alert.buttons = {QStringLiteral("Install Now..."), QStringLiteral("No")};
        return alert;
    }
};

// Matches the caption exactly and returns the first match. It returns nullptr when nothing matches
// or the match is not a QPushButton, which is why callers assert on the result before clicking.
QPushButton* buttonTitled(QMessageBox* box, const QString& title)
{
    for (QAbstractButton* button : box->buttons())
        if (button->text() == title)
            return qobject_cast<QPushButton*>(button);
    return nullptr;
}

} // namespace

TEST_F(AlertsTest, ScriptedPresenterRecordsAlertsAndAnswersInOrder)
{
    auto presenter = std::make_shared<ScriptedAlertPresenter>();
    Alerts::setPresenter(presenter);
    // Answers are queued and used one per alert, in the order the alerts are shown: the modal
    // below takes 1, and the sheet takes 0 with suppression on.
    presenter->answer(1);
    presenter->answer(0, true);

    EXPECT_EQ(Alerts::runModal(installAlert()).buttonIndex, 1);

    QWidget window;
    std::optional<std::pair<int, bool>> sheetAnswer;
    bool onMain = false;
    Alert sheet = installAlert();
    sheet.showsSuppressionButton = true;
    // The callback captures locals by reference, so the test must not return before spinUntil sees
    // the answer.
    Alerts::beginSheet(sheet, &window, [&](int index, bool suppressed) {
        onMain = Dispatch::isMainThread();
        sheetAnswer = {index, suppressed};
    });
    EXPECT_FALSE(sheetAnswer) << "a sheet answers later, not inside the call";
    ASSERT_TRUE(spinUntil([&] { return sheetAnswer.has_value(); }));
    EXPECT_EQ(*sheetAnswer, std::make_pair(0, true));
    EXPECT_TRUE(onMain);

    // With no scripted answer left, the first button.
    EXPECT_EQ(Alerts::runModal(installAlert()).buttonIndex, 0);

    // There are three records: the first modal, the sheet, and the second modal that had no
    // scripted answer left. Only the sheet's record carries its parent window and the suppression
    // flag.
    const QList<AlertRecord> alerts = presenter->alerts();
    ASSERT_EQ(alerts.size(), 3);
    EXPECT_EQ(alerts[0].messageText, QStringLiteral("Vagrant is Not Installed"));
    EXPECT_EQ(alerts[0].informativeText, QStringLiteral("Would you like to download and install Vagrant now?"));
    EXPECT_EQ(alerts[0].buttons, (QStringList{QStringLiteral("Install Now..."), QStringLiteral("No")}));
    EXPECT_FALSE(alerts[0].sheet);
    EXPECT_TRUE(alerts[1].sheet);
    EXPECT_EQ(alerts[1].window, &window);
    EXPECT_TRUE(alerts[1].showsSuppressionButton);
}

TEST_F(AlertsTest, MessageBoxSheetAnswersTheIndexOfTheButtonPressed)
{
    QWidget window;
    window.show();
    Alert alert = installAlert();
    // A third button makes the expected answer index 2, which shows that the answer is the
    // button's position in alert.buttons.
    alert.buttons << QStringLiteral("Later");
    alert.showsSuppressionButton = true;
    std::optional<std::pair<int, bool>> answer;
    Alerts::beginSheet(alert, &window, [&](int index, bool suppressed) { answer = {index, suppressed}; });

    // The sheet's box is a child of the window, so findChild locates it. It becomes visible only
    // after the call returns, hence the wait.
    QMessageBox* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(spinUntil([&] { return box->isVisible(); }));
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), alert.messageText);
    EXPECT_EQ(box->informativeText(), alert.informativeText);
    // No defaultButton is set here, and the first listed button becomes the default.
    EXPECT_EQ(box->defaultButton(), buttonTitled(box, QStringLiteral("Install Now...")));
    ASSERT_NE(box->checkBox(), nullptr);
    EXPECT_EQ(box->checkBox()->text(), QStringLiteral("Do not show this message again"));

    // Checking the box before the click makes suppressed come back true together with index 2.
    box->checkBox()->setChecked(true);
    QPushButton* later = buttonTitled(box, QStringLiteral("Later"));
    ASSERT_NE(later, nullptr);
    QTest::mouseClick(later, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::make_pair(2, true));
}

TEST_F(AlertsTest, ModalMessageBoxReturnsThePressedButton)
{
    Alert alert = installAlert();
    alert.buttons = {QStringLiteral("Delete"), QStringLiteral("Cancel")};
    // runModal blocks this thread inside its own event loop, so this timer fires within that loop
    // every 10 ms. Once a message box is the active modal widget, it presses Escape once and
    // stops.
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            answerer.stop();
            QTest::keyClick(box, Qt::Key_Escape); // Escape is Cancel
        }
    });
    answerer.start(10);
    const AlertResponse response = Alerts::runModal(alert);
    // escapeButton is left unset here, so Escape takes the last button, index 1, as the key table
    // test below also shows.
    EXPECT_EQ(response.buttonIndex, 1);
    EXPECT_FALSE(response.suppressed);
}

// A quit closes whatever is open as cancelled: a sheet decides nothing, a
// modal alert answers kCancelled, a chooser chooses nothing, and a dialog
// without an Escape button closes too.
TEST_F(AlertsTest, CancelAllClosesEveryOpenDialogUnanswered)
{
    QWidget window;
    window.show();
    int sheetAnswers = 0;
    Alerts::beginSheet(installAlert(), &window, [&](int, bool) { ++sheetAnswers; });
    // The value is doubly optional: the outer layer says whether the chooser answered at all, and
    // the inner layer is the chosen path, which stays empty when nothing was chosen.
    std::optional<std::optional<QString>> chosen;
    FileChooser::chooseFolder(&window, QString(), [&](std::optional<QString> path) { chosen = path; });
    // Waits until at least three top-level widgets exist, so the sheet and the chooser are both
    // open before the quit comes.
    ASSERT_TRUE(spinUntil([] { return QApplication::topLevelWidgets().size() >= 3; }));

    // The modal alert's own loop is running when the quit comes.
    QTimer::singleShot(50, [] { Alerts::cancelAll(); });
    // cancelAll fires from the single-shot timer inside runModal's loop, so runModal returns
    // kCancelled instead of a button index.
    const AlertResponse response = Alerts::runModal(installAlert());
    EXPECT_EQ(response.buttonIndex, Alerts::kCancelled);
    ASSERT_TRUE(spinUntil([&] { return chosen.has_value(); }));
    EXPECT_FALSE(chosen->has_value());
    // One more pass of events lets any queued sheet callback run before the test asserts that it
    // never ran.
    QApplication::processEvents();
    EXPECT_EQ(sheetAnswers, 0);
    // Any QDialog that is still visible fails the test and is reported by its class name.
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QDialog*>(widget) && widget->isVisible()) << widget->metaObject()->className();
}

// Return presses the default button, Escape the safe one; a destructive
// question can make its safe answer the default.
TEST_F(AlertsTest, ReturnAndEscapePressTheDefaultAndTheSafeButtons)
{
    QWidget window;
    window.show();
    struct Case {
        QStringList buttons;
        int defaultButton;
        int escapeButton;
        Qt::Key key;
        int expected;
    };
    const QString yes = QStringLiteral("Yes"), no = QStringLiteral("No"), cancel = QStringLiteral("Cancel");
    // Each row gives buttons, defaultButton, escapeButton, key and the expected index. An
    // escapeButton of -1 leaves Escape on the last button, the Choose Another row sends Escape to
    // index 0, and an empty list shows a lone OK at index 0.
    const Case cases[] = {
        {{yes, no}, 0, -1, Qt::Key_Return, 0},
        {{yes, no}, 0, -1, Qt::Key_Escape, 1},
        {{yes, no}, 1, -1, Qt::Key_Return, 1}, // destroy, delete: No by default
        {{yes, no, cancel}, 1, -1, Qt::Key_Escape, 2},
        {{QStringLiteral("Power On"), QStringLiteral("Remain Off")}, 0, -1, Qt::Key_Escape, 1},
        {{QStringLiteral("Choose Another"), QStringLiteral("Clear Web Root")}, 0, 0, Qt::Key_Escape, 0},
        {{}, 0, -1, Qt::Key_Escape, 0}, // a lone OK
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.buttons.join(QLatin1Char('/')).toStdString() << " key " << c.key);
        Alert alert = installAlert();
        alert.buttons = c.buttons;
        alert.defaultButton = c.defaultButton;
        alert.escapeButton = c.escapeButton;
        std::optional<int> answer;
        // All cases share one window, so each box must be gone before the next findChild runs.
        Alerts::beginSheet(alert, &window, [&](int index, bool) { answer = index; });
        auto* box = window.findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(spinUntil([&] { return box->isVisible(); }));
        QTest::keyClick(box, c.key);
        ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.expected);
        delete box; // deleteLater would leave it for the next case to find
    }
}

TEST_F(AlertsTest, TextsShowAsPlainText)
{
    QWidget window;
    window.show();
    Alert alert;
    // Markup in both texts must be shown literally, so no link, image or bold text is rendered.
    alert.messageText = QStringLiteral("<b>Update</b> <a href=\"http://example.test\">now</a>");
    alert.informativeText = QStringLiteral("<img src=\"x\"><i>site/../evil</i>");
    // A null callback is accepted; the sheet still shows with nothing to receive its answer.
    Alerts::beginSheet(alert, &window, nullptr);
    auto* box = window.findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    // Every label with text, except the OK caption, must be PlainText; empty labels are skipped.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || label->text() == QLatin1String("OK"))
            continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }
    // qt_msgbox_informativelabel is QMessageBox's object name for its informative label. Its text
    // must equal the input exactly, with the tags still in it.
    QLabel* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->text(), alert.informativeText);
}
