// The website detail form in the launched program: what an edit stores,
// when it counts as a change and when it needs the machine reloaded; the
// folder choosers and their path checks; the addresses and share button.

#include "main_window_fixture.h"

#include "platform/fixed_font.h"
#include "shell/keys.h"
#include "shell/window/clickable_text_label.h"

#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ltf;
using namespace ltf::test;

namespace {

class DetailFormTest : public MainWindowTest {
protected:
    // The sidebar takes the focus, which ends the editing of a field.
    void leaveField()
    {
        outline()->setFocus(Qt::MouseFocusReason);
        settle();
    }
    ClickableTextLabel* label(const char* name) const { return form()->findChild<ClickableTextLabel*>(QString::fromLatin1(name)); }
};

} // namespace

TEST_F(DetailFormTest, EditsCountAsChangesAndNeedAReloadOnlyWhenTheyMoveTheSyncedFolder)
{
    const QString shopFolder = makeFolder(QStringLiteral("Sites/shop"));
    const QString otherFolder = makeFolder(QStringLiteral("Sites/other"));
    addWebsite(QStringLiteral("shop"), shopFolder);
    launch();
    const QString guid = form()->selectedGUID();
    const auto f = fields();
    ASSERT_EQ(f->txtDomainName->text(), QStringLiteral("shop"));
    // Directives line up in the program's fixed-pitch font.
    EXPECT_EQ(f->txtVirtualHost->font(), fixedFont(kDirectivesFontSize));
    EXPECT_EQ(f->txtDirectory->font(), fixedFont(kDirectivesFontSize));

    struct Row {
        const char* what;
        QWidget* field;
        QString text; // null: leave it as it is
        bool dirty;
        bool fullRestart;
    };
    const Row rows[] = {
        {"name left unchanged", f->txtDomainName, QString(), false, false},
        {"web root", f->txtWebRoot, shopFolder + QStringLiteral("/public"), true, false},
        {"name with the name rules", f->txtDomainName, QStringLiteral("My Shop"), true, true},
        {"the same name typed again", f->txtDomainName, QStringLiteral("My Shop"), false, false},
        {"local path", f->txtLocalPath, otherFolder, true, true},
        {"virtual-host directives", f->txtVirtualHost, QStringLiteral("ServerAlias shop.test"), true, false},
        {"directory directives", f->txtDirectory, QStringLiteral("Options -Indexes"), true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        clean();
        if (row.text.isNull()) {
            QTest::mouseClick(row.field, Qt::LeftButton);
            row.field->setFocus(Qt::MouseFocusReason);
        } else {
            typeInto(row.field, row.text);
        }
        leaveField();
        EXPECT_EQ(dirty(), row.dirty ? QStringList{guid} : QStringList{});
        EXPECT_EQ(fullRestartPending(), row.fullRestart);
    }
    const WebsitePtr stored = form()->website();
    EXPECT_EQ(stored->domainName(), QStringLiteral("myshop"));
    EXPECT_EQ(f->txtDomainName->text(), QStringLiteral("myshop")); // the stored name is shown
    EXPECT_EQ(stored->localPath(), otherFolder);
    EXPECT_EQ(stored->webRoot(), shopFolder + QStringLiteral("/public"));
    EXPECT_EQ(stored->virtualHostDirectives(), QStringLiteral("ServerAlias shop.test"));
    EXPECT_EQ(stored->directoryDirectives(), QStringLiteral("Options -Indexes"));

    // Disabling changes the website; enabling it again also mounts its folder.
    clean();
    QTest::mouseClick(f->chkEnabled, Qt::LeftButton);
    settle();
    EXPECT_FALSE(form()->website()->enabledValue());
    EXPECT_EQ(dirty(), QStringList{guid});
    EXPECT_FALSE(fullRestartPending());
    clean();
    QTest::mouseClick(f->chkEnabled, Qt::LeftButton);
    settle();
    EXPECT_TRUE(form()->website()->enabledValue());
    EXPECT_EQ(dirty(), QStringList{guid});
    EXPECT_TRUE(fullRestartPending());
}

// Leaving a field the user did not type into writes nothing; an emptied
// field differs from a value that was never stored.
TEST_F(DetailFormTest, OnlyTypingWritesAndAnAbsentValueDiffersFromTheEmptyField)
{
    const WebsitePtr shop = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    edit(shop, [](Website& website) { website.setValue(QStringLiteral("webRoot"), QVariant()); });
    launch();
    clean();
    const auto f = fields();
    QTest::mouseClick(f->txtWebRoot, Qt::LeftButton);
    f->txtWebRoot->setFocus(Qt::MouseFocusReason);
    leaveField();
    EXPECT_TRUE(dirty().isEmpty());
    EXPECT_TRUE(form()->website()->webRoot().isNull());

    typeInto(f->txtWebRoot, QStringLiteral("x"));
    QTest::keyClick(f->txtWebRoot, Qt::Key_Backspace);
    leaveField();
    EXPECT_EQ(dirty(), QStringList{shop->guid()});
    EXPECT_EQ(form()->website()->webRoot(), QString(""));
}

TEST_F(DetailFormTest, FolderChoosersCheckThePathsByWholeComponents)
{
    const QString abc = makeFolder(QStringLiteral("Sites/abc"));
    const QString abc2 = makeFolder(QStringLiteral("Sites/abc2"));
    const QString publicFolder = makeFolder(QStringLiteral("Sites/abc/public"));
    const QString other = makeFolder(QStringLiteral("Sites/other"));
    addWebsite(QStringLiteral("shop"), abc);
    launch();
    const QString guid = form()->selectedGUID();
    const auto f = fields();
    auto choose = [&](QPushButton* button, const QString& answer) {
        clean();
        chooser->answer(answer);
        QTest::mouseClick(button, Qt::LeftButton);
        settle();
    };

    // A web root beside the local path whose name only begins like it.
    choose(f->btnChooseWebRoot, abc2);
    ASSERT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(alerts->alerts()[0].messageText, QStringLiteral("Invalid Web Root"));
    EXPECT_TRUE(alerts->alerts()[0].sheet);
    EXPECT_EQ(form()->website()->webRoot(), QString(""));
    EXPECT_TRUE(dirty().isEmpty());

    // Inside it: stored and changed, no reload needed.
    choose(f->btnChooseWebRoot, publicFolder);
    EXPECT_EQ(chooser->requests().last().startFolder, abc); // the local path, the web root being empty
    EXPECT_EQ(form()->website()->webRoot(), publicFolder);
    EXPECT_EQ(f->txtWebRoot->text(), publicFolder);
    EXPECT_EQ(dirty(), QStringList{guid});
    EXPECT_FALSE(fullRestartPending());

    // A local path that does not hold the web root: "Choose Another Local
    // Path" stores nothing, "Clear Web Root" stores it without the web root.
    alerts->answer(0);
    choose(f->btnChoosePath, other);
    ASSERT_EQ(alerts->alerts().size(), 2);
    EXPECT_EQ(alerts->alerts()[1].messageText, QStringLiteral("Invalid Local Path"));
    EXPECT_EQ(alerts->alerts()[1].buttons, (QStringList{QStringLiteral("Choose Another Local Path"), QStringLiteral("Clear Web Root")}));
    EXPECT_FALSE(alerts->alerts()[1].sheet);
    EXPECT_EQ(form()->website()->localPath(), abc);
    EXPECT_TRUE(dirty().isEmpty());

    alerts->answer(1);
    choose(f->btnChoosePath, other);
    EXPECT_EQ(form()->website()->localPath(), other);
    EXPECT_EQ(form()->website()->webRoot(), QString(""));
    EXPECT_EQ(f->txtLocalPath->text(), other);
    EXPECT_EQ(dirty(), QStringList{guid});
    EXPECT_TRUE(fullRestartPending()); // the synced folder moved

    // A cancelled chooser changes nothing.
    clean();
    chooser->cancel();
    QTest::mouseClick(f->btnChoosePath, Qt::LeftButton);
    settle();
    EXPECT_EQ(form()->website()->localPath(), other);
    EXPECT_TRUE(dirty().isEmpty());
}

TEST_F(DetailFormTest, WithNothingSelectedTheFormIsEmptyAndDisabled)
{
    launch();
    EXPECT_TRUE(controller()->noWebsitesViewController()->isVisible());
    const auto f = fields();
    for (QLineEdit* field : {f->txtDomainName, f->txtLocalPath, f->txtWebRoot, f->txtLocalURL, f->txtPublicURL}) {
        EXPECT_TRUE(field->text().isEmpty());
        EXPECT_FALSE(field->isEnabled());
    }
    EXPECT_TRUE(f->txtVirtualHost->isReadOnly());
    EXPECT_FALSE(f->chkEnabled->isEnabled());
    EXPECT_FALSE(f->btnChoosePath->isEnabled());
    for (const char* name : {"lblLocalURL", "lblLANURL", "lblPublicURL"})
        EXPECT_FALSE(label(name)->clickable()) << name;
}

TEST_F(DetailFormTest, HTTPSButtonAsksForTheHelperFirstAndShareButtonFollowsTheTunnel)
{
    const WebsitePtr shop = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    launch();
    // A tunnel opened in this run (one stored before it is cleared at launch:
    // no agent runs here).
    edit(shop, [](Website& website) { website.setNgrokURL(QStringLiteral("https://shop.example.test")); });
    settle();
    const auto f = fields();

    // Without the port-forwarding helper: asked first.
    alerts->answer(1);
    QTest::mouseClick(f->btnHTTPS, Qt::LeftButton);
    settle();
    ASSERT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(alerts->alerts()[0].messageText, QStringLiteral("Enable HTTPS connections on this computer?"));
    EXPECT_FALSE(alerts->alerts()[0].informativeText.contains(QRegularExpression(QStringLiteral("\\bMac\\b"))));
    // The command it names is an item of the menu it names.
    const QRegularExpressionMatch named = QRegularExpression(QStringLiteral("using the \"(.+)\" command under the \"(.+)\" menu"))
                                              .match(alerts->alerts()[0].informativeText);
    ASSERT_TRUE(named.hasMatch());
    bool found = false;
    for (QAction* menu : window()->menuBar()->actions())
        if (menu->menu() && menu->text().remove(QLatin1Char('&')) == named.captured(2))
            for (QAction* item : menu->menu()->actions())
                found = found || item->text() == named.captured(1);
    EXPECT_TRUE(found) << named.captured(0).toStdString();
    EXPECT_TRUE(workspace->requests().isEmpty());
    // With it: the HTTPS address opens at once.
    const QString program = writeFile(QStringLiteral("bin/load-ports"), "#!/bin/sh\n");
    writeFile(QStringLiteral("system/ports.service"), ("[Service]\nExecStart=" + program + "\n").toUtf8());
    QTest::mouseClick(f->btnHTTPS, Qt::LeftButton);
    settle();
    EXPECT_EQ(alerts->alerts().size(), 1);
    ASSERT_EQ(workspace->requests().size(), 1);
    EXPECT_EQ(workspace->requests()[0].target, form()->website()->httpsURL());
    EXPECT_EQ(events("httpsClicked"), 2);

    // Shared: "Disconnect...", and the public address opens over http.
    EXPECT_EQ(f->btnDisconnectPublicURL->text(), QStringLiteral("Disconnect..."));
    ASSERT_TRUE(label("lblPublicURL")->clickable());
    QTest::mouseClick(label("lblPublicURL"), Qt::LeftButton);
    ASSERT_EQ(workspace->requests().size(), 2);
    EXPECT_EQ(workspace->requests()[1].target, QStringLiteral("http://shop.example.test"));
    // The tunnel closed and the record saved: "Share", and nothing to click.
    edit(shop, [](Website& website) { website.setNgrokURL(QString()); });
    settle();
    EXPECT_EQ(f->btnDisconnectPublicURL->text(), QStringLiteral("Share"));
    EXPECT_TRUE(f->txtPublicURL->text().isEmpty());
    EXPECT_FALSE(label("lblPublicURL")->clickable());
}

// The live-refresh sheet tells how to use live refresh while its server
// runs, and why there is none when it could not start.
class LiveRefreshSheetTest : public DetailFormTest, public testing::WithParamInterface<bool> {};

// A loopback port that another program listens on.
struct TakenPort {
    TakenPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 1) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~TakenPort() { ::close(fd); }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    quint16 port = 0;
};

TEST_P(LiveRefreshSheetTest, SaysHowToUseItOrWhyItIsUnavailable)
{
    const bool available = GetParam();
    TakenPort taken;
    ASSERT_NE(taken.port, 0);
    if (!available) {
        Environment::shared().webSocketBindAddress = QStringLiteral("127.0.0.1");
        Environment::shared().webSocketPort = taken.port;
    }
    addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    launch();
    clickRow(QStringLiteral("shop"));
    QTest::mouseClick(form()->findChild<QPushButton*>(QStringLiteral("btnAutoRefresh")), Qt::LeftButton);
    QDialog* sheet = form()->sheetAutoRefresh();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(spinUntil([&] { return sheet->isVisible(); }));
    auto* explanation = sheet->findChild<QLabel*>(QStringLiteral("lblExplanation"));
    auto* unavailable = sheet->findChild<QLabel*>(QStringLiteral("lblUnavailable"));
    EXPECT_EQ(explanation->isVisible(), available);
    EXPECT_EQ(unavailable->isVisible(), !available);
    if (!available) {
        EXPECT_TRUE(unavailable->text().startsWith(
            QStringLiteral("Live refresh is unavailable: Lanternfold could not open port %1").arg(taken.port)))
            << unavailable->text().toStdString();
    }
    // With LTF_SCREENSHOT_DIR set the sheet is saved there (docs/live-refresh*.png).
    if (const QString folder = qEnvironmentVariable("LTF_SCREENSHOT_DIR"); !folder.isEmpty())
        sheet->grab().save(folder + (available ? QStringLiteral("/live-refresh.png") : QStringLiteral("/live-refresh-unavailable.png")));
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("btnClose")), Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return !sheet->isVisible(); }));
}

INSTANTIATE_TEST_SUITE_P(LiveRefresh, LiveRefreshSheetTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Running" : "PortTaken"; });
