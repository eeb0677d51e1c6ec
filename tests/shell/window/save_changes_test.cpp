// Save Changes end to end: an edit typed into the detail form becomes a
// virtual host, a synced folder and a hosts line, then a machine reload or
// an Apache restart.

#include "main_window_fixture.h"

#include "shell/window/status_pill.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>

#include <chrono>
#include <thread>

using namespace ltf;
using namespace ltf::test;

namespace {

class SaveChangesTest : public MainWindowTest {
protected:
    // The restarts seen by the machine since launch.
    int newRestarts() const { return restarts() - startRestarts; }
    // Apache's tests of new files where they wait.
    int batchTests() const
    {
        int count = 0;
        for (const QString& call : sshd->machineCalls())
            count += call.startsWith(QStringLiteral("apache2ctl -t -d ")) ? 1 : 0;
        return count;
    }
    bool restartedTimes(int count) const
    {
        return spinUntil([&] { return newRestarts() == count; });
    }
};

} // namespace

TEST_F(SaveChangesTest, NewWebsiteTypedAndSavedIsServedAfterAReloadThenDirectivesAloneRestart)
{
    launch();
    const QString folder = makeFolder(QStringLiteral("Sites/mysite"));
    clickToolbar(controller()->toolbarNew());
    settle();
    const WebsitePtr created = Website::findFirstByAttribute(store().mainContext(), QStringLiteral("isGroup"), false);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(controller()->selectedGUID(), created->guid());
    EXPECT_EQ(fields()->txtDomainName->text(), created->domainName());
    EXPECT_TRUE(fullRestartPending());
    EXPECT_FALSE(ChangeTracker::sharedInstance().isDirty()); // a new record is not an unsaved change

    typeInto(fields()->txtDomainName, QStringLiteral("My Site"));
    typeInto(fields()->txtLocalPath, folder);
    ASSERT_TRUE(fields()->txtLocalPath->hasFocus());
    clickToolbar(controller()->toolbarSave());

    // The pill shows the save at once.
    EXPECT_TRUE(spinUntil([&] {
        return controller()->statusPill()->statusPill()->textField()->text() == QStringLiteral("Saving Changes...");
    }));
    // The full restart: the machine reloads, then Apache restarts.
    ASSERT_TRUE(spinUntil([&] { return fake->calls().contains(call(QStringLiteral("reload 1a2b3c"))); }));
    ASSERT_TRUE(restartedTimes(1));
    EXPECT_TRUE(spinUntil([] { return !fullRestartPending(); }));
    EXPECT_TRUE(spinUntil([] { return ChangeTracker::sharedInstance().dirtyGUIDs().isEmpty(); }));
    EXPECT_FALSE(ChangeTracker::sharedInstance().isDirty());

    EXPECT_EQ(byName(QStringLiteral("mysite"))->localPath(), folder);
    EXPECT_EQ(fields()->txtDomainName->text(), QStringLiteral("mysite")); // the stored name is shown
    EXPECT_TRUE(QFileInfo::exists(sitesFile(QStringLiteral("mysite"))));
    EXPECT_TRUE(vagrantfile().contains(("config.vm.synced_folder '" + folder + "', '/var/www/mysite.lanternfold.localhost'").toUtf8()));
    EXPECT_EQ(hostsFile(), QByteArray(kSystemHosts) + "\n# LTF START\n127.0.0.1 mysite.lanternfold.localhost\n# LTF END\n");

    // The directives alone: a restart, no reload.
    const int reloads = int(fake->calls().count(call(QStringLiteral("reload 1a2b3c"))));
    typeInto(fields()->txtVirtualHost, QStringLiteral("ServerAlias api.mysite.test"));
    clickToolbar(controller()->toolbarSave());
    ASSERT_TRUE(restartedTimes(2));
    EXPECT_EQ(fake->calls().count(call(QStringLiteral("reload 1a2b3c"))), reloads);
    EXPECT_TRUE(readFile(sitesFile(QStringLiteral("mysite"))).contains("ServerAlias api.mysite.test"));
    EXPECT_TRUE(hostsFile().contains("127.0.0.1 mysite.lanternfold.localhost\n127.0.0.1 api.mysite.test\n"));
    EXPECT_TRUE(spinUntil([] { return ChangeTracker::sharedInstance().dirtyGUIDs().isEmpty(); }));
    EXPECT_TRUE(alerts->alerts().isEmpty());
}

// A name another website holds, typed into the form and withdrawn before
// Save: the other website keeps its state, and the Save, which changes none
// of the machine's files, neither reloads the machine nor restarts Apache.
TEST_F(SaveChangesTest, ANameTypedAndWithdrawnChangesNothingForTheMachine)
{
    const WebsitePtr hello = addWebsite(QStringLiteral("hello"), makeFolder(QStringLiteral("Sites/hello")));
    const WebsitePtr probe = addWebsite(QStringLiteral("probe3"), makeFolder(QStringLiteral("Sites/probe3")));
    launch();
    Environment::shared().applyDelayMs = 0;
    clickToolbar(controller()->toolbarSave());
    ASSERT_TRUE(restartedTimes(1));
    ASSERT_TRUE(spinUntil([] { return !Configurator::sharedInstance().isBusy(); }));
    const qsizetype reloads = fake->calls().count(call(QStringLiteral("reload 1a2b3c")));
    const int tests = batchTests();

    clickRow(QStringLiteral("probe3"));
    for (const char* name : {"hello", "probe3"}) {
        typeInto(fields()->txtDomainName, QString::fromLatin1(name));
        QTest::keyClick(fields()->txtDomainName, Qt::Key_Tab);
        settle();
        EXPECT_FALSE(ChangeTracker::sharedInstance().containsGUID(hello->guid())) << name;
    }
    EXPECT_EQ(dirty(), QStringList{probe->guid()});
    clickToolbar(controller()->toolbarSave());
    ASSERT_TRUE(spinUntil([] { return dirty().isEmpty(); }));
    spinFor(300);
    EXPECT_EQ(fake->calls().count(call(QStringLiteral("reload 1a2b3c"))), reloads);
    EXPECT_EQ(batchTests(), tests);
    EXPECT_EQ(newRestarts(), 1);
    EXPECT_TRUE(alerts->alerts().isEmpty());
}

TEST_F(SaveChangesTest, ApplyWaitsForTheFormsSaveHeldInTheStoreQueue)
{
    addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    launch();
    Environment::shared().applyDelayMs = 0;
    ASSERT_EQ(fields()->txtDomainName->text(), QStringLiteral("shop"));
    typeInto(fields()->txtDomainName, QStringLiteral("store"));
    // The store queue is busy well past the apply delay.
    store().queue().async([] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
    clickToolbar(controller()->toolbarSave());
    ASSERT_TRUE(spinUntil([] { return QFileInfo::exists(sitesFile(QStringLiteral("store"))); }));
    EXPECT_FALSE(QFileInfo::exists(sitesFile(QStringLiteral("shop"))));
    EXPECT_TRUE(hostsFile().contains("127.0.0.1 store.lanternfold.localhost\n"));
    ASSERT_TRUE(spinUntil([] { return ChangeTracker::sharedInstance().dirtyGUIDs().isEmpty(); }));
}

TEST_F(SaveChangesTest, AnEditFollowedAtOnceByAnotherSelectionLandsInTheFirstRecord)
{
    const WebsitePtr alpha = addWebsite(QStringLiteral("alpha"), makeFolder(QStringLiteral("Sites/alpha")));
    const WebsitePtr beta = addWebsite(QStringLiteral("beta"), makeFolder(QStringLiteral("Sites/beta")));
    launch();
    clickRow(QStringLiteral("alpha"));
    ASSERT_EQ(fields()->txtDomainName->text(), QStringLiteral("alpha"));
    typeInto(fields()->txtWebRoot, home() + QStringLiteral("/Sites/alpha/public"));
    clickRow(QStringLiteral("beta"));
    EXPECT_EQ(fields()->txtDomainName->text(), QStringLiteral("beta"));
    EXPECT_EQ(fields()->txtWebRoot->text(), QString(""));
    settle();

    EXPECT_EQ(byName(QStringLiteral("alpha"))->webRoot(), home() + QStringLiteral("/Sites/alpha/public"));
    EXPECT_EQ(byName(QStringLiteral("beta"))->webRoot(), QString(""));
    EXPECT_EQ(ChangeTracker::sharedInstance().dirtyGUIDs().keys(), QStringList{alpha->guid()});
    // Marking alpha changed leaves the user on beta.
    EXPECT_EQ(form()->selectedGUID(), beta->guid());
    EXPECT_EQ(fields()->txtDomainName->text(), QStringLiteral("beta"));
    EXPECT_EQ(fields()->txtWebRoot->text(), QString(""));
}

TEST_F(SaveChangesTest, CancelledHostsInstallKeepsEverythingUnappliedAndSaysSo)
{
    addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    launch();
    Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), true);
    Environment::shared().adminRunner = QStringLiteral("record-cancel:") + adminRecord;
    Configurator::sharedInstance().setNeedsToDoAFullRestart(true);
    typeInto(fields()->txtWebRoot, home() + QStringLiteral("/Sites/shop"));
    clickToolbar(controller()->toolbarSave());

    ASSERT_TRUE(spinUntil([&] { return !alerts->alerts().isEmpty(); }));
    const AlertRecord shown = alerts->alerts().last();
    EXPECT_EQ(shown.messageText, QStringLiteral("Changes Not Applied"));
    EXPECT_EQ(shown.informativeText, QStringLiteral("Your changes were not applied to the web server. Use Save Changes to try again."));
    EXPECT_TRUE(shown.sheet);
    spinFor(300);
    EXPECT_EQ(newRestarts(), 0);
    EXPECT_FALSE(fake->calls().contains(call(QStringLiteral("reload 1a2b3c"))));
    EXPECT_EQ(ChangeTracker::sharedInstance().dirtyGUIDs().keys(), QStringList{byName(QStringLiteral("shop"))->guid()});
    EXPECT_TRUE(fullRestartPending());
    EXPECT_EQ(hostsFile(), QByteArray(kSystemHosts));
}

TEST_F(SaveChangesTest, WithTheMachineOffSaveChangesOffersToPowerOnAndAppliesNothing)
{
    addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    launch(QStringLiteral("poweroff"));
    typeInto(fields()->txtWebRoot, home() + QStringLiteral("/Sites/shop"));
    alerts->answer(0); // Power On
    clickToolbar(controller()->toolbarSave());
    settle();

    ASSERT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(alerts->alerts()[0].messageText, QStringLiteral("Virtual machine is not running. Power it on now?"));
    EXPECT_EQ(alerts->alerts()[0].buttons, (QStringList{QStringLiteral("Power On"), QStringLiteral("Remain Off")}));
    EXPECT_TRUE(spinUntil([&] { return fake->calls().contains(call(QStringLiteral("up --provider virtualbox 1a2b3c"))); }));
    EXPECT_TRUE(spinUntil([] { return !VagrantHelper::sharedInstance().commandInProgress(); }));
    spinFor(300);
    // The edit is stored but not applied.
    EXPECT_EQ(byName(QStringLiteral("shop"))->webRoot(), home() + QStringLiteral("/Sites/shop"));
    EXPECT_FALSE(QFileInfo::exists(sitesFile(QStringLiteral("shop"))));
    EXPECT_EQ(ChangeTracker::sharedInstance().dirtyGUIDs().keys(), QStringList{byName(QStringLiteral("shop"))->guid()});
}

TEST_F(SaveChangesTest, ARefusedReloadAppliesNothingEither)
{
    addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    launch();
    typeInto(fields()->txtDomainName, QStringLiteral("store")); // a new name needs the reload
    fake->setVirtualBoxInstalled(false);
    clickToolbar(controller()->toolbarSave());

    ASSERT_TRUE(spinUntil([&] {
        return !alerts->alerts().isEmpty() && alerts->alerts().last().messageText == QStringLiteral("Changes Not Applied");
    }));
    EXPECT_EQ(alerts->alerts().first().messageText, QStringLiteral("VirtualBox is Not Installed"));
    spinFor(300);
    EXPECT_EQ(newRestarts(), 0);
    EXPECT_EQ(dirty(), QStringList{byName(QStringLiteral("store"))->guid()});
    EXPECT_TRUE(fullRestartPending());
}

// The machine's Apache refuses a directive typed into the form: nothing is
// restarted, nothing of it is put in place, the website keeps its unapplied
// change and the user reads Apache's words; once mended, the same Save
// Changes applies it.
TEST_F(SaveChangesTest, ApacheRefusingTheConfigurationRestartsNothingAndKeepsTheChanges)
{
    addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    launch();
    clean();
    sshd->refuseDirective(QStringLiteral("Header set X-Test"));
    typeInto(fields()->txtVirtualHost, QStringLiteral("Header set X-Test"));
    clickToolbar(controller()->toolbarSave());

    ASSERT_TRUE(spinUntil([&] { return !alerts->alerts().isEmpty(); }));
    const AlertRecord told = alerts->alerts().last();
    EXPECT_EQ(told.messageText, QStringLiteral("Apache Refused the Changes"));
    EXPECT_TRUE(told.informativeText.startsWith(QStringLiteral("The virtual host of the website \"shop\" has an error")));
    EXPECT_TRUE(told.informativeText.contains(QStringLiteral("Apache says:\nAH00526: Syntax error on line ")));
    EXPECT_TRUE(told.sheet);
    EXPECT_EQ(told.window, window());
    spinFor(300);
    EXPECT_EQ(batchTests(), 1);
    EXPECT_EQ(newRestarts(), 0);
    EXPECT_EQ(dirty(), QStringList{byName(QStringLiteral("shop"))->guid()});
    EXPECT_EQ(byName(QStringLiteral("shop"))->validityReason(), QStringLiteral("Website has pending changes"));
    EXPECT_FALSE(readFile(sitesFile(QStringLiteral("shop"))).contains("X-Test"));

    typeInto(fields()->txtVirtualHost, QStringLiteral("Header set X-Test 1"));
    clickToolbar(controller()->toolbarSave());
    ASSERT_TRUE(restartedTimes(1));
    EXPECT_TRUE(spinUntil([] { return dirty().isEmpty(); }));
    EXPECT_EQ(alerts->alerts().size(), 1);
    EXPECT_TRUE(readFile(sitesFile(QStringLiteral("shop"))).contains("Header set X-Test 1"));
}

// A new website (a full restart) whose directive Apache refuses, saved with
// Ctrl+S: Apache's test comes before the machine reload, so the machine is
// not reloaded and its Apache never reads the refused file.
TEST_F(SaveChangesTest, ARefusedNewWebsiteNeverReachesAReload)
{
    launch();
    const QString folder = makeFolder(QStringLiteral("Sites/news"));
    clickToolbar(controller()->toolbarNew());
    settle();
    typeInto(fields()->txtDomainName, QStringLiteral("news"));
    typeInto(fields()->txtLocalPath, folder);
    sshd->refuseDirective(QStringLiteral("Header set X-News"));
    typeInto(fields()->txtVirtualHost, QStringLiteral("Header set X-News"));
    QTest::keyClick(window(), Qt::Key_S, Qt::ControlModifier);

    ASSERT_TRUE(spinUntil([&] { return !alerts->alerts().isEmpty(); }));
    EXPECT_EQ(alerts->alerts().last().messageText, QStringLiteral("Apache Refused the Changes"));
    spinFor(300);
    EXPECT_FALSE(fake->calls().contains(call(QStringLiteral("reload 1a2b3c"))));
    EXPECT_FALSE(QFileInfo::exists(sitesFile(QStringLiteral("news"))));
    EXPECT_FALSE(vagrantfile().contains("/var/www/news.lanternfold.localhost"));
    EXPECT_EQ(newRestarts(), 0);
    EXPECT_TRUE(fullRestartPending());
    EXPECT_EQ(dirty(), QStringList{byName(QStringLiteral("news"))->guid()});
}

// Two saves in a row while the machine is slow to test: the second waits
// for the first, and Apache's refusal of its directive leaves that website
// unapplied while the first website's change counts.
TEST_F(SaveChangesTest, ASecondSaveWaitsForTheFirstAndOnlyWhatApacheTookCounts)
{
    addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    addWebsite(QStringLiteral("blog"), makeFolder(QStringLiteral("Sites/blog")));
    launch();
    clean();
    sshd->refuseDirective(QStringLiteral("Header set X-Blog"));
    sshd->holdBatchTests(true);
    clickRow(QStringLiteral("shop"));
    typeInto(fields()->txtVirtualHost, QStringLiteral("Header set X-Shop 1"));
    QTest::keyClick(window(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([&] { return batchTests() == 1; }));

    clickRow(QStringLiteral("blog"));
    typeInto(fields()->txtVirtualHost, QStringLiteral("Header set X-Blog"));
    QTest::keyClick(window(), Qt::Key_S, Qt::ControlModifier);
    spinFor(300);
    EXPECT_EQ(batchTests(), 1) << "the second apply waits for the first";
    sshd->holdBatchTests(false);

    ASSERT_TRUE(spinUntil([&] { return batchTests() == 2 && !Configurator::sharedInstance().isBusy(); }));
    EXPECT_EQ(newRestarts(), 1);
    ASSERT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(alerts->alerts().last().messageText, QStringLiteral("Apache Refused the Changes"));
    EXPECT_EQ(dirty(), QStringList{byName(QStringLiteral("blog"))->guid()});
    EXPECT_TRUE(readFile(sitesFile(QStringLiteral("shop"))).contains("Header set X-Shop 1"));
    EXPECT_FALSE(readFile(sitesFile(QStringLiteral("blog"))).contains("X-Blog"));
    EXPECT_TRUE(sshd->apacheRuns());
}

// A directive that Apache's test passes but that stops Apache at its start:
// the previous files go back in place, Apache runs with them, and the user
// reads why the change did not take.
TEST_F(SaveChangesTest, ApacheStoppingAtTheRestartPutsThePreviousFilesBack)
{
    addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    launch();
    clean();
    typeInto(fields()->txtVirtualHost, QStringLiteral("Header set X-Shop 1"));
    QTest::keyClick(window(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(restartedTimes(1));
    ASSERT_TRUE(spinUntil([] { return dirty().isEmpty(); }));
    const QByteArray before = readFile(sitesFile(QStringLiteral("shop")));
    ASSERT_TRUE(before.contains("X-Shop 1"));
    sshd->failAtStartWith(QStringLiteral("SSLCertificateFile /vagrant/server.key"));
    typeInto(fields()->txtVirtualHost, QStringLiteral("SSLCertificateFile /vagrant/server.key"));
    QTest::keyClick(window(), Qt::Key_S, Qt::ControlModifier);

    ASSERT_TRUE(spinUntil([&] { return !alerts->alerts().isEmpty(); }));
    const AlertRecord told = alerts->alerts().last();
    EXPECT_EQ(told.messageText, QStringLiteral("Apache Did Not Start With the Changes"));
    EXPECT_TRUE(told.informativeText.contains(QStringLiteral("AH02562"))) << told.informativeText.toStdString();
    EXPECT_TRUE(told.sheet);
    EXPECT_TRUE(spinUntil([] { return !Configurator::sharedInstance().isBusy(); }));
    EXPECT_EQ(readFile(sitesFile(QStringLiteral("shop"))), before);
    EXPECT_TRUE(sshd->apacheRuns());
    EXPECT_EQ(dirty(), QStringList{byName(QStringLiteral("shop"))->guid()});
}

// A website named with a dot of its own is served over HTTPS under a name
// that the default certificate covers once the change is applied.
TEST_F(SaveChangesTest, ANameWithADotIsCoveredByTheDefaultCertificate)
{
    addWebsite(QStringLiteral("blog.shop"), makeFolder(QStringLiteral("Sites/blog")));
    launch();
    clean();
    QTest::keyClick(window(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(restartedTimes(1));
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-in"),
                                             ApplicationExtras::vagrantProjectDirectory() + QStringLiteral("/server.crt"),
                                             QStringLiteral("-checkhost"), QStringLiteral("blog.shop.lanternfold.localhost")});
    ASSERT_TRUE(check.waitForFinished(ltf::test::hangGuard()));
    EXPECT_TRUE(check.readAll().contains("does match certificate"));
}
