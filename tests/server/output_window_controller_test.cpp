/*
 * Tests OutputWindowController in two roles. With a task identifier set, it is a command log: each
 * output is shown in its text view and appended to a file in the VM logs folder named after the
 * start date and identifier, a header goes before the first output, and finish adds a completion
 * line. Without an identifier, it is a viewer that writes no log and can follow a file on a timer.
 * The view updates asynchronously, so text checks spin until they match. Further tests cover two
 * commands sharing one log file from two threads, closing, the close-when-complete box bound to a
 * default, and the placeholder shown for an empty log.
 */
#include "server/output_window_controller.h"

#include "platform/bundle.h"
#include "platform/defaults.h"
#include "server/keys.h"
#include "store/application_extras.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>

#include <thread>

using namespace ltf;
using ltf::test::spinUntil;

namespace {

// A fixed date keeps the log file name and the header predictable; the name takes the form
// "yyyy-MM-dd HH.mm.ss - <identifier>.log".
const QDateTime kUpDate(QDate(2020, 5, 1), QTime(13, 45, 10));
const QString kUpLogName = QStringLiteral("2020-05-01 13.45.10 - Up.log");

// The expected header is a start line with the identifier and date, a line with the application
// name and versions, and then a rule of 24 '=' signs.
QString header(const QString& identifier)
{
    return identifier + QStringLiteral(" Start: 2020-05-01 13.45.10\nLanternfold ") + Bundle::shortVersionString()
        + QStringLiteral(" (") + Bundle::bundleVersion() + QStringLiteral(")\n========================\n");
}

QString readText(const QString& path)
{
    return QString::fromUtf8(ltf::test::readFile(path));
}

// Sets the modification time explicitly so that writes made in quick succession still carry
// distinct times.
void writeText(const QString& path, const QByteArray& contents, const QDateTime& modified)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
    file.close();
    // setFileTime needs an open file, so the file is opened a second time after the contents are
    // written.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

class OutputWindowControllerTest : public ltf::test::TempHomeTest {
protected:
    QString text(const OutputWindowController& window) const { return window.textView()->toPlainText(); }
};

} // namespace

TEST_F(OutputWindowControllerTest, CommandLogHasHeaderOutputAndCompletionLine)
{
    OutputWindowController window(kUpDate);
    window.setTaskIdentifier(QStringLiteral("Up"));
    EXPECT_EQ(window.dateStr(), QStringLiteral("2020-05-01 13.45.10"));
    EXPECT_EQ(window.logFilePath(), ApplicationExtras::vmLogsDirectory() + QLatin1Char('/') + kUpLogName);

    window.addOutput(QStringLiteral("a\n"));
    window.addOutput(QStringLiteral("b\n"));
    window.finish();

    // The outputs follow the header as given. finish then adds a blank line and "Complete:" with
    // the controller's own date, not the clock time.
    EXPECT_EQ(readText(window.logFilePath()),
              header(QStringLiteral("Up")) + QStringLiteral("a\nb\n\nComplete: 2020-05-01 13.45.10\n"));
    EXPECT_TRUE(spinUntil([&] { return text(window) == QStringLiteral("a\nb\n"); })) << text(window).toStdString();
}

TEST_F(OutputWindowControllerTest, AbsentTextShowsAndLogsFixedMessage)
{
    OutputWindowController window(kUpDate);
    window.setTaskIdentifier(QStringLiteral("Up"));
    // Absent text becomes a fixed message, logged with no trailing newline.
    window.addOutput(std::nullopt);
    EXPECT_EQ(readText(window.logFilePath()),
              header(QStringLiteral("Up")) + QStringLiteral("Unable to connect to the virtual machine."));
    EXPECT_TRUE(spinUntil(
        [&] { return text(window) == QStringLiteral("Unable to connect to the virtual machine."); }));
}

TEST_F(OutputWindowControllerTest, FinishWithoutOutputWritesOnlyCompletionLine)
{
    OutputWindowController window(kUpDate);
    window.setTaskIdentifier(QStringLiteral("Halt"));
    window.finish();
    // With no output there is no header, so the file holds only the completion line.
    EXPECT_EQ(readText(window.logFilePath()), QStringLiteral("\nComplete: 2020-05-01 13.45.10\n"));
}

TEST_F(OutputWindowControllerTest, ViewerWritesNoLog)
{
    OutputWindowController window(kUpDate);
    window.addOutput(QStringLiteral("shown only\n"));
    window.finish();
    EXPECT_TRUE(spinUntil([&] { return text(window) == QStringLiteral("shown only\n"); }));
    // Without an identifier, no file is created in the logs folder.
    EXPECT_TRUE(QDir(ApplicationExtras::vmLogsDirectory()).isEmpty());
}

TEST_F(OutputWindowControllerTest, FailedLogWriteStillShowsText)
{
    OutputWindowController window(kUpDate);
    window.setTaskIdentifier(QStringLiteral("Up"));
    // A folder in the file's place makes the log write fail; the text must still appear in the
    // view.
    ASSERT_TRUE(QDir().mkpath(window.logFilePath())); // a folder where the file should go
    window.addOutput(QStringLiteral("still here\n"));
    window.finish();
    EXPECT_TRUE(spinUntil([&] { return text(window) == QStringLiteral("still here\n"); }));
}

TEST_F(OutputWindowControllerTest, CommandsSharingALogFileWriteOneHeader)
{
    // Two commands with the same identifier started within the same second,
    // writing at the same time from two threads.
    OutputWindowController first(kUpDate);
    OutputWindowController second(kUpDate);
    first.setTaskIdentifier(QStringLiteral("Up"));
    second.setTaskIdentifier(QStringLiteral("Up"));
    // Each line is 6 or 7 characters, so a body of 300 × 13 = 3900 characters with the right
    // counts means no line was split or lost and only one header was written.
    constexpr int kLines = 300;
    auto writer = [](OutputWindowController* window, QString line) {
        for (int i = 0; i < kLines; ++i)
            window->addOutput(line);
    };
    std::thread a(writer, &first, QStringLiteral("first\n"));
    std::thread b(writer, &second, QStringLiteral("second\n"));
    a.join();
    b.join();

    const QString log = readText(first.logFilePath());
    ASSERT_TRUE(log.startsWith(header(QStringLiteral("Up"))));
    EXPECT_EQ(log.count(QStringLiteral(" Start: ")), 1);
    const QString body = log.mid(header(QStringLiteral("Up")).size());
    EXPECT_EQ(body.count(QStringLiteral("first\n")), kLines);
    EXPECT_EQ(body.count(QStringLiteral("second\n")), kLines);
    EXPECT_EQ(body.size(), kLines * (6 + 7));
    // Each window shows only its own lines: 1800 and 2100 characters.
    EXPECT_TRUE(spinUntil([&] { return text(first).size() == kLines * 6 && text(second).size() == kLines * 7; }));
}

TEST_F(OutputWindowControllerTest, ViewerFollowsTheFile)
{
    const QString path = home() + QStringLiteral("/error.log");
    OutputWindowController window;
    window.setFileWatchInterval(50);
    window.setFilePathToWatch(path);
    window.showWindow();
    ltf::test::spinFor(150);
    EXPECT_EQ(text(window), QString()); // no file yet

    const QDateTime start = QDateTime::currentDateTime();
    writeText(path, "one\n", start);
    ASSERT_TRUE(spinUntil([&] { return text(window) == QStringLiteral("one\n"); }));

    // Two changes between ticks: the view shows the last state, whole.
    writeText(path, "one\ntwo\n", start.addSecs(1));
    writeText(path, "one\ntwo\nthree\n", start.addSecs(2));
    EXPECT_TRUE(spinUntil([&] { return text(window) == QStringLiteral("one\ntwo\nthree\n"); }))
        << text(window).toStdString();
}

TEST_F(OutputWindowControllerTest, ShowingAgainRereadsTheUnchangedFile)
{
    const QString path = writeFile(QStringLiteral("access.log"), "GET /\n");
    OutputWindowController window;
    window.setFileWatchInterval(50);
    window.setFilePathToWatch(path);
    window.showWindow();
    ASSERT_TRUE(spinUntil([&] { return text(window) == QStringLiteral("GET /\n"); }));

    // Showing again clears the view at once and rereads the file even though it has not changed.
    window.showWindow();
    EXPECT_EQ(text(window), QString());
    EXPECT_TRUE(spinUntil([&] { return text(window) == QStringLiteral("GET /\n"); }));

    // The same path again starts nothing afresh.
    window.setFilePathToWatch(path);
    EXPECT_EQ(text(window), QStringLiteral("GET /\n"));
}

TEST_F(OutputWindowControllerTest, ClosingStopsFollowing)
{
    OutputWindowController window;
    window.showWindow();
    EXPECT_TRUE(window.isFollowing());
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isFollowing());
    EXPECT_FALSE(window.isVisible());
}

TEST_F(OutputWindowControllerTest, CloseWhenCompleteBoxReflectsTheDefault)
{
    // Set before construction, so the box starts checked. A click writes false back to the
    // default, and setting the default to true again updates the box asynchronously.
    Defaults::standard().setBool(QString::fromLatin1(kAutoCloseOutputWindow), true);
    OutputWindowController window;
    QCheckBox* box = window.chkCloseWhenComplete();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    window.showWindow();
    box->click(); // as the user does
    EXPECT_FALSE(Defaults::standard().boolForKey(QString::fromLatin1(kAutoCloseOutputWindow)));
    Defaults::standard().setBool(QString::fromLatin1(kAutoCloseOutputWindow), true);
    EXPECT_TRUE(spinUntil([&] { return box->isChecked(); }));
}

// A log window with nothing to show says why: no file yet, an empty file,
// or a file that cannot be read (a folder cannot be read, even by root).
TEST_F(OutputWindowControllerTest, AnEmptyLogWindowSaysWhy)
{
    const QString missing = home() + QStringLiteral("/missing.log");
    const QString empty = writeFile(QStringLiteral("empty.log"), "");
    const QString folder = makeFolder(QStringLiteral("folder.log"));
    const struct {
        QString path;
        QString says;
    } cases[] = {
        {missing, QStringLiteral("The log ") + missing + QStringLiteral(" does not exist yet")},
        {empty, QStringLiteral("The log ") + empty + QStringLiteral(" is empty")},
        {folder, QStringLiteral("The log ") + folder + QStringLiteral(" could not be read: it is a folder.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        OutputWindowController window;
        window.setFileWatchInterval(20);
        window.setFilePathToWatch(c.path);
        window.showWindow();
        // Only the start of the placeholder is compared, so the message may continue beyond it.
        EXPECT_TRUE(spinUntil([&] { return window.textView()->placeholderText().startsWith(c.says); }))
            << window.textView()->placeholderText().toStdString();
        EXPECT_EQ(text(window), QString());
    }
}
