// The main window in the launched program: the detail area follows the
// sidebar, new records go where the selection is, deletions, the helper
// repair question, the window's size, and the install, backup and
// certificate actions.

#include "main_window_fixture.h"

#include "platform/keyboard_modifiers.h"
#include "recipes/recipe_manager.h"
#include "shell/keys.h"
#include "shell/window/status_pill.h"
#include "store/keys.h"
#include "support/fake_ngrok_agent.h"

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

using namespace ltf;
using namespace ltf::test;

namespace {

// Adds helpers on top of the window fixture: groups stored before launch, moves into groups,
// OpenSSL certificate pairs, the detail view now shown, the selection, and menu items run as a
// user runs them. Tear-down also clears the keyboard modifier provider, because one test fakes
// Option held and that provider would otherwise outlive it.
class MainWindowControllerTest : public MainWindowTest {
protected:
    void TearDown() override
    {
        // Cleared before the base tear-down, so no later test starts with Option still reported as
        // held.
        KeyboardModifiers::setProvider(nullptr);
        MainWindowTest::TearDown();
    }

    // Stores a group record before launch and returns it from the main context. With a parent, it
    // nests the group one level below that parent.
    WebsitePtr addGroup(const QString& name, const WebsitePtr& parent = nullptr)
    {
        RecordStore* opened = WebsiteStore::open();
        QString guid;
        // The save blocks until written, so the guid caught inside the block can be used to look
        // the group up in the main context right after.
        opened->saveWithBlockAndWait([&](RecordContext& context) {
            const WebsitePtr group = Website::create(context);
            group->setIsGroupValue(true);
            group->setDomainName(name);
            guid = group->guid();
            // The parent is looked up again by guid inside the save's own context, so the relation
            // is set between records of that same context, not with the caller's main-context
            // object.
            if (parent)
                group->setParent(Website::findFirstByAttribute(context, QStringLiteral("guid"), parent->guid()));
        });
        return Website::findFirstByAttribute(opened->mainContext(), QStringLiteral("guid"), guid);
    }
    // Reparents a stored website through the fixture's edit. The group is found in the record's
    // own context, for the same reason as in addGroup.
    void moveInto(const WebsitePtr& website, const WebsitePtr& group)
    {
        edit(website, [&](Website& record) {
            record.setParent(Website::findFirstByAttribute(*record.managedObjectContext(), QStringLiteral("guid"), group->guid()));
        });
    }
    // A private key and a self-signed certificate for it, made by OpenSSL.
    void makeCertificatePair(const QString& name, QString* certificate, QString* key) const
    {
        // The certs folder must exist before OpenSSL writes the key and certificate into it.
        makeFolder(QStringLiteral("certs"));
        *certificate = home() + QStringLiteral("/certs/%1.crt").arg(name);
        *key = home() + QStringLiteral("/certs/%1.key").arg(name);
        QProcess openssl;
        // Merged channels let the failure message below print OpenSSL's errors along with its
        // output.
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        // An EC P-256 key with "-nodes", which leaves the key unencrypted. The certificate is
        // valid one day, and its CN is the website's local domain, for example
        // shop.lanternfold.localhost for "shop".
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=%1.lanternfold.localhost").arg(name), QStringLiteral("-keyout"), *key,
                       QStringLiteral("-out"), *certificate});
        // hangGuard bounds the wait, so a stuck OpenSSL fails the test instead of hanging it.
        ASSERT_TRUE(openssl.waitForFinished(ltf::test::hangGuard()));
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAll().toStdString();
    }
    // The detail area shows one view at a time, as the first item of the main view's layout. The
    // result is null when there is no layout or it is empty. Tests compare it with the form, the
    // group view or the no-websites view.
    QWidget* shownDetailView() const
    {
        QLayout* layout = controller()->mainView()->layout();
        return layout && layout->count() ? layout->itemAt(0)->widget() : nullptr;
    }
    // The record created by the last New: the one selected now.
    WebsitePtr selected() const { return controller()->sidebarViewController()->selectedWebsite(); }
    // Runs a menu item of the window as the user would: the menu is
    // validated on opening, then the item chosen.
    void choose(const char* name)
    {
        // Menu items are found by object name, such as "mnuInstallWordPress"; a wrong name fails
        // here with the name printed.
        QAction* item = controller()->menuAction(QString::fromLatin1(name));
        ASSERT_NE(item, nullptr) << name;
        // An item can sit in more than one menu, and each menu that holds it gets aboutToShow. Its
        // enabled state is then brought up to date as if the user had opened that menu.
        for (QMenu* menu : window()->findChildren<QMenu*>())
            if (menu->actions().contains(item))
                emit menu->aboutToShow();
        // Fails on a disabled item, because triggering it anyway would test a path a user cannot
        // reach.
        ASSERT_TRUE(item->isEnabled()) << name;
        item->trigger();
        // Lets saves and queued work started by the item finish before the caller checks the
        // result.
        settle();
    }
};

} // namespace

// Covers the window's default size, the count event at start-up, where New puts websites and
// groups, and which detail view follows the selection.
TEST_F(MainWindowControllerTest, NewRecordsGoWhereTheSelectionIsAndTheDetailAreaFollows)
{
    const WebsitePtr clients = addGroup(QStringLiteral("Clients"));
    const WebsitePtr shop = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    moveInto(shop, clients);
    addWebsite(QStringLiteral("docs"), makeFolder(QStringLiteral("Sites/docs")));
    launch();
    // The window opens at 980 by 586 when nothing else sets its size.
    EXPECT_EQ(window()->size(), QSize(980, 586));
    // Every record is counted once, the groups too.
    EXPECT_TRUE(spinUntil([] { return events("numberOfSites") == 1; }));
    // Three records: the group Clients and the websites shop and docs.
    EXPECT_TRUE(readFile(Analytics::logPath()).contains(R"("properties":{"count":"3"})"));

    // A website selected: the form; a new website joins it in its group.
    clickRow(QStringLiteral("shop"));
    EXPECT_EQ(shownDetailView(), form());
    // Clears earlier state, so the checks below see only what New did.
    clean();
    clickToolbar(controller()->toolbarNew());
    settle();
    WebsitePtr made = selected();
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(made->isGroupValue());
    ASSERT_NE(made->parentWebsite(), nullptr);
    EXPECT_EQ(made->parentWebsite()->guid(), clients->guid());
    EXPECT_EQ(shownDetailView(), form());
    EXPECT_EQ(fields()->txtDomainName->text(), made->domainName());
    // A new website asks for a full restart but leaves no dirty guid: the pending restart alone
    // stands for the change.
    EXPECT_TRUE(fullRestartPending());
    EXPECT_TRUE(dirty().isEmpty());

    // A group selected: the group view; a new website goes inside it.
    clickRow(QStringLiteral("Clients"));
    EXPECT_EQ(shownDetailView(), controller()->groupSelectedViewController());
    clickToolbar(controller()->toolbarNew());
    settle();
    // With the group itself selected, the new website's parent is that group.
    EXPECT_EQ(selected()->parentWebsite()->guid(), clients->guid());

    // Option held: a group, named "New Group", and no reload needed.
    clickRow(QStringLiteral("docs"));
    clean();
    // The provider stands in for the keyboard and reports Alt (Option) as held. The fixture's
    // tear-down clears it.
    KeyboardModifiers::setProvider([] { return Qt::KeyboardModifiers(Qt::AltModifier); });
    clickToolbar(controller()->toolbarNew());
    settle();
    made = selected();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isGroupValue());
    EXPECT_EQ(made->primitiveDomainName(), QStringLiteral("New Group"));
    EXPECT_EQ(made->parentWebsite(), nullptr);
    EXPECT_EQ(shownDetailView(), controller()->groupSelectedViewController());
    // After clean(), a new group leaves no full restart pending.
    EXPECT_FALSE(fullRestartPending());
    EXPECT_EQ(events("newGroup"), 1);
    // Two websites were made above, one with shop selected and one with Clients selected.
    EXPECT_EQ(events("newWebsite"), 2);

    // Toolbar items follow the selection.
    EXPECT_TRUE(controller()->toolbarDelete()->isEnabled());
    EXPECT_EQ(controller()->toolbarDelete()->toolTip(), QStringLiteral("Delete Item"));
}

// Deletion asks first, tells whether the website is still served, records the change so it
// survives a restart, and closes tunnels of websites nested below a deleted group.
TEST_F(MainWindowControllerTest, DeletingAsksThenRemovesAndClosesEveryTunnelBelowAGroup)
{
    // The fake ngrok agent records the requests it gets, so the test can see which tunnels were
    // closed.
    FakeNgrokAgent agent(makeFolder(QStringLiteral("agent")));
    ASSERT_TRUE(agent.isValid());
    const WebsitePtr clients = addGroup(QStringLiteral("Clients"));
    const WebsitePtr archive = addGroup(QStringLiteral("Archive"), clients);
    const WebsitePtr nested = addWebsite(QStringLiteral("nested"), makeFolder(QStringLiteral("Sites/nested")));
    moveInto(nested, archive);
    // nested lies two levels down (Clients, then Archive) and has a public URL. Its tunnel is
    // registered with the agent below, so deleting Clients must close it.
    edit(nested, [](Website& website) { website.setNgrokURL(QStringLiteral("https://nested.example.test")); });
    addGroup(QStringLiteral("Empty"));
    const WebsitePtr shop = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    agent.addTunnel(QStringLiteral("nested"), QStringLiteral("/api/tunnels/nested"));
    launch();

    // "No" keeps the website.
    clickRow(QStringLiteral("shop"));
    clean();
    // Answer index 1 is the question's second button, "No".
    alerts->answer(1);
    clickToolbar(controller()->toolbarDelete());
    settle();
    ASSERT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(alerts->alerts()[0].messageText, QStringLiteral("Are you sure you want to delete \"shop\"?"));
    EXPECT_NE(byName(QStringLiteral("shop")), nullptr);
    // Not applied yet: nothing stays active in the web server.
    EXPECT_EQ(alerts->alerts()[0].informativeText, QString::fromLatin1(kDeleteUnservedWebsiteInformative));
    // Once served, it stays active there until the next apply.
    clickToolbar(controller()->toolbarSave());
    // The apply has run once the Vagrantfile names shop's folder in single quotes; from then on
    // the website counts as served.
    ASSERT_TRUE(spinUntil([&] { return vagrantfile().contains(("'" + shop->localPath() + "'").toUtf8()); }));
    settle();
    alerts->answer(1);
    clickToolbar(controller()->toolbarDelete());
    settle();
    // The second question's informative text now speaks of the served website.
    ASSERT_EQ(alerts->alerts().size(), 2);
    EXPECT_EQ(alerts->alerts()[1].informativeText,
              QStringLiteral("If deleted, this website will remain active in your web server settings until you Apply Changes."));
    // Clears the restart flag and dirty set left by the apply, so the checks below see only the
    // delete.
    clean();

    // "Yes": gone, still an unapplied change (also after a restart), and a
    // reload is due, both known by the time the delete is written.
    bool flaggedWhenWritten = false;
    QStringList dirtyWhenWritten;
    // Catches the state at the moment the deletion is written. Saves without deleted records are
    // ignored, and the dirty guids are read from the stored defaults rather than the tracker, so
    // the check sees what a restart would find.
    const auto written = QObject::connect(&store(), &RecordStore::didSave, [&](const ChangeSet& changes) {
        if (changes.deleted.isEmpty())
            return;
        flaggedWhenWritten = fullRestartPending();
        dirtyWhenWritten = Defaults::standard().dictionaryForKey(QString::fromLatin1(kDirtyGUIDs)).keys();
    });
    clickToolbar(controller()->toolbarDelete());
    settle();
    // Disconnected here because the slot captures this test's locals by reference, and a later
    // save must not call it.
    QObject::disconnect(written);
    EXPECT_EQ(byName(QStringLiteral("shop")), nullptr);
    EXPECT_EQ(dirty(), QStringList{shop->guid()});
    EXPECT_TRUE(fullRestartPending());
    EXPECT_TRUE(flaggedWhenWritten);
    EXPECT_EQ(dirtyWhenWritten, QStringList{shop->guid()});
    // The deleted guid is kept in its own stored list as well as in the dirty set.
    EXPECT_EQ(Defaults::standard().stringArrayForKey(QString::fromLatin1(kDeletedGUIDs)), QStringList{shop->guid()});

    // An empty group: nothing to apply.
    clean();
    // Empty has no websites below it, so its deletion leaves nothing to apply.
    clickRow(QStringLiteral("Empty"));
    clickToolbar(controller()->toolbarDelete());
    settle();
    EXPECT_EQ(alerts->alerts().last().messageText,
              QStringLiteral("Are you sure you want to delete \"Empty\" and all of its websites?"));
    EXPECT_EQ(alerts->alerts().last().informativeText, QString::fromLatin1(kDeleteUnservedGroupInformative));
    EXPECT_TRUE(dirty().isEmpty());
    EXPECT_FALSE(fullRestartPending());

    // A group: everything below it goes, and the tunnel two levels down closes.
    clickRow(QStringLiteral("Clients"));
    clickToolbar(controller()->toolbarDelete());
    settle();
    // Exactly one DELETE is expected, for the one tunnel in the tree below Clients.
    EXPECT_TRUE(spinUntil([&] { return agent.requests(QStringLiteral("DELETE")).size() == 1; }));
    EXPECT_EQ(agent.requests(QStringLiteral("DELETE"))[0].target, QStringLiteral("/api/tunnels/nested"));
    // By now shop and Empty are gone, and Clients took Archive and nested with it, so no record is
    // left.
    EXPECT_TRUE(Website::findAll(store().mainContext()).empty());
    EXPECT_TRUE(fullRestartPending());
    // With no records the detail area falls back to the no-websites view.
    EXPECT_EQ(shownDetailView(), controller()->noWebsitesViewController());
}

TEST_F(MainWindowControllerTest, BrokenHelperIsOfferedForRepairUntilSuppressedWithNo)
{
    // The unit is installed, its program is missing.
    writeFile(QStringLiteral("system/ports.service"), "[Service]\nExecStart=/nonexistent/load-ports.sh\n");
    // The answer is queued before launch because the question comes during start-up, as a sheet on
    // the main window.
    alerts->answer(1, true); // "No", with the suppression box ticked
    launch();
    ASSERT_EQ(alerts->alerts().size(), 1);
    EXPECT_EQ(alerts->alerts()[0].messageText, QStringLiteral("Lanternfold's helper tool is installed incorrectly."));
    EXPECT_TRUE(alerts->alerts()[0].showsSuppressionButton);
    EXPECT_TRUE(alerts->alerts()[0].sheet);
    // Ticking the suppression box stores a true value under this key, which keeps the question
    // from coming back.
    EXPECT_TRUE(Defaults::standard().boolForKey(QStringLiteral("launchdPortsScriptIsValidAlert:(null)")));
}

// One-click installs refuse websites they cannot use and name the reason. For a valid website they
// ask first; only "Yes" creates a recipe runner and records the usage event. The test then opens
// the backup sheet.
TEST_F(MainWindowControllerTest, InstallsAskOnlyForAValidWebsiteAndCreateARunnerOnYes)
{
    const WebsitePtr shop = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    // gone's folder is never created, so its Local Path is not a directory.
    const WebsitePtr gone = addWebsite(QStringLiteral("gone"), home() + QStringLiteral("/Sites/missing"));

    const WebsitePtr quoted = addWebsite(QStringLiteral("quoted"), makeFolder(QStringLiteral("Sites/quoted")));
    // The web root is a path under the folder that is never created, so it is not a valid
    // directory.
    edit(quoted, [](Website& website) { website.setWebRoot(website.localPath() + QStringLiteral("/a\"b")); });
    const WebsitePtr off = addWebsite(QStringLiteral("off"), makeFolder(QStringLiteral("Sites/off")));
    edit(off, [](Website& website) { website.setEnabledValue(false); });
    const WebsitePtr elsewhere = addWebsite(QStringLiteral("elsewhere"), makeFolder(QStringLiteral("Sites/elsewhere")));
    // The web root is a real folder, but not inside the website's own folder.
    edit(elsewhere, [&](Website& website) { website.setWebRoot(makeFolder(QStringLiteral("Sites/other"))); });
    launch();

    // Each refusal names what stands in the way.
    const struct {
        const char* website;
        const char* says;
    } refusals[] = {
        {"gone", "its \"Local Path\" is not a valid directory on this computer."},
        {"quoted", "its \"Web Root\" is not a valid directory on this computer."},
        {"off", "because it is disabled."},
        {"elsewhere", "its \"Web Root\" lies outside its \"Local Path\" folder"},
    };
    // The alerts pile up in order, so each refusal is the last one recorded when it is checked.
    for (const auto& refusal : refusals) {
        clickRow(QString::fromLatin1(refusal.website));
        choose("mnuInstallWordPress");
        ASSERT_FALSE(alerts->alerts().isEmpty());
        EXPECT_EQ(alerts->alerts().last().messageText, QStringLiteral("Can't Perform One-Click Install"));
        EXPECT_TRUE(alerts->alerts().last().informativeText.contains(QString::fromLatin1(refusal.says)))
            << alerts->alerts().last().informativeText.toStdString();
    }
    // No refusal created a runner.
    EXPECT_EQ(controller()->recipeManager(), nullptr);

    clickRow(QStringLiteral("shop"));
    alerts->answer(1);
    choose("mnuInstallKirby");
    // Four refusals plus this question.
    ASSERT_EQ(alerts->alerts().size(), 5);
    EXPECT_EQ(alerts->alerts()[4].messageText, QStringLiteral("Install Kirby?"));
    EXPECT_EQ(alerts->alerts()[4].defaultButton, 1) << "an install overwrites files: Return answers No";
    EXPECT_EQ(controller()->recipeManager(), nullptr);
    // "No" records no usage event.
    EXPECT_EQ(events("installKirby"), 0);

    // "Yes" hands the website to a new runner (its download fails on the
    // unreachable test server, which the runner reports itself).
    alerts->answer(0);
    alerts->answer(0);
    choose("mnuInstallJoomla");
    EXPECT_NE(controller()->recipeManager(), nullptr);
    EXPECT_EQ(events("installJoomla"), 1);
    // The result is not asserted. The wait only lets the runner finish before the next menu item.
    spinUntil([&] { return !controller()->recipeManager()->isBusy(); });

    // The backup sheet opens on the window for the selected website.
    choose("mnuBackupWebsite");
    ExportSiteWindowController* backup = controller()->exportSiteWindowController();
    ASSERT_NE(backup, nullptr);
    EXPECT_TRUE(backup->isVisible());
    // The sheet works on the website selected in the sidebar, shop.
    EXPECT_EQ(backup->website()->guid(), shop->guid());
    QTest::mouseClick(backup->cancelButton(), Qt::LeftButton);
    // After Cancel, the controller lets go of the sheet's controller.
    EXPECT_TRUE(spinUntil([&] { return !controller()->exportSiteWindowController(); }));
}

// Checks every refusal of the certificate sheet, then an import without a chain, a removal applied
// at once, and the Let's Encrypt switch turned on and off.
TEST_F(MainWindowControllerTest, CertificateImportReplacesTheFilesOnlyWhenEveryCopySucceeded)
{
    const WebsitePtr shop = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    launch();
    QString certificate;
    QString key;
    makeCertificatePair(QStringLiteral("shop"), &certificate, &key);
    QString otherCertificate;
    QString otherKey;
    makeCertificatePair(QStringLiteral("other"), &otherCertificate, &otherKey);
    const QString page = writeFile(QStringLiteral("certs/page.html"), "<html><body>not a certificate</body></html>\n");
    // Two MiB of one byte, to hit the chain file's size limit.
    const QString huge = writeFile(QStringLiteral("certs/huge.pem"), QByteArray(2 * 1024 * 1024, 'A'));
    // A key that cannot be read, whoever runs the test (root reads any file).
    const QString unreadable = makeFolder(QStringLiteral("certs/unreadable.key"));
    // A previous certificate with its chain.
    QDir().mkpath(QFileInfo(shop->customCertificatePath()).absolutePath());
    // Each target file starts as "OLD", so every refusal below can prove that nothing was
    // replaced.
    for (const QString& path : {shop->customCertificatePath(), shop->customPrivateKeyPath(), shop->customChainPath()}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("OLD\n");
    }
    // Clears the dirty set, so a refused import can be shown to mark nothing.
    clean();
    choose("mnuImportCustomCertificate");
    QDialog* sheet = controller()->sheetCustomCertificate();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());

    // Files that are not there, or cannot be read: the old files stay,
    // nothing is marked, the sheet stays open and says which file it is.
    const QString none = home() + QStringLiteral("/certs/none.crt");
    // Each row gives the three fields as typed and a part of the message expected. An empty
    // QString is an empty field.
    const struct {
        QString certificate, key, chain;
        QString says;
    } refusals[] = {
        {QString(), key, QString(), QStringLiteral("Choose the certificate file")},
        {none, key, QString(), QStringLiteral("The certificate file ") + none + QStringLiteral(" does not exist")},
        {certificate, QString(), QString(), QStringLiteral("Choose the private key file")},
        {certificate, key, none, QStringLiteral("The chain file ") + none + QStringLiteral(" does not exist")},
        {certificate, unreadable, QString(), QStringLiteral("could not copy ") + unreadable},
        // Files that Apache could not use: refused by name, before anything is copied.
        {page, key, QString(), page + QStringLiteral(" is not a PEM certificate")},
        {certificate, certificate, QString(), certificate + QStringLiteral(" is not an unencrypted PEM private key")},
        {certificate, otherKey, QString(), QStringLiteral("The private key ") + otherKey + QStringLiteral(" does not belong to the certificate ") + certificate},
        {certificate, key, page, page + QStringLiteral(" is not a chain of PEM certificates")},
        {certificate, key, key, key + QStringLiteral(" is not a chain of PEM certificates")},
        {certificate, key, huge, huge + QStringLiteral(" is larger than")},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.says.toStdString());
        controller()->txtCertificateFile()->setText(refusal.certificate);
        controller()->txtPrivateKeyFile()->setText(refusal.key);
        controller()->txtChainFile()->setText(refusal.chain);
        // Counting before the click checks that each refusal raises exactly one alert.
        const qsizetype before = alerts->alerts().size();
        QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("btnImport")), Qt::LeftButton);
        settle();
        ASSERT_EQ(alerts->alerts().size(), before + 1);
        EXPECT_EQ(alerts->alerts().last().messageText, QStringLiteral("SSL Certificate Not Imported"));
        EXPECT_TRUE(alerts->alerts().last().informativeText.contains(refusal.says)) << alerts->alerts().last().informativeText.toStdString();
        // The alert is shown on the sheet, not on the main window.
        EXPECT_EQ(alerts->alerts().last().window, sheet);
        EXPECT_TRUE(sheet->isVisible());
        for (const QString& path : {shop->customCertificatePath(), shop->customPrivateKeyPath(), shop->customChainPath()})
            EXPECT_EQ(readFile(path), "OLD\n") << path.toStdString();
        EXPECT_TRUE(dirty().isEmpty());
        // Still exactly the three old files: a refused import leaves no partial copy beside them.
        EXPECT_EQ(QDir(QFileInfo(shop->customCertificatePath()).absolutePath()).entryList(QDir::Files).size(), 3);
    }
    // The scripted chooser returns this path, and the Choose button must put it into the
    // certificate field.
    chooser->answer(certificate);
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("btnChooseCertificate")), Qt::LeftButton);
    settle();
    EXPECT_EQ(controller()->txtCertificateFile()->text(), certificate);

    // Without a chain: certificate and key replaced (the key private), the old chain gone.
    controller()->txtCertificateFile()->setText(certificate);
    controller()->txtPrivateKeyFile()->setText(key);
    controller()->txtChainFile()->clear();
    // Index 1 declines the apply-now question, so the change stays pending.
    alerts->answer(1); // do not apply now
    const qsizetype before = alerts->alerts().size();
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("btnImport")), Qt::LeftButton);
    settle();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(readFile(shop->customCertificatePath()), readFile(certificate));
    EXPECT_EQ(readFile(shop->customPrivateKeyPath()), readFile(key));
    // Every group and other permission bit. The private key copy must have none of them.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(shop->customPrivateKeyPath()) & others, QFileDevice::Permissions());
    // An import without a chain removes the chain file left by the earlier certificate.
    EXPECT_FALSE(QFileInfo::exists(shop->customChainPath()));
    EXPECT_EQ(dirty(), QStringList{shop->guid()});
    ASSERT_EQ(alerts->alerts().size(), before + 1);
    EXPECT_EQ(alerts->alerts().last().messageText, QStringLiteral("SSL Certificate Imported"));
    EXPECT_TRUE(alerts->alerts().last().informativeText.endsWith(QStringLiteral("without a chain.")));

    // Removing, then applying at once.
    clean();
    // Index 0 accepts the question, so the removal is applied right away.
    alerts->answer(0);
    choose("mnuRemoveCustomCertificate");
    EXPECT_FALSE(QFileInfo::exists(shop->customCertificatePath()));
    EXPECT_EQ(alerts->alerts().last().messageText, QStringLiteral("SSL Certificate Removed"));
    // The apply restarts Apache, and the count rises above the one taken at launch.
    EXPECT_TRUE(spinUntil([&] { return restarts() > startRestarts; }));
    EXPECT_TRUE(spinUntil([] { return dirty().isEmpty(); }));

    // Let's Encrypt, twice: back to the start, marked both times.
    for (bool expected : {true, false}) {
        clean();
        choose("mnuUseCertbot");
        EXPECT_EQ(form()->website()->useCertbotValue(), expected);
        EXPECT_EQ(dirty(), QStringList{shop->guid()});
        // The label over the name field follows the setting.
        EXPECT_EQ(form()->findChild<QLabel*>(QStringLiteral("lblDomainName"))->text(),
                  expected ? QStringLiteral("Domain Name:") : QStringLiteral("Website Name:"));
    }
}

// Paints the window with a website selected; with LTF_SCREENSHOT_DIR set the
// picture is kept there as main-window.png (docs/main-window.png comes from it).
// The websites' folders lie in LTF_SCREENSHOT_HOME when it names a home
// folder such as /home/user (the picture shows what a user has), else in the
// test's own home.
TEST_F(MainWindowControllerTest, PaintsTheWindowWithAWebsiteSelected)
{
    // Without LTF_SCREENSHOT_HOME, the test's temporary home is used.
    const QString user = qEnvironmentVariable("LTF_SCREENSHOT_HOME", home());
    // Makes the website's folder with a public subfolder and returns the folder. A failed mkpath
    // is reported but does not stop the test.
    const auto sites = [&](const QString& name) {
        const QString folder = user + QStringLiteral("/Sites/") + name;
        EXPECT_TRUE(QDir().mkpath(folder + QStringLiteral("/public")));
        return folder;
    };
    const WebsitePtr clients = addGroup(QStringLiteral("Client Work"));
    const WebsitePtr shop = addWebsite(QStringLiteral("shop"), sites(QStringLiteral("shop")));
    moveInto(shop, clients);
    edit(shop, [&](Website& website) {
        website.setWebRoot(user + QStringLiteral("/Sites/shop/public"));
        website.setVirtualHostDirectives(QStringLiteral("ServerAlias shop.test"));
        website.setDirectoryDirectives(QStringLiteral("Options -Indexes\nAllowOverride All"));
    });
    addWebsite(QStringLiteral("blog"), sites(QStringLiteral("blog")));
    addWebsite(QStringLiteral("docs"), sites(QStringLiteral("docs")));
    launch();
    clickRow(QStringLiteral("shop"));
    settle();
    ASSERT_EQ(shownDetailView(), form());
    // The picture's fixed size, checked against the grab below.
    window()->resize(1100, 640);
    QApplication::processEvents();

    const QImage picture = window()->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    // The grab is in device pixels, so its size is the window's size times the ratio; at a ratio
    // of 2 it is 2200 by 1280.
    EXPECT_EQ(picture.size(), QSize(1100, 640) * window()->devicePixelRatio());
    // What the picture shows, where each widget sits in the window.
    const auto at = [&](QWidget* widget, QPoint point) {
        // Maps a point in the widget to the window, then scales it to device pixels to pick the
        // drawn colour.
        return picture.pixelColor(widget->mapTo(window(), point) * picture.devicePixelRatio());
    };
    // The website's row is drawn selected...
    const QModelIndex row = controller()->sidebarViewController()->ltfDataSource()->indexForItem(outline()->selectedItem());
    ASSERT_EQ(outline()->selectedItem()->value->guid(), shop->guid());
    const QRect rowRect = outline()->visualRect(row);
    // Sampled 4 pixels inside the row's right edge, at its vertical middle, away from the row's
    // text.
    const QColor drawnRow = at(outline()->viewport(), QPoint(rowRect.right() - 4, rowRect.center().y()));
    const QColor highlight = outline()->palette().color(QPalette::Active, QPalette::Highlight);
    // Hue and value distances are summed. Under 24 counts as the active highlight colour.
    EXPECT_LT(std::abs(drawnRow.hue() - highlight.hue()) + std::abs(drawnRow.value() - highlight.value()), 24)
        << drawnRow.name().toStdString() << " " << highlight.name().toStdString();
    // ... the form shows its name and directives as text ...
    const auto f = fields();
    EXPECT_EQ(f->txtDomainName->text(), QStringLiteral("shop"));
    EXPECT_EQ(f->txtDirectory->toPlainText(), QStringLiteral("Options -Indexes\nAllowOverride All"));
    // A field counts as inked if any pixel in its left half differs from a background sample taken
    // near its right edge. Insets of 4 and 2 pixels stay off the frame.
    const auto inked = [&](QWidget* field) {
        const QColor base = at(field, QPoint(field->width() - 6, field->height() / 2));
        for (int x = 4; x < field->width() / 2; ++x)
            for (int y = 2; y < field->height() - 2; ++y)
                if (at(field, QPoint(x, y)) != base)
                    return true;
        return false;
    };
    EXPECT_TRUE(inked(f->txtDomainName));
    // A plain text edit draws its text in its viewport, so that is the widget sampled.
    EXPECT_TRUE(inked(f->txtDirectory->viewport()));
    // ... and the pill's light is green: the machine runs, nothing is pending.
    StatusPill* pill = controller()->statusPill()->statusPill();
    const QColor light = at(pill, pill->iconImageView()->geometry().center());
    EXPECT_GT(light.green(), 150);
    EXPECT_LT(light.red(), 100);
    const QString folder = qEnvironmentVariable("LTF_SCREENSHOT_DIR");
    // Saving the picture happens only when a folder is named; otherwise the checks above are all
    // the test does.
    if (!folder.isEmpty()) {
        EXPECT_TRUE(picture.save(folder + QStringLiteral("/main-window.png")));
    }
}

// Questions that lose data take Return (and Escape) as "No", in the real
// message boxes a user answers with the keyboard.
TEST_F(MainWindowControllerTest, DestructiveQuestionsTakeReturnAsNo)
{
    addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    launch();
    // From here on the program shows real message boxes instead of the scripted presenter's.
    Alerts::setPresenter(nullptr);
    clickRow(QStringLiteral("shop"));
    // Waits for a visible box on the window and presses the key, then waits for the box to hide.
    // The box is deleted so the next findChild cannot return this one again.
    const auto answer = [&](Qt::Key key) {
        QMessageBox* box = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            box = window()->findChild<QMessageBox*>();
            return box && box->isVisible();
        }));
        QTest::keyClick(box, key);
        ASSERT_TRUE(spinUntil([&] { return !box->isVisible(); }));
        delete box;
        settle();
    };
    struct Question {
        const char* name;
        std::function<void()> ask;
    };
    const Question questions[] = {
        {"delete", [&] { clickToolbar(controller()->toolbarDelete()); }},
        {"install", [&] { choose("mnuInstallWordPress"); }},
        {"destroy", [&] { delegate->destroy(); }},
        {"rebuild after update", [&] { delegate->updateBox(); }},
    };
    // Each question is asked twice, once answered with Return and once with Escape.
    for (const Question& question : questions) {
        SCOPED_TRACE(question.name);
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            question.ask();
            answer(key);
        }
    }
    // Neither key deleted the website, started an install or recorded its event.
    EXPECT_NE(byName(QStringLiteral("shop")), nullptr);
    EXPECT_EQ(controller()->recipeManager(), nullptr);
    EXPECT_EQ(events("installWordPress"), 0);
    // Return on the rebuild question updates the box without rebuilding;
    // Escape cancels.
    ASSERT_TRUE(spinUntil([&] { return !VagrantHelper::sharedInstance().commandInProgress(); }));
    // 1a2b3c is kMachineId. The box update is the only vagrant call, so destroy and rebuild ran
    // nothing.
    EXPECT_EQ(fake->calls(), QStringList{call(QStringLiteral("box update 1a2b3c"))});
}

// At the window's smallest width every toolbar item shows (none behind the
// toolbar's "»"), and each log is listed once in the menus.
TEST_F(MainWindowControllerTest, TheToolbarFitsTheSmallestWindowAndMenusListEachItemOnce)
{
    launch();
    // The smallest size the window allows.
    window()->resize(kMainWindowMinimumWidth, kMainWindowMinimumHeight);
    QApplication::processEvents();
    QToolBar* toolbar = controller()->toolbar();
    for (QAction* item : {controller()->toolbarNew(), controller()->toolbarDelete(), controller()->toolbarSave(),
                          controller()->toolbarTerminal(), controller()->toolbarAccess(), controller()->toolbarError(),
                          controller()->toolbarHome()}) {
        QWidget* button = toolbar->widgetForAction(item);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible()) << item->text().toStdString();
        // Each button lies fully inside the toolbar's rectangle, not clipped at its end.
        EXPECT_TRUE(toolbar->rect().contains(button->geometry())) << item->text().toStdString();
    }
    // qt_toolbar_ext_button is the object name Qt gives the toolbar's overflow button. It stays
    // hidden while every item fits.
    for (QWidget* extension : toolbar->findChildren<QWidget*>(QStringLiteral("qt_toolbar_ext_button")))
        EXPECT_FALSE(extension->isVisible());
    EXPECT_TRUE(controller()->statusPill()->isVisible());

    for (QAction* menu : window()->menuBar()->actions()) {
        QStringList titles;
        for (QAction* item : menu->menu()->actions())
            if (!item->isSeparator())
                titles << item->text();
        SCOPED_TRACE(menu->text().toStdString());
        // removeDuplicates returns how many entries it dropped, so 0 means every title in the menu
        // is unique.
        EXPECT_EQ(titles.removeDuplicates(), 0) << titles.join(QLatin1Char('|')).toStdString();
        EXPECT_LE(titles.filter(QStringLiteral("Access Log")).size(), 1);
        EXPECT_LE(titles.filter(QStringLiteral("Error Log")).size(), 1);
    }
}

// The pill in the toolbar as drawn: its light in colour and its text in the
// enabled text colour, for each state of the machine and the changes.
TEST_F(MainWindowControllerTest, ThePillShowsTheStateInColour)
{
    // Set before launch, so the file watch the program starts uses it. The machine index is
    // rewritten below and the pill must follow within the spin waits.
    Environment::shared().fileWatchLatencyMs = 100;
    const WebsitePtr shop = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    launch();
    StatusPill* pill = controller()->statusPill()->statusPill();
    EXPECT_TRUE(pill->isEnabled());
    const QColor green(0x34, 0xc7, 0x59), yellow(0xff, 0xcc, 0x00), red(0xff, 0x3b, 0x30);
    // Colours match when each channel differs by less than 24.
    const auto close = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
    };
    // The light's middle, and the darkest pixel of the main text, as drawn.
    const auto light = [pill] {
        const QImage drawn = pill->grab().toImage();
        return drawn.pixelColor(pill->iconImageView()->geometry().center() * drawn.devicePixelRatio());
    };
    // Finds the darkest grey level in the grabbed label and compares it with the grey of the
    // palette's WindowText. Within 48 counts as text drawn in the enabled colour.
    const auto textIsDrawnEnabled = [pill] {
        QLabel* text = pill->textField();
        const QImage drawn = text->grab().toImage();
        int darkest = 255;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                darkest = std::min(darkest, qGray(drawn.pixel(x, y)));
        const int enabled = qGray(text->palette().color(QPalette::Active, QPalette::WindowText).rgb());
        return std::abs(darkest - enabled) < 48;
    };
    // Spins until the text matches and the light matches the colour. With no colour given, the
    // light must match none of green, yellow or red.
    const auto shows = [&](const QString& text, std::optional<QColor> colour) {
        return spinUntil([&] {
            const QColor drawn = light();
            return pill->textField()->text() == text && (colour ? close(drawn, *colour) : !close(drawn, green) && !close(drawn, yellow) && !close(drawn, red));
        });
    };

    EXPECT_TRUE(shows(QStringLiteral("Virtual Machine is Running"), green)) << "running";
    EXPECT_TRUE(textIsDrawnEnabled());

    ChangeTracker::sharedInstance().markWebsiteDirty(shop->guid());
    EXPECT_TRUE(shows(QStringLiteral("Virtual Machine is Running"), yellow)) << "changes pending";
    // The subtext counts the dirty websites, here one.
    EXPECT_EQ(pill->subtextField()->text(), QStringLiteral("1"));
    ChangeTracker::sharedInstance().markClean();

    // Working: the command's status text and no light.
    const QString hold = home() + QStringLiteral("/release");
    // The fake vagrant gets a hold path, and power-off stays under way while the pill is checked;
    // the hold is let go below.
    qputenv("FAKE_VAGRANT_HOLD", hold.toUtf8());
    delegate->powerOff();
    EXPECT_TRUE(shows(QStringLiteral("Virtual Machine is Stopping..."), std::nullopt)) << "working";
    EXPECT_TRUE(textIsDrawnEnabled());
    // The index says poweroff before the hold is released, so when the held command ends the
    // program reads the machine as off.
    FakeVagrant::writeMachineIndex(QString::fromLatin1(kMachineId), ApplicationExtras::vagrantProjectDirectory(), QStringLiteral("poweroff"));
    FakeVagrant::touch(hold);
    EXPECT_TRUE(shows(QStringLiteral("Virtual Machine is Powered Off"), red)) << "off";
    // Unset so that later vagrant calls in this process are not held.
    qunsetenv("FAKE_VAGRANT_HOLD");

    // An edit while the machine is off: the light stays red beside the
    // machine's state, and the number of changes is the text.
    clickRow(QStringLiteral("shop"));
    typeInto(fields()->txtDomainName, QStringLiteral("store"));
    QTest::keyClick(fields()->txtDomainName, Qt::Key_Return);
    // Return commits the rename, which marks the website dirty.
    ASSERT_TRUE(spinUntil([] { return dirty().size() == 1; }));
    EXPECT_TRUE(shows(QStringLiteral("Virtual Machine is Powered Off"), red)) << "off, a change pending";
    EXPECT_EQ(pill->subtextField()->text(), QStringLiteral("1"));
    EXPECT_EQ(pill->iconImageView()->toolTip(), QStringLiteral("One website has an unsaved change"));
}

// Escape and Ctrl+W end every sheet of the window as its Cancel (or Close)
// button would; while that button is off (work under way) they do nothing.
TEST_F(MainWindowControllerTest, EscapeAndCtrlWEndTheSheetsAsCancel)
{
    const WebsitePtr shop = addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    launch();
    clickRow(QStringLiteral("shop"));
    struct Sheet {
        const char* name;
        std::function<QDialog*()> open;
    };
    // Each entry opens a sheet for the selected website and returns its dialog.
    const Sheet sheets[] = {
        {"certificate", [&] {
             choose("mnuImportCustomCertificate");
             return controller()->sheetCustomCertificate();
         }},
        {"live refresh", [&] {
             QTest::mouseClick(form()->findChild<QPushButton*>(QStringLiteral("btnAutoRefresh")), Qt::LeftButton);
             return form()->sheetAutoRefresh();
         }},
        {"backup", [&] {
             choose("mnuBackupWebsite");
             return static_cast<QDialog*>(controller()->exportSiteWindowController());
         }},
    };
    for (const Sheet& sheet : sheets) {
        for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            SCOPED_TRACE(testing::Message() << sheet.name << " " << keys.toString().toStdString());
            // A QPointer because a sheet may be deleted when it closes. The wait below accepts
            // either a deleted or a hidden dialog.
            QPointer<QDialog> dialog = sheet.open();
            ASSERT_TRUE(dialog);
            ASSERT_TRUE(spinUntil([&] { return dialog->isVisible(); }));
            QApplication::setActiveWindow(dialog);
            // The keys go to the focused widget if there is one, else to the dialog itself.
            QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget() : dialog.data(), keys);
            EXPECT_TRUE(spinUntil([&] { return !dialog || !dialog->isVisible(); }));
        }
    }
    // The backup controller is dropped once its sheet closes.
    EXPECT_TRUE(spinUntil([&] { return !controller()->exportSiteWindowController(); }));

    // A backup under way cannot be cancelled: the keys leave the sheet open.
    choose("mnuBackupWebsite");
    ExportSiteWindowController* backup = controller()->exportSiteWindowController();
    ASSERT_NE(backup, nullptr);
    // A disabled Cancel button stands for a backup under way.
    backup->cancelButton()->setEnabled(false);
    QApplication::setActiveWindow(backup);
    QTest::keyClick(backup, Qt::Key_Escape);
    QTest::keyClick(backup, Qt::Key_W, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(backup->isVisible());
    // Once Cancel is enabled again, Escape closes the sheet and the controller lets go of it.
    backup->cancelButton()->setEnabled(true);
    QTest::keyClick(backup, Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return !controller()->exportSiteWindowController(); }));
}

// After New Website the user types its name at once: the focus is in the
// name field with the suggested name selected.  After New Group likewise,
// in the group's row.
TEST_F(MainWindowControllerTest, NewRecordsTakeTheTypedName)
{
    addWebsite(QStringLiteral("shop"), makeFolder(QStringLiteral("Sites/shop")));
    launch();
    clean();
    // Ctrl+N sent to the window makes a new website.
    QTest::keyClick(window(), Qt::Key_N, Qt::ControlModifier);
    settle();
    const auto f = fields();
    ASSERT_NE(selected(), nullptr);
    const QString suggested = selected()->domainName();
    EXPECT_EQ(QApplication::focusWidget(), f->txtDomainName);
    // The whole suggested name is selected, so typed text replaces it.
    EXPECT_EQ(f->txtDomainName->selectedText(), suggested);

    // Leaving it as it is changes nothing.
    clickRow(QStringLiteral("shop"));
    settle();
    // Leaving the suggested name as it is marks nothing dirty.
    EXPECT_TRUE(dirty().isEmpty());

    QTest::keyClick(window(), Qt::Key_N, Qt::ControlModifier);
    settle();
    // The keys go to the focused name field, where they replace the selected suggestion.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("blog"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    settle();
    const WebsitePtr blog = byName(QStringLiteral("blog"));
    ASSERT_NE(blog, nullptr);
    // Only the renamed website is dirty.
    EXPECT_EQ(dirty(), QStringList{blog->guid()});

    // Ctrl+Shift+N makes a group and opens its row for editing.
    QTest::keyClick(window(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    ASSERT_NE(selected(), nullptr);
    ASSERT_TRUE(selected()->isGroupValue());
    const QString group = selected()->guid();
    // The row's editor is a line edit that holds the focus.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->selectedText(), QStringLiteral("New Group"));
    QTest::keyClicks(editor, QStringLiteral("Client Work"));
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
    // Looked up by guid, since the name has changed.
    EXPECT_EQ(Website::findFirstByAttribute(store().mainContext(), QStringLiteral("guid"), group)->primitiveDomainName(),
              QStringLiteral("Client Work"));
}
