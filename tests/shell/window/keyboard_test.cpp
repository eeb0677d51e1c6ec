// The main window and its log windows driven from the keyboard alone.

#include "main_window_fixture.h"

#include "server/output_window_controller.h"

#include <QKeySequence>
#include <QPointer>

using namespace ltf;
using namespace ltf::test;

namespace {

class KeyboardTest : public MainWindowTest {};

} // namespace

// Ctrl+S stores the edit under way and applies it; the focus stays in the
// field, so typing goes on there (and Delete does not reach the sidebar).
TEST_F(KeyboardTest, SaveChangesKeepsTheFocusWhereItWas)
{
    const QString folder = makeFolder(QStringLiteral("Sites/shop"));
    makeFolder(QStringLiteral("Sites/shop/public"));
    const WebsitePtr shop = addWebsite(QStringLiteral("shop"), folder);
    launch();
    const auto f = fields();
    typeInto(f->txtWebRoot, QStringLiteral("public"));

    QTest::keyClick(f->txtWebRoot, Qt::Key_S, Qt::ControlModifier);
    // The apply writes the virtual host with the typed web root.
    ASSERT_TRUE(spinUntil([&] {
        return readFile(sitesFile(QStringLiteral("shop"))).contains("DocumentRoot \"/var/www/shop.lanternfold.localhost/public\"");
    }));
    EXPECT_EQ(byName(QStringLiteral("shop"))->webRoot(), QStringLiteral("public"));
    EXPECT_EQ(QApplication::focusWidget(), f->txtWebRoot);

    QTest::keyClick(f->txtWebRoot, Qt::Key_End);
    QTest::keyClick(f->txtWebRoot, Qt::Key_Backspace);
    QTest::keyClick(f->txtWebRoot, Qt::Key_Delete);
    EXPECT_EQ(f->txtWebRoot->text(), QStringLiteral("publi"));
    EXPECT_TRUE(alerts->alerts().isEmpty()) << "no delete question";
}

// In the directive areas Tab indents; Ctrl+Tab and Ctrl+Shift+Tab move on
// and back, as in other forms.
TEST_F(KeyboardTest, CtrlTabLeavesTheDirectiveAreas)
{
    addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    launch();
    const auto f = fields();
    f->txtVirtualHost->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(f->txtVirtualHost->hasFocus());

    QTest::keyClick(f->txtVirtualHost, Qt::Key_Tab);
    EXPECT_EQ(f->txtVirtualHost->toPlainText(), QStringLiteral("\t"));
    QTest::keyClick(f->txtVirtualHost, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), f->txtDirectory);
    EXPECT_EQ(f->txtVirtualHost->toPlainText(), QStringLiteral("\t"));

    QTest::keyClick(f->txtDirectory, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), f->txtVirtualHost);
    EXPECT_TRUE(f->txtDirectory->toPlainText().isEmpty());
    // Leaving stored the indented text.
    settle();
    EXPECT_EQ(byName(QStringLiteral("shop"))->virtualHostDirectives(), QStringLiteral("\t"));
}

// The access and error log windows close on Escape and on Ctrl+W.
TEST_F(KeyboardTest, LogWindowsCloseOnEscapeAndCtrlW)
{
    launch();
    const struct {
        const char* name;
        void (AppDelegate::*show)();
        OutputWindowController* (AppDelegate::*window)() const;
    } logs[] = {
        {"access", &AppDelegate::showAccessLog, &AppDelegate::accessLogWindowController},
        {"error", &AppDelegate::showErrorLog, &AppDelegate::errorLogWindowController},
    };
    for (const auto& log : logs) {
        for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            SCOPED_TRACE(testing::Message() << log.name << " " << keys.toString().toStdString());
            (delegate.get()->*log.show)();
            QPointer<OutputWindowController> viewer = (delegate.get()->*log.window)();
            ASSERT_TRUE(viewer);
            ASSERT_TRUE(spinUntil([&] { return viewer->isVisible(); }));
            QApplication::setActiveWindow(viewer);
            QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget() : viewer.data(), keys);
            EXPECT_TRUE(spinUntil([&] { return !viewer || !viewer->isVisible(); }));
        }
    }
}
