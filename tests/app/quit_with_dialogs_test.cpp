// The real lanternfold program, on an X display of the test's own, quits on
// SIGTERM whatever dialog is open: an application-modal alert, a sheet on
// the main window, a file chooser or the preferences.  The dialog closes as
// cancelled, the program ends in time with status 0, and the last edit a
// script made while the dialog was open is in the store.
#include "program_fixture.h"

#include "store/application_extras.h"
#include "store/website.h"
#include "store/website_store.h"
#include "support/fake_vagrant_fixture.h"
#include "support/spin.h"
#include "support/x_display.h"

#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>

#include <sqlite3.h>

#include <csignal>
#include <functional>

using namespace ltf;
using namespace ltf::test;

namespace {

class QuitWithDialogsTest : public ProgramTest {
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        if (IsSkipped())
            return;
        QString reason;
        if (!x.start(&reason))
            GTEST_SKIP() << reason.toStdString();

        // Vagrant, VirtualBox and the program's machine, powered off.
        bin = makeFolder(QStringLiteral("bin"));
        writeProgram(QStringLiteral("vagrant"),
                     readFile(qEnvironmentVariable("LTF_SOURCE_DIR") + QStringLiteral("/tests/support/fake_vagrant")));
        writeProgram(QStringLiteral("vboxwebsrv"), "#!/bin/sh\nexit 0\n");
        FakeVagrant::writeMachineIndex(QStringLiteral("1a2b3c"), ApplicationExtras::vagrantProjectDirectory(),
                                       QStringLiteral("poweroff"));
        setEnvironment({QStringLiteral("QT_QPA_PLATFORM=xcb"), QStringLiteral("DISPLAY=") + x.display(),
                        QStringLiteral("LTF_VAGRANT_PATHS=") + bin,
                        QStringLiteral("LTF_MODULES_FILE=") + writeFile(QStringLiteral("modules"), "vboxdrv 696320 2 - Live 0x0 (OE)\n")});
        // One website, stored as the user left it.
        RecordStore* store = WebsiteStore::open();
        ASSERT_NE(store, nullptr);
        const QString folder = makeFolder(QStringLiteral("Sites/shop"));
        store->saveWithBlockAndWait([&](RecordContext& context) {
            const WebsitePtr website = Website::create(context);
            website->setDomainName(QStringLiteral("shop"));
            website->setLocalPath(folder);
            guid = website->guid();
        });
        WebsiteStore::close();
        resetProcessState();
    }

    void writeProgram(const QString& name, const QByteArray& text)
    {
        const QString path = writeFile(QStringLiteral("bin/") + name, text);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Starts the program and waits for its main window to have the keyboard.
    void launch()
    {
        output.clear();
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {});
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_TRUE(waitForOutput("Showing the main window")) << output.toStdString();
        // Keys typed before the window has the focus would go nowhere.
        ASSERT_TRUE(spinUntil([&] {
            const QStringList shown = x.windows(QStringLiteral("^Lanternfold$"));
            return shown.size() == 1 && x.xdotool({QStringLiteral("getwindowfocus")}) == shown.first();
        })) << x.xdotool({QStringLiteral("getwindowfocus")}).toStdString();
        ASSERT_TRUE(spinUntil([&] { return isScriptable(); })) << output.toStdString();
        shownBefore = x.windows().size();
    }
    bool waitForOutput(const QByteArray& text)
    {
        return spinUntil([&] {
            output += process.readAll();
            return output.contains(text);
        });
    }
    // A window more than the main window's own is shown.
    bool dialogIsShown() const
    {
        return spinUntil([&] { return x.windows().size() > shownBefore; });
    }

    // A script renames the website.
    void rename(const QString& name)
    {
        ASSERT_TRUE(call(QStringLiteral("/websites/") + escaped(), QStringLiteral("org.freedesktop.DBus.Properties"),
                         QStringLiteral("Set"),
                         {QStringLiteral("com.fernhollow.Lanternfold.Website"), QStringLiteral("domainName"),
                          QVariant::fromValue(QDBusVariant(name))}))
            << lastError.toStdString();
    }
    QString escaped() const { return QString(guid).replace(QLatin1Char('-'), QStringLiteral("_2d")); }

    // The name stored for the website, read as another program would.
    QString storedName() const
    {
        const QString path = ApplicationExtras::storeDirectory() + QStringLiteral("/Lanternfold7Data");
        sqlite3* db = nullptr;
        QString name;
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, "SELECT domainName FROM Website WHERE guid = ?", -1, &statement, nullptr);
            const QByteArray key = guid.toUtf8();
            sqlite3_bind_text(statement, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW)
                name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return name;
    }

    XDisplay x;
    QString bin;
    QString guid;
    QByteArray output;
    qsizetype shownBefore = 0;
};

} // namespace

TEST_F(QuitWithDialogsTest, SigtermClosesEveryKindOfDialogAndKeepsTheLastEdit)
{
    struct Case {
        const char* dialog;
        std::function<void()> open;
    };
    const Case cases[] = {
        // "Install Now?" for a VirtualBox that went missing: an
        // application-modal alert with its own event loop.
        {"alert", [&] {
             QFile::remove(bin + QStringLiteral("/vboxwebsrv"));
             call(QStringLiteral("/"), QStringLiteral("com.fernhollow.Lanternfold.Application"), QStringLiteral("powerOn"));
         }},
        // Save Changes with the machine off: "Power it on now?" on the window.
        {"sheet", [&] { x.key(QStringLiteral("ctrl+s")); }},
        // The detail form's folder chooser, reached from the sidebar with
        // the keyboard: the name, Enabled, the folder, then its button.
        {"file chooser", [&] {
             for (int i = 0; i < 4; ++i)
                 x.key(QStringLiteral("Tab"));
             x.key(QStringLiteral("space"));
             EXPECT_TRUE(spinUntil([&] { return !x.windows(QStringLiteral("^Find Directory$")).isEmpty(); }));
         }},
        // The preferences, opened as a link does.
        {"preferences", [&] {
             QProcess link;
             link.setProcessEnvironment(environment);
             link.start(program, {QStringLiteral("lanternfold://makeDefault")});
             EXPECT_TRUE(link.waitForFinished(ltf::test::hangGuard()));
         }},
    };
    int round = 0;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.dialog);
        writeProgram(QStringLiteral("vboxwebsrv"), "#!/bin/sh\nexit 0\n");
        launch();
        if (HasFatalFailure())
            return;
        each.open();
        ASSERT_TRUE(dialogIsShown()) << x.windows().join(QLatin1Char(' ')).toStdString() << output.toStdString();
        const QString name = QStringLiteral("edited%1").arg(++round);
        rename(name);

        QElapsedTimer timer;
        timer.start();
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        const bool ended = process.waitForFinished(20000);
        output += process.readAll();
        ASSERT_TRUE(ended) << "still running after SIGTERM: " << output.toStdString();
        EXPECT_LT(timer.elapsed(), 10000) << "within the quit's time bound";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
        EXPECT_EQ(storedName(), name);
    }
}
