// The detail form follows its record while scripts change it: each field
// shows the stored value at once unless the user is typing in it, and
// leaving a field stores only what was typed there.

#include "main_window_fixture.h"

#include "shell/ltf_application.h"
#include "shell/sidebar/sidebar_data_source.h"

#include <QClipboard>
#include <QMessageBox>
#include <QTextCursor>

using namespace ltf;
using namespace ltf::test;

namespace {

class DetailFormFollowsTest : public MainWindowTest {
protected:
    void leaveField()
    {
        outline()->setFocus(Qt::MouseFocusReason);
        settle();
    }
    // A change made by a script through the scripting object model.
    void scriptSets(const QString& guid, const char* property, const QVariant& value)
    {
        ASSERT_TRUE(ASWebsite::newWithGUID(*scripting, guid).setValue(QString::fromLatin1(property), value));
        settle();
    }
    WebsitePtr stored(const QString& guid) const
    {
        return Website::findFirstByAttribute(store().mainContext(), QStringLiteral("guid"), guid);
    }

    std::unique_ptr<LTFApplication> scripting;
};

} // namespace

TEST_F(DetailFormFollowsTest, ScriptChangesShowAtOnceAndAreNotUndoneByLeavingAField)
{
    const QString folder = makeFolder(QStringLiteral("Sites/shop"));
    const QString guid = addWebsite(QStringLiteral("shop"), QString(""))->guid();
    launch();
    scripting = std::make_unique<LTFApplication>(*delegate);
    const auto f = fields();
    ASSERT_EQ(form()->selectedGUID(), guid);
    EXPECT_TRUE(f->txtLocalURL->text().isEmpty()); // no folder yet: no address

    // The folder and then a new name arrive from a script: every field and
    // both addresses follow.
    scriptSets(guid, "localPath", folder);
    EXPECT_EQ(f->txtLocalPath->text(), folder);
    EXPECT_EQ(f->txtLocalURL->text(), stored(guid)->localURL());
    EXPECT_TRUE(f->txtLocalURL->text().contains(QStringLiteral("shop"))) << f->txtLocalURL->text().toStdString();
    scriptSets(guid, "domainName", QStringLiteral("Renamed Shop"));
    EXPECT_EQ(f->txtDomainName->text(), QStringLiteral("renamedshop"));
    EXPECT_TRUE(f->txtLocalURL->text().contains(QStringLiteral("renamedshop"))) << f->txtLocalURL->text().toStdString();
    EXPECT_EQ(f->txtXIPURL->text(), stored(guid)->xipURL());
    scriptSets(guid, "directoryDirectives", QStringLiteral("Options -Indexes"));
    EXPECT_EQ(f->txtDirectory->toPlainText(), QStringLiteral("Options -Indexes"));
    scriptSets(guid, "enabled", false);
    EXPECT_FALSE(f->chkEnabled->isChecked());
    EXPECT_TRUE(f->txtLocalURL->text().isEmpty()); // disabled: no address
    scriptSets(guid, "enabled", true);

    // The user edits the web root: only the web root is written, the
    // script's name and directives stay.
    clean();
    typeInto(f->txtWebRoot, folder);
    leaveField();
    const WebsitePtr record = stored(guid);
    EXPECT_EQ(record->webRoot(), folder);
    EXPECT_EQ(record->domainName(), QStringLiteral("renamedshop"));
    EXPECT_EQ(record->directoryDirectives(), QStringLiteral("Options -Indexes"));
    EXPECT_EQ(record->localPath(), folder);
    EXPECT_EQ(dirty(), QStringList{guid});
    EXPECT_FALSE(fullRestartPending()); // only the web root changed
}

TEST_F(DetailFormFollowsTest, TheFieldBeingTypedInKeepsTheUsersTextAndWins)
{
    const QString guid = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")))->guid();
    launch();
    scripting = std::make_unique<LTFApplication>(*delegate);
    const auto f = fields();

    typeInto(f->txtDomainName, QStringLiteral("typed"));
    scriptSets(guid, "domainName", QStringLiteral("scripted"));
    scriptSets(guid, "virtualHostDirectives", QStringLiteral("ServerAlias scripted.test"));
    EXPECT_EQ(f->txtDomainName->text(), QStringLiteral("typed"));
    EXPECT_EQ(f->txtVirtualHost->toPlainText(), QStringLiteral("ServerAlias scripted.test"));
    EXPECT_TRUE(f->txtDomainName->hasFocus());

    leaveField();
    EXPECT_EQ(stored(guid)->domainName(), QStringLiteral("typed"));
    EXPECT_EQ(stored(guid)->virtualHostDirectives(), QStringLiteral("ServerAlias scripted.test"));
    EXPECT_EQ(f->txtDomainName->text(), QStringLiteral("typed"));
}

// A script changing, making or deleting another website never moves the
// user's selection, and what the user types stays where it was typed.
TEST_F(DetailFormFollowsTest, ChangesMadeElsewhereLeaveTheSelectionAndTheTyping)
{
    const QString shop = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")))->guid();
    const QString blog = addWebsite(QStringLiteral("blog"), makeFolder(QStringLiteral("Sites/blog")))->guid();
    const QString docs = addWebsite(QStringLiteral("docs"), makeFolder(QStringLiteral("Sites/docs")))->guid();
    launch();
    scripting = std::make_unique<LTFApplication>(*delegate);
    const auto f = fields();
    ASSERT_EQ(form()->selectedGUID(), shop);

    typeInto(f->txtDirectory, QStringLiteral("Require all granted"));
    scriptSets(blog, "webRoot", QString(""));
    ASWebsite made(*scripting);
    ASSERT_TRUE(made.setValue(QStringLiteral("domainName"), QStringLiteral("made")));
    ASWebsite::newWithGUID(*scripting, docs).deleteFromApp();
    settle();
    EXPECT_EQ(form()->selectedGUID(), shop);
    EXPECT_EQ(controller()->sidebarViewController()->selectedWebsite()->guid(), shop);
    EXPECT_TRUE(f->txtDirectory->hasFocus());
    EXPECT_EQ(f->txtDirectory->toPlainText(), QStringLiteral("Require all granted"));
    // The rows follow: the new website has one, the deleted one none.
    EXPECT_NE(controller()->sidebarViewController()->itemWithGUID(made.guid()), nullptr);
    EXPECT_EQ(controller()->sidebarViewController()->itemWithGUID(docs), nullptr);

    leaveField();
    EXPECT_EQ(stored(shop)->directoryDirectives(), QStringLiteral("Require all granted"));
    EXPECT_EQ(stored(blog)->directoryDirectives(), QString(""));
    EXPECT_EQ(form()->selectedGUID(), shop);
}

// A script deleting the website the form shows takes its row and the form
// at once; what the user typed and had not stored is shown, not dropped.
TEST_F(DetailFormFollowsTest, AScriptedDeleteTakesTheRowAndTheFormAndSaysWhatWasTyped)
{
    const QString shop = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")))->guid();
    const QString twin = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/twin")))->guid();
    const QString blog = addWebsite(QStringLiteral("blog"), makeFolder(QStringLiteral("Sites/blog")))->guid();
    launch();
    scripting = std::make_unique<LTFApplication>(*delegate);
    SidebarViewController* sidebar = controller()->sidebarViewController();
    clickRow(QStringLiteral("blog"));
    ASSERT_EQ(form()->selectedGUID(), blog);
    const auto f = fields();

    typeInto(f->txtDomainName, QStringLiteral("journal"));
    ASWebsite::newWithGUID(*scripting, blog).deleteFromApp();
    settle();
    EXPECT_EQ(sidebar->itemWithGUID(blog), nullptr);
    EXPECT_NE(form()->selectedGUID(), blog);
    ASSERT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(alerts->alerts()[0].messageText, QStringLiteral("\"blog\" no longer exists"));
    EXPECT_EQ(alerts->alerts()[0].copyableText, QStringLiteral("Website Name: journal"));
    EXPECT_EQ(byName(QStringLiteral("journal")), nullptr);
    // Whatever the form shows now is a website that exists, with its own values.
    if (const WebsitePtr shown = form()->website()) {
        EXPECT_EQ(f->txtDomainName->text(), shown->domainName());
    }

    // A deleted duplicate leaves no row behind that leads nowhere.
    ASWebsite::newWithGUID(*scripting, twin).deleteFromApp();
    settle();
    EXPECT_EQ(sidebar->itemWithGUID(twin), nullptr);
    for (int row = 0; row < outline()->numberOfRows(); ++row) {
        if (const OutlineItem* item = outline()->itemAtRow(row); item->value) {
            EXPECT_NE(Website::findFirstByAttribute(store().mainContext(), QStringLiteral("guid"), item->value->guid()), nullptr);
        }
    }
    clickRow(QStringLiteral("shop"));
    EXPECT_EQ(form()->selectedGUID(), shop);
    EXPECT_EQ(f->txtDomainName->text(), QStringLiteral("shop"));
    EXPECT_EQ(alerts->alerts().size(), 1) << "nothing typed, nothing to say";
}

// What was typed for a website a script deleted is shown whole in the real
// alert, and can be selected and copied with the mouse, the keyboard and
// the Copy button.
TEST_F(DetailFormFollowsTest, TypedTextOfADeletedWebsiteCanBeCopiedFromTheSheet)
{
    const QString shop = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")))->guid();
    launch();
    Alerts::setPresenter(nullptr);
    scripting = std::make_unique<LTFApplication>(*delegate);
    clickRow(QStringLiteral("shop"));
    // More than the sheet's texts could hold: twenty redirects.
    QString typed = QStringLiteral("Options -Indexes\nAllowOverride All");
    for (int page = 1; page <= 20; ++page)
        typed += QStringLiteral("\nRedirect 301 /old/page-%1.html /page-%1/").arg(page);
    typeInto(fields()->txtDirectory, QStringLiteral("Options -Indexes"));
    QTest::keyClick(fields()->txtDirectory, Qt::Key_Return);
    fields()->txtDirectory->insertPlainText(typed.mid(typed.indexOf(QLatin1Char('\n')) + 1)); // a paste
    ASSERT_EQ(fields()->txtDirectory->toPlainText(), typed);
    ASWebsite::newWithGUID(*scripting, shop).deleteFromApp();

    QMessageBox* box = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        box = window()->findChild<QMessageBox*>();
        return box && box->isVisible();
    }));
    auto* area = box->findChild<QPlainTextEdit*>(QStringLiteral("txtCopyable"));
    auto* copy = box->findChild<QPushButton*>(QStringLiteral("btnCopy"));
    ASSERT_TRUE(area && copy);
    EXPECT_TRUE(area->isVisible());
    EXPECT_TRUE(area->isReadOnly());
    EXPECT_EQ(area->toPlainText(), QStringLiteral("Directory Directives:\n") + typed) << "whole, not cut short";
    QClipboard* clipboard = QGuiApplication::clipboard();

    // The mouse drags over "Options".
    const auto at = [&](int position) {
        QTextCursor cursor(area->document());
        cursor.setPosition(position);
        return area->cursorRect(cursor).center();
    };
    const int start = int(QStringLiteral("Directory Directives:\n").size());
    clipboard->clear();
    QTest::mousePress(area->viewport(), Qt::LeftButton, {}, at(start));
    QTest::mouseMove(area->viewport(), at(start + 7));
    QTest::mouseRelease(area->viewport(), Qt::LeftButton, {}, at(start + 7));
    EXPECT_EQ(area->textCursor().selectedText(), QStringLiteral("Options"));
    QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("Options"));

    // The keyboard alone: Tab into the area, the caption line selected,
    // copied; then everything.
    clipboard->clear();
    copy->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 10 && !area->hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(area->hasFocus()) << "Tab reaches the text";
    QTest::keyClick(area, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(area, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("Directory Directives:\n"));
    QTest::keyClick(area, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), area->toPlainText());

    // With LTF_SCREENSHOT_DIR set the sheet is kept there (docs/website-gone.png).
    if (const QString folder = qEnvironmentVariable("LTF_SCREENSHOT_DIR"); !folder.isEmpty()) {
        area->moveCursor(QTextCursor::Start);
        EXPECT_TRUE(box->grab().save(folder + QStringLiteral("/website-gone.png")));
    }

    // The button copies all of it and leaves the sheet open; OK closes it.
    clipboard->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(clipboard->text(), QStringLiteral("Directory Directives:\n") + typed);
    EXPECT_TRUE(box->isVisible());
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(spinUntil([&] { return !box->isVisible(); }));
}

// Directives too long to lay out (a script set a megabyte of them) are not
// shown: the area says so, takes no edits, and the stored text stays whole.
TEST_F(DetailFormFollowsTest, HugeDirectivesAreNotLaidOutAndStayWhole)
{
    const QString guid = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")))->guid();
    launch();
    scripting = std::make_unique<LTFApplication>(*delegate);
    const auto f = fields();
    const QString huge = QStringLiteral("# ") + QString(1 << 20, QLatin1Char('x'));

    scriptSets(guid, "virtualHostDirectives", huge);
    EXPECT_TRUE(f->txtVirtualHost->toPlainText().isEmpty());
    EXPECT_TRUE(f->txtVirtualHost->isReadOnly());
    EXPECT_TRUE(f->txtVirtualHost->placeholderText().contains(QString::number(huge.size())))
        << f->txtVirtualHost->placeholderText().toStdString();
    QTest::mouseClick(f->txtVirtualHost->viewport(), Qt::LeftButton);
    QTest::keyClicks(f->txtVirtualHost, QStringLiteral("typed"));
    leaveField();
    EXPECT_EQ(stored(guid)->virtualHostDirectives(), huge);

    // Many short lines are shown as they are; one very long line is not.
    const QString lines = QStringLiteral("Header set X-Test 1\n").repeated(2000);
    scriptSets(guid, "virtualHostDirectives", lines);
    EXPECT_EQ(f->txtVirtualHost->toPlainText(), lines);
    EXPECT_FALSE(f->txtVirtualHost->isReadOnly());
    scriptSets(guid, "directoryDirectives", QString(10000, QLatin1Char('y')));
    EXPECT_TRUE(f->txtDirectory->toPlainText().isEmpty());
    EXPECT_TRUE(f->txtDirectory->isReadOnly());
}

// A name and folder typed into the form give the addresses at once, and a
// rename typed there moves them.
TEST_F(DetailFormFollowsTest, TypedNameAndFolderShowTheirAddressesAtOnce)
{
    const QString guid = addWebsite(QStringLiteral("shop"), QString(""))->guid();
    launch();
    const auto f = fields();
    ASSERT_EQ(form()->selectedGUID(), guid);
    EXPECT_TRUE(f->txtLocalURL->text().isEmpty());

    typeInto(f->txtLocalPath, makeFolder(QStringLiteral("Sites/shop")));
    leaveField();
    EXPECT_EQ(f->txtLocalURL->text(), stored(guid)->localURL());
    EXPECT_TRUE(f->txtLocalURL->text().contains(QStringLiteral("shop."))) << f->txtLocalURL->text().toStdString();
    EXPECT_EQ(f->txtXIPURL->text(), stored(guid)->xipURL());

    typeInto(f->txtDomainName, QStringLiteral("Market"));
    leaveField();
    EXPECT_TRUE(f->txtLocalURL->text().contains(QStringLiteral("market."))) << f->txtLocalURL->text().toStdString();
    EXPECT_EQ(f->txtXIPURL->text(), stored(guid)->xipURL());
}

// The addresses follow the other websites too: when a script renames the
// website that had a name first, the one shown, which shares it, is served
// and its addresses appear at once.
TEST_F(DetailFormFollowsTest, AddressesAppearWhenAnotherWebsiteFreesTheName)
{
    const QString first = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")))->guid();
    const QString second = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/twin")))->guid();
    launch();
    scripting = std::make_unique<LTFApplication>(*delegate);
    const auto f = fields();
    form()->setSelectedGUID(second);
    settle();
    EXPECT_TRUE(f->txtLocalURL->text().isEmpty());
    EXPECT_TRUE(f->txtXIPURL->text().isEmpty());

    scriptSets(first, "domainName", QStringLiteral("store"));
    EXPECT_EQ(f->txtLocalURL->text(), stored(second)->localURL());
    EXPECT_TRUE(f->txtLocalURL->text().contains(QStringLiteral("shop."))) << f->txtLocalURL->text().toStdString();
    EXPECT_EQ(f->txtXIPURL->text(), stored(second)->xipURL());

    // And disappear when another website takes the name back first.
    scriptSets(second, "domainName", QStringLiteral("store"));
    EXPECT_TRUE(f->txtLocalURL->text().isEmpty());
}
