/*
 * Tests the two ways FileChooser answers a request: through a scripted presenter that records each
 * request and hands out prepared answers in order, and through a real QFileDialog driven by
 * simulated keystrokes. The fixture's TearDown clears the presenter and deletes every top-level
 * widget, so a later test starts with the real dialog and finds no leftover window. In the dialog
 * test, shownDialog polls the event loop until a visible dialog exists, and typeAndPress then
 * types into its name field.
 */
#include "platform/file_chooser.h"

#include "support/spin.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include <optional>

using namespace ltf;
using ltf::test::spinUntil;

namespace {

class FileChooserTest : public ltf::test::TempHomeTest {
protected:
    void TearDown() override
    {
        // With the presenter cleared, requests in this fixture go to a real QFileDialog, as the
        // second test relies on.
        FileChooser::setPresenter(nullptr);
        // Deleting leftover dialogs here keeps shownDialog in the next test from picking up a
        // stale, still-visible one.
        qDeleteAll(QApplication::topLevelWidgets());
        TempHomeTest::TearDown();
    }

    // The open dialog, once it is shown.
    static QFileDialog* shownDialog()
    {
        QFileDialog* found = nullptr;
        // The event loop has to run for the dialog to appear. If spinUntil gives up, found stays
        // null and the caller's ASSERT_NE fails.
        spinUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible())
                    found = dialog;
            return found != nullptr;
        });
        return found;
    }

    // Types a name into the dialog's file name field and presses a key, as a user would.
    static void typeAndPress(QFileDialog* dialog, const QString& name, Qt::Key key)
    {
        // A null field fails the test. Because ASSERT_NE sits inside a void helper, it returns
        // only from this helper and not from the test.
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(field, nullptr);
        field->setFocus();
        QTest::keyClicks(field, name);
        // Return accepts the typed name; Escape rejects the dialog, which the third dialog case
        // expects to arrive as a cancel.
        QTest::keyClick(field, key);
    }
};

} // namespace

TEST_F(FileChooserTest, ScriptedChooserRecordsRequestsAndAnswersLater)
{
    auto scripted = std::make_shared<ScriptedFileChooser>();
    FileChooser::setPresenter(scripted);
    // Two answers are queued for three requests, so the third finds the queue empty and is
    // answered as a cancel.
    scripted->answer(QStringLiteral("/srv/sites/shop"));
    scripted->cancel();

    QWidget window;
    // The outer optional records whether the callback ran at all. The inner one is the answer
    // itself, where nullopt means cancelled.
    std::optional<std::optional<QString>> first;
    std::optional<std::optional<QString>> second;
    std::optional<std::optional<QString>> third;
    FileChooser::chooseFolder(&window, QStringLiteral("/srv/sites"), [&](std::optional<QString> path) { first = path; });
    FileChooser::chooseExistingFile(nullptr, QString(), [&](std::optional<QString> path) { second = path; },
                                    QStringLiteral("Choose a Certificate"));
    FileChooser::chooseFolder(nullptr, QString(), [&](std::optional<QString> path) { third = path; });
    EXPECT_FALSE(first.has_value()) << "answered on the main loop, as a dialog would be";

    ASSERT_TRUE(spinUntil([&] { return first && second && third; }));
    EXPECT_EQ(*first, std::optional<QString>(QStringLiteral("/srv/sites/shop")));
    EXPECT_EQ(*second, std::nullopt);
    EXPECT_EQ(*third, std::nullopt) << "nothing left to answer: a cancel";

    // Every call is recorded, including the third one that had no prepared answer.
    const QList<FileChooserRequest> requests = scripted->requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].kind, FileChooserRequest::Kind::Folder);
    EXPECT_EQ(requests[0].startFolder, QStringLiteral("/srv/sites"));
    EXPECT_EQ(requests[0].window, &window);
    EXPECT_EQ(requests[1].kind, FileChooserRequest::Kind::ExistingFile);
    EXPECT_EQ(requests[1].title, QStringLiteral("Choose a Certificate"));
    EXPECT_EQ(requests[1].window, nullptr);
}

TEST_F(FileChooserTest, TheDialogAnswersTheChosenFileFolderOrACancel)
{
    const QString folder = makeFolder(QStringLiteral("certs"));
    writeFile(QStringLiteral("certs/site.crt"), "certificate");
    makeFolder(QStringLiteral("certs/shop"));
    QWidget window;
    // The window is shown because the dialog is checked to be window-modal to it.
    window.show();

    struct Case {
        FileChooserRequest::Kind kind;
        QString typed;
        Qt::Key key;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {FileChooserRequest::Kind::ExistingFile, QStringLiteral("site.crt"), Qt::Key_Return, folder + QStringLiteral("/site.crt")},
        {FileChooserRequest::Kind::Folder, QStringLiteral("shop"), Qt::Key_Return, folder + QStringLiteral("/shop")},
        {FileChooserRequest::Kind::ExistingFile, QString(), Qt::Key_Escape, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        int calls = 0;
        std::optional<QString> chosen;
        // The request fields are kind, start folder, title and window; an empty title is passed
        // here.
        FileChooser::choose({c.kind, folder, QString(), &window}, [&](std::optional<QString> path) {
            ++calls;
            chosen = path;
        });
        QFileDialog* dialog = shownDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        // cleanPath removes differences such as a trailing slash before the comparison.
        EXPECT_EQ(QDir::cleanPath(dialog->directory().absolutePath()), folder);
        typeAndPress(dialog, c.typed, c.key);
        ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
        // The extra 20 ms of spinning would catch a second callback, so the next line proves the
        // callback runs exactly once.
        ltf::test::spinFor(20);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(chosen, c.expected);
    }
}
