// Scripts over D-Bus: a private dbus-daemon, the application object
// registered on one connection and a script's calls on another.
#include "platform/alerts.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "platform/workspace.h"
#include "server/configurator.h"
#include "server/vagrant_helper.h"
#include "server/vm_environment.h"
#include "shell/app_delegate.h"
#include "shell/keys.h"
#include "shell/scripting_bus.h"
#include "shell/window/main_window_controller.h"
#include "store/application_extras.h"
#include "store/change_tracker.h"
#include "store/keys.h"
#include "store/website_store.h"
#include "support/dbus_daemon.h"
#include "support/fake_vagrant_fixture.h"
#include "support/recording_sshd.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QProcess>

using namespace ltf;
using ltf::test::FakeVagrant;
using ltf::test::spinFor;
using ltf::test::spinUntil;

namespace {

const QString kService = QStringLiteral("com.fernhollow.Lanternfold");
const QString kApp = QStringLiteral("com.fernhollow.Lanternfold.Application");
const QString kSite = QStringLiteral("com.fernhollow.Lanternfold.Website");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr const char* kMachineId = "1a2b3c";

// Counts Website records as a readCommitted read of the shared store sees them. A website made by
// makeWebsite and not yet read is not counted, which the tests use to tell a pending website from
// a stored one.
qsizetype storedRecords()
{
    qsizetype count = 0;
    WebsiteStore::shared()->readCommitted([&](RecordContext& context) { count = Website::findAll(context).size(); });
    return count;
}

} // namespace

// Runs a private bus with two connections. The server connection carries the application objects
// and the script connection sends requests the way an outside client would. Each test first calls
// openStore, which is enough for the object model, or launch, which does a whole start-up against
// a fake Vagrant and a recording sshd.
class ScriptingTest : public ltf::test::TempHomeTest {
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        // Unsetting VAGRANT_HOME keeps whatever the caller's shell has set out of the fake Vagrant
        // runs.
        qunsetenv("VAGRANT_HOME");
        Environment& environment = Environment::shared();
        environment.updateFeedURL = QString();
        // The hosts file is written inside the temporary home, so an apply edits that copy and
        // nothing outside the test.
        environment.hostsFilePath = writeFile(QStringLiteral("etc/hosts"), "127.0.0.1 localhost\n");
        // The record: runner is what the last part of
        // ApplyChangesRightAfterASetAppliesItAndMarksClean swaps for record-cancel: to make an
        // apply stop early.
        environment.adminRunner = QStringLiteral("record:") + home() + QStringLiteral("/admin.jsonl");
        environment.portForwardingUnitPath = home() + QStringLiteral("/system/ports.service");
        // Alerts and workspace are replaced for the whole test.
        // MachineCommandsRunTheirVagrantCommand reads the alerts presenter to check that scripts
        // are never asked anything.
        alerts = std::make_shared<ScriptedAlertPresenter>();
        Alerts::setPresenter(alerts);
        workspace = std::make_shared<RecordingWorkspace>();
        Workspace::setImplementation(workspace);

        QString reason;
        // Without a dbus-daemon the test is skipped, not failed. GTEST_SKIP inside SetUp also
        // keeps the test body from running.
        if (!bus.start(&reason))
            GTEST_SKIP() << reason.toStdString();
        // Server and script are separate connections, so every request crosses the daemon even
        // though both ends live in this process.
        server = bus.connect(QStringLiteral("lanternfold"));
        script = bus.connect(QStringLiteral("script"));
        ASSERT_TRUE(server.isConnected());
        ASSERT_TRUE(script.isConnected());
    }
    // Resets run in reverse order of construction. ScriptingBus was built on the application, and
    // the application was built on the delegate, so each goes before what it refers to. The store
    // closes only after all of them.
    void TearDown() override
    {
        scripting.reset();
        application.reset();
        delegate.reset();
        WebsiteStore::close();
        fake.reset();
        sshd.reset();
        Alerts::setPresenter(nullptr);
        Workspace::setImplementation(nullptr);
        // Deletes the windows launch made through the window factory, so none outlive the test.
        qDeleteAll(QApplication::topLevelWidgets());
        TempHomeTest::TearDown();
    }

    // The store and the delegate, no start-up: enough for the object model.
    void openStore()
    {
        // No window factory and no launching callbacks. Only the store, the delegate and the bus
        // objects exist, so no machine or Apache is involved.
        ASSERT_NE(WebsiteStore::open(), nullptr);
        delegate = std::make_unique<AppDelegate>();
        registerScripting();
    }
    // A whole start-up with a fake Vagrant and the recording sshd as the machine.
    void launch()
    {
        // The recording sshd plays the machine. If it cannot start, the test is skipped like a
        // missing bus in SetUp.
        sshd = std::make_unique<ltf::test::RecordingSshd>();
        QString reason;
        if (!sshd->start(&reason))
            GTEST_SKIP() << reason.toStdString();
        fake = std::make_unique<FakeVagrant>(makeFolder(QStringLiteral("fake")));
        ASSERT_TRUE(fake->isValid());
        // Writes a machine index entry saying machine kMachineId is running in the project
        // directory, so start-up finds an existing running machine.
        FakeVagrant::writeMachineIndex(QString::fromLatin1(kMachineId), ApplicationExtras::vagrantProjectDirectory(),
                                       QStringLiteral("running"));
        delegate = std::make_unique<AppDelegate>();
        // The two launching callbacks are called in the order the platform would call them.
        delegate->setWindowFactory({.mainWindow = makeMainWindow});
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        // Start-up restarts Apache once, so later counts start from one. The first apply after
        // launch is expected to make it two.
        ASSERT_TRUE(spinUntil([&] { return restarts() == 1; }));
        registerScripting();
    }
    // Must run after the delegate exists. The application object takes the delegate, ScriptingBus
    // takes the application, and registerOn publishes them on the server connection.
    void registerScripting()
    {
        application = std::make_unique<LTFApplication>(*delegate);
        scripting = std::make_unique<ScriptingBus>(*application);
        ASSERT_TRUE(scripting->registerOn(server));
    }

    // Counts only exact copies of the Apache restart command among the commands the sshd recorded.
    int restarts() const { return int(sshd->commands().count(QString::fromLatin1(vm::kApacheRestartCommand))); }
    // A script's applyChanges, and the end of the apply it started.
    void applyAndWait()
    {
        ASSERT_EQ(call(QStringLiteral("/"), kApp, QStringLiteral("applyChanges")).type(), QDBusMessage::ReplyMessage);
        ASSERT_TRUE(spinUntil([] { return !Configurator::sharedInstance().isBusy(); }));
    }
    // The conf file path for a website is <sites-available>/<name>.<kLocalSiteDomain>.conf. For
    // example, "alpha" becomes alpha.<domain>.conf.
    static QString conf(const char* name)
    {
        return ApplicationExtras::localSitesAvailableDirectory()
            + QStringLiteral("/%1.%2.conf").arg(QString::fromLatin1(name), QString::fromLatin1(kLocalSiteDomain));
    }

    // Every request is addressed to kService through the script connection. The returned message
    // is either a reply or an error, and callers check its type and errorName themselves.
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
        message.setArguments(arguments);
        return ltf::test::waitForReply(script.asyncCall(message));
    }
    // Properties.Get answers with one variant. The reply's first argument is unwrapped from
    // QDBusVariant. If the call fails, the EXPECT reports the error and an invalid QVariant is
    // returned.
    QVariant get(const QString& path, const QString& interface, const QString& name)
    {
        const QDBusMessage reply = call(path, kProperties, QStringLiteral("Get"), {interface, name});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    // Always targets the Website interface. The value is wrapped in QDBusVariant because Set takes
    // a variant; an unwrapped value is refused with InvalidArgs, as one row of
    // WrongRequestsAreRefusedAndCreateNothing shows.
    QDBusMessage set(const QString& path, const QString& name, const QVariant& value)
    {
        return call(path, kProperties, QStringLiteral("Set"), {kSite, name, QVariant::fromValue(QDBusVariant(value))});
    }
    // The websites property is an array of object paths. It arrives as a QDBusArgument that has to
    // be streamed into a list before the paths can be read.
    QStringList websites()
    {
        QStringList paths;
        const QVariant value = get(QStringLiteral("/"), kApp, QStringLiteral("websites"));
        QList<QDBusObjectPath> list;
        value.value<QDBusArgument>() >> list;
        for (const QDBusObjectPath& path : list)
            paths << path.path();
        return paths;
    }
    // Returns the new website's object path. An error reply fails the EXPECT and yields an empty
    // path.
    QString makeWebsite()
    {
        const QDBusMessage reply = call(QStringLiteral("/"), kApp, QStringLiteral("makeWebsite"));
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().value(0).value<QDBusObjectPath>().path();
    }
    // A stored website with a folder, as the user made it.
    QString storedWebsite(const QString& name)
    {
        const QString folder = makeFolder(QStringLiteral("sites/") + name);
        QString guid;
        WebsiteStore::shared()->saveWithBlockAndWait([&](RecordContext& context) {
            WebsitePtr website = Website::create(context);
            website->setDomainName(name);
            website->setLocalPath(folder);
            guid = website->guid();
        });
        return ScriptingBus::objectPath(guid);
    }
    static bool needsFullRestart()
    {
        return Defaults::standard().boolForKey(QString::fromLatin1(kNeedsToDoAFullRestart));
    }

    ltf::test::DBusDaemon bus;
    // Both connections start out unnamed and disconnected. SetUp replaces them with the daemon's
    // connections.
    QDBusConnection server{QString()};
    QDBusConnection script{QString()};
    std::shared_ptr<ScriptedAlertPresenter> alerts;
    std::shared_ptr<RecordingWorkspace> workspace;
    std::unique_ptr<ltf::test::RecordingSshd> sshd;
    std::unique_ptr<FakeVagrant> fake;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<LTFApplication> application;
    std::unique_ptr<ScriptingBus> scripting;
};

// The table shows the escaping rule. Letters and digits stay as they are. Every other UTF-8 byte
// becomes an underscore and two lowercase hex digits, so "-" becomes "_2d" and "_" itself becomes
// "_5f". The two-byte character becomes two escapes.
TEST(ScriptingPaths, GuidsEscapeToPathElementsAndBack)
{
    const std::pair<const char*, const char*> cases[] = {
        {"0D3A-b9", "0D3A_2db9"},
        {"a_b.c", "a_5fb_2ec"},
        {"\xc3\xa9", "_c3_a9"}, // one character, two UTF-8 bytes
        {"ABCxyz019", "ABCxyz019"},
    };
    for (const auto& [guid, element] : cases) {
        SCOPED_TRACE(guid);
        EXPECT_EQ(ScriptingBus::escapeGUID(QString::fromUtf8(guid)), QString::fromLatin1(element));
        EXPECT_EQ(ScriptingBus::unescapeGUID(QString::fromLatin1(element)), QString::fromUtf8(guid));
    }
    // Texts no guid escapes to name nothing.
    for (const char* element : {"_2D", "_2", "_zz", "a_", "_41"})
        EXPECT_FALSE(ScriptingBus::unescapeGUID(QString::fromLatin1(element)).has_value()) << element;
}

TEST(ScriptingBus, OnlyALocalSessionBusIsUsed)
{
    // Unix socket addresses count as local, including semicolon-separated lists of them. A tcp or
    // nonce-tcp entry anywhere in the list makes the whole address non-local, and an empty address
    // is refused.
    const std::pair<const char*, bool> cases[] = {
        {"unix:path=/run/user/1000/bus", true},
        {"unix:abstract=/tmp/dbus-x,guid=0a", true},
        {"unix:path=/a;unix:path=/b", true},
        {"tcp:host=127.0.0.1,port=5555", false},
        {"nonce-tcp:host=localhost,port=1", false},
        {"unix:path=/a;tcp:host=203.0.113.5,port=1", false},
        {"", false},
    };
    for (const auto& [address, local] : cases)
        EXPECT_EQ(ScriptingBus::isLocalBusAddress(QString::fromLatin1(address)), local) << address;
}

// A made website is pending. It is listed after the stored ones but stays out of the store until
// something reads it.
TEST_F(ScriptingTest, AMadeWebsiteIsListedAndCreatedOnItsFirstRead)
{
    openStore();
    const QString existing = storedWebsite(QStringLiteral("alpha"));
    const QString made = makeWebsite();
    ASSERT_TRUE(made.startsWith(QStringLiteral("/websites/")));
    // Listed after the stored records, but not stored.
    EXPECT_EQ(websites(), (QStringList{existing, made}));
    EXPECT_EQ(storedRecords(), 1);
    // The pending guid is held by the application object, not by the store.
    EXPECT_EQ(application->pendingGUIDs().size(), 1);

    // The first read creates the record with the defaults of a new website.
    EXPECT_EQ(get(made, kSite, QStringLiteral("domainName")).toString(), QStringLiteral("new-website"));
    // The read stored the record and emptied the pending set. The listing and the path stay the
    // same, so a script's path keeps working.
    EXPECT_EQ(storedRecords(), 2);
    EXPECT_TRUE(application->pendingGUIDs().isEmpty());
    EXPECT_EQ(websites(), (QStringList{existing, made}));
    // The guid property equals the unescaped last path element, which shows that the path and the
    // record agree.
    EXPECT_EQ(get(made, kSite, QStringLiteral("guid")).toString(),
              *ScriptingBus::unescapeGUID(made.section(QLatin1Char('/'), -1)));
    EXPECT_EQ(get(made, kSite, QStringLiteral("publicURL")).toString(), QString(""));
    EXPECT_EQ(get(made, kSite, QStringLiteral("enabled")), QVariant(true));
}

// Each Set must mark the website and the application dirty at once, and a Get straight after it
// must return the new value.
TEST_F(ScriptingTest, ASetIsDirtyAtOnceAndReadBackAtOnce)
{
    openStore();
    const QString site = storedWebsite(QStringLiteral("alpha"));
    // Cleared once before the first isDirty read, and again before each row so every row judges
    // its own change.
    Defaults::standard().setBool(QString::fromLatin1(kNeedsToDoAFullRestart), false);
    EXPECT_FALSE(get(QStringLiteral("/"), kApp, QStringLiteral("isDirty")).toBool());

    // Only a change that moves synced folders needs the machine reloaded.
    struct Row {
        const char* property;
        QVariant value;
        bool fullRestart;
    };
    // Setting domainName to the name it already has still marks the website dirty but needs no
    // full restart. "enabled" false comes before true, so the true row is a real change back.
    // Re-enabling, renaming and moving the folder each need the full restart.
    const Row rows[] = {
        {"webRoot", QStringLiteral("public"), false},
        {"virtualHostDirectives", QStringLiteral("ServerAdmin a@example.com"), false},
        {"directoryDirectives", QStringLiteral("Options -Indexes"), false},
        {"domainName", QStringLiteral("alpha"), false}, // the same name
        {"enabled", false, false},
        {"enabled", true, true},
        {"domainName", QStringLiteral("beta"), true},
        {"localPath", QStringLiteral("/srv/beta"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.property);
        Defaults::standard().setBool(QString::fromLatin1(kNeedsToDoAFullRestart), false);
        // Marking clean before each row keeps a dirty state left by the previous row from hiding a
        // Set that marks nothing.
        ChangeTracker::sharedInstance().markClean();
        const QDBusMessage reply = set(site, QString::fromLatin1(row.property), row.value);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_TRUE(ChangeTracker::sharedInstance().isDirty());
        EXPECT_EQ(needsFullRestart(), row.fullRestart);
        // The value read back must be equal in type as well as in content, for example a bool for
        // "enabled".
        EXPECT_EQ(get(site, kSite, QString::fromLatin1(row.property)), row.value);
        EXPECT_TRUE(get(site, kSite, QStringLiteral("isDirty")).toBool());
        EXPECT_TRUE(get(QStringLiteral("/"), kApp, QStringLiteral("isDirty")).toBool());
    }
    // The last row moved the website to /srv/beta, which does not exist. The website is then not
    // valid, and localURL is empty.
    EXPECT_EQ(get(site, kSite, QStringLiteral("localURL")).toString(), QString("")) << "no such folder: not valid";
}

TEST_F(ScriptingTest, WrongRequestsAreRefusedAndCreateNothing)
{
    // Every row must fail with the named error and change nothing. The checks after the loop
    // confirm that no record, pending guid or dirty mark was created and that the name is
    // unchanged.
    openStore();
    const QString site = storedWebsite(QStringLiteral("alpha"));
    const qsizetype before = storedRecords();
    struct Row {
        QString path;
        QString interface;
        QString method;
        QVariantList arguments;
        QString error;
    };
    const QString unknownObject = QStringLiteral("org.freedesktop.DBus.Error.UnknownObject");
    const QString invalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    const QString unknownInterface = QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface");
    // A well-formed escaped guid with no record behind it gives UnknownObject: unlike a made
    // website, a Get does not create it. "not_zz" does not unescape, and /elsewhere is outside the
    // object tree.
    const Row rows[] = {
        {QStringLiteral("/websites/00000000_2d0000"), kProperties, QStringLiteral("Get"), {kSite, QStringLiteral("domainName")}, unknownObject},
        {QStringLiteral("/websites/not_zz"), kSite, QStringLiteral("delete"), {}, unknownObject},
        {QStringLiteral("/elsewhere"), kApp, QStringLiteral("restart"), {}, unknownObject},
        {site, kProperties, QStringLiteral("Set"), {kSite, QStringLiteral("isDirty"), QVariant::fromValue(QDBusVariant(false))},
         QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly")},
        {site, kProperties, QStringLiteral("Set"), {kSite, QStringLiteral("enabled"), QVariant::fromValue(QDBusVariant(QStringLiteral("yes")))},
         QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")},
        {site, kProperties, QStringLiteral("Get"), {kSite, QStringLiteral("password")}, QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty")},
        {QStringLiteral("/"), kProperties, QStringLiteral("Set"), {kApp, QStringLiteral("isDirty"), QVariant::fromValue(QDBusVariant(true))},
         QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly")},
        {QStringLiteral("/"), kApp, QStringLiteral("formatDisk"), {}, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")},
        // Arguments that do not match the method.
        {QStringLiteral("/"), kApp, QStringLiteral("applyChanges"), {true}, invalidArgs},
        {QStringLiteral("/"), kApp, QStringLiteral("makeWebsite"), {QStringLiteral("beta")}, invalidArgs},
        {site, kSite, QStringLiteral("delete"), {1}, invalidArgs},
        {site, kProperties, QStringLiteral("Get"), {kSite}, invalidArgs},
        {site, kProperties, QStringLiteral("Set"), {kSite, QStringLiteral("domainName"), QStringLiteral("gamma")}, invalidArgs},
        {QStringLiteral("/"), kProperties, QStringLiteral("GetAll"), {kApp, kApp}, invalidArgs},
        {QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"), {1}, invalidArgs},
        // Interfaces the object does not have.
        {QStringLiteral("/"), kSite, QStringLiteral("delete"), {}, unknownInterface},
        {site, kApp, QStringLiteral("applyChanges"), {}, unknownInterface},
        {site, QStringLiteral("org.example.Nothing"), QStringLiteral("delete"), {}, unknownInterface},
        {QStringLiteral("/websites"), kProperties, QStringLiteral("GetAll"), {kSite}, unknownInterface},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString() + " " + row.method.toStdString());
        const QDBusMessage reply = call(row.path, row.interface, row.method, row.arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), row.error);
    }
    EXPECT_EQ(storedRecords(), before);
    EXPECT_TRUE(application->pendingGUIDs().isEmpty());
    EXPECT_FALSE(ChangeTracker::sharedInstance().isDirty());
    EXPECT_EQ(get(site, kSite, QStringLiteral("domainName")), QStringLiteral("alpha"));
}

// A deletion is in the store as soon as the script has its answer; an apply
// first saves whatever the main context still holds.
TEST_F(ScriptingTest, DeleteIsStoredAtOnceAndApplySavesFirst)
{
    openStore();
    const QString keep = storedWebsite(QStringLiteral("alpha"));
    const QString gone = storedWebsite(QStringLiteral("beta"));
    // The delete reply means the record is already gone from the store. The path stops answering
    // at once, and the application listing drops it.
    const QDBusMessage reply = call(gone, kSite, QStringLiteral("delete"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(websites(), QStringList{keep});
    // Its virtual host goes only with the next apply.
    EXPECT_TRUE(ChangeTracker::sharedInstance().isDirty());
    EXPECT_EQ(storedRecords(), 1);
    EXPECT_EQ(call(gone, kProperties, QStringLiteral("Get"), {kSite, QStringLiteral("guid")}).errorName(),
              QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));

    // Deletes the remaining record in the main context without saving it. Only applyChanges saving
    // first can bring the stored count to zero.
    RecordContext& main = WebsiteStore::mainContext();
    main.deleteRecord(Website::findAll(main).front());
    ASSERT_EQ(call(QStringLiteral("/"), kApp, QStringLiteral("applyChanges")).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(storedRecords(), 0);
}

// Proxies hear of every change, whatever made it, in one
// PropertiesChanged per object and turn of the event loop: gdbus, the
// desktop's own client, watches.
TEST_F(ScriptingTest, PropertyChangesAreAnnouncedOncePerTurn)
{
    openStore();
    const QString site = storedWebsite(QStringLiteral("alpha"));
    const QString guid = *ScriptingBus::unescapeGUID(site.section(QLatin1Char('/'), -1));
    // gdbus monitor watches the private bus for messages to and from kService, and its output text
    // is what the checks search.
    QProcess monitor;
    monitor.setProcessChannelMode(QProcess::MergedChannels);
    monitor.start(QStringLiteral("gdbus"), {QStringLiteral("monitor"), QStringLiteral("--address"), bus.address(),
                                            QStringLiteral("--dest"), kService});
    QByteArray seen;
    // Keeps appending monitor output to seen until the text appears or spinUntil gives up.
    const auto watch = [&](const QByteArray& text) {
        return spinUntil([&] {
            seen += monitor.readAll();
            return seen.contains(text);
        });
    };
    // "is owned by" shows that the monitor has resolved the service's owner. Waiting for it means
    // no later signal is missed.
    ASSERT_TRUE(watch("is owned by")) << seen.toStdString();
    // siteChange and appChange are the start of a PropertiesChanged line for the website object
    // and the root object.
    const QByteArray siteChange = site.toUtf8() + ": org.freedesktop.DBus.Properties.PropertiesChanged ('" + kSite.toUtf8();
    const QByteArray appChange = "/: org.freedesktop.DBus.Properties.PropertiesChanged ('" + kApp.toUtf8();
    // Returns the most recent line starting with the given prefix by scanning the lines from the
    // end. It returns an empty array if no line matches.
    const auto lastLine = [&](const QByteArray& start) {
        const QList<QByteArray> lines = seen.split('\n');
        for (auto it = lines.crbegin(); it != lines.crend(); ++it)
            if (it->startsWith(start))
                return *it;
        return QByteArray();
    };

    // A script reads the website, then renames it.
    ASSERT_EQ(call(site, kProperties, QStringLiteral("GetAll"), {kSite}).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(set(site, QStringLiteral("domainName"), QStringLiteral("gamma")).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(watch("'domainName': <'gamma'>")) << seen.toStdString();
    EXPECT_TRUE(lastLine(siteChange).contains("'localURL': <'http://gamma.")) << "derived values follow";
    EXPECT_FALSE(lastLine(siteChange).contains("'localPath'")) << "only what changed";
    EXPECT_TRUE(seen.contains(siteChange + "', {'isDirty': <true>}"));
    EXPECT_TRUE(seen.contains(appChange + "', {'isDirty': <true>}"));

    // Two changes in one turn (a recipe's, say): one signal with both.
    const qsizetype before = seen.count(siteChange);
    ASWebsite::newWithGUID(*application, guid).setValue(QStringLiteral("webRoot"), QStringLiteral("public"));
    ASWebsite::newWithGUID(*application, guid).setValue(QStringLiteral("virtualHostDirectives"), QStringLiteral("# both"));
    WebsiteStore::shared()->flush();
    ASSERT_TRUE(watch("'virtualHostDirectives': <'# both'>")) << seen.toStdString();
    // The wait gives a possible second signal time to arrive before the count is checked.
    spinFor(200);
    seen += monitor.readAll();
    EXPECT_EQ(seen.count(siteChange), before + 1);
    EXPECT_TRUE(lastLine(siteChange).contains("'webRoot': <'public'>"));

    // The tunnel service stores a public address.
    WebsiteStore::shared()->saveWithBlockAndWait([&](RecordContext& context) {
        Website::findFirstByAttribute(context, QStringLiteral("guid"), guid)->setNgrokURL(QStringLiteral("https://gamma.example.test"));
    });
    ASSERT_TRUE(watch("'publicURL': <'https://gamma.example.test'>")) << seen.toStdString();

    // The list of websites grows and shrinks; applying cleans.
    const QString made = makeWebsite();
    // The made website must show up in the root object's websites property. Deleting the stored
    // site must then remove its path from the next announcement.
    ASSERT_TRUE(spinUntil([&] {
        seen += monitor.readAll();
        return lastLine(appChange).contains("'websites'") && lastLine(appChange).contains(made.toUtf8());
    })) << seen.toStdString();
    ASSERT_EQ(call(site, kSite, QStringLiteral("delete")).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(spinUntil([&] {
        seen += monitor.readAll();
        return lastLine(appChange).contains("'websites'") && !lastLine(appChange).contains(site.toUtf8());
    })) << seen.toStdString();
    // The monitor is killed and reaped so it does not outlive the bus.
    monitor.kill();
    monitor.waitForFinished();
}

TEST_F(ScriptingTest, IntrospectionDescribesEveryObject)
{
    openStore();
    const QString site = storedWebsite(QStringLiteral("alpha"));
    const QString made = makeWebsite();
    // Each object answers Introspect with XML describing its interfaces, methods, properties and
    // child nodes.
    const auto introspect = [&](const QString& path) {
        const QDBusMessage reply = call(path, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        return reply.arguments().value(0).toString();
    };
    const QString root = introspect(QStringLiteral("/"));
    EXPECT_TRUE(root.contains(QStringLiteral("<interface name=\"com.fernhollow.Lanternfold.Application\">")));
    EXPECT_TRUE(root.contains(QStringLiteral("<method name=\"destroy\"/>")));
    EXPECT_TRUE(root.contains(QStringLiteral("<property name=\"websites\" type=\"ao\" access=\"read\"/>")));
    // The root lists websites as a child node. /websites in turn lists each website by its escaped
    // guid, including the pending one.
    EXPECT_TRUE(root.contains(QStringLiteral("<node name=\"websites\"/>")));
    const QString list = introspect(QStringLiteral("/websites"));
    EXPECT_TRUE(list.contains(QStringLiteral("<node name=\"%1\"/>").arg(site.section(QLatin1Char('/'), -1))));
    EXPECT_TRUE(list.contains(QStringLiteral("<node name=\"%1\"/>").arg(made.section(QLatin1Char('/'), -1))));
    const QString one = introspect(site);
    EXPECT_TRUE(one.contains(QStringLiteral("<property name=\"domainName\" type=\"s\" access=\"readwrite\"/>")));
    EXPECT_TRUE(one.contains(QStringLiteral("<property name=\"isDirty\" type=\"b\" access=\"read\"/>")));
    EXPECT_TRUE(one.contains(QStringLiteral("<method name=\"delete\"/>")));
    // Only the stored website exists afterwards. Listing and introspecting the made website did
    // not store it.
    EXPECT_EQ(storedRecords(), 1) << "introspection creates nothing";
}

TEST_F(ScriptingTest, DbusSendReachesTheApplication)
{
    openStore();
    storedWebsite(QStringLiteral("alpha"));
    // Marks a guid dirty straight in the ChangeTracker, so the expected answer of true comes from
    // shared state, not from a Set.
    ChangeTracker::sharedInstance().markWebsiteDirty(QStringLiteral("X"));
    QProcess send;
    // dbus-send runs as a separate process, talking to the private bus address like any outside
    // tool.
    send.start(QStringLiteral("dbus-send"),
               {QStringLiteral("--bus=") + bus.address(), QStringLiteral("--print-reply"), QStringLiteral("--dest=") + kService,
                QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                QStringLiteral("string:") + kApp, QStringLiteral("string:isDirty")});
    ASSERT_TRUE(send.waitForStarted());
    // Spinning until the process stops, instead of calling waitForFinished, keeps this thread's
    // event loop running. The server connection in this process needs that loop to answer.
    ASSERT_TRUE(spinUntil([&] { return send.state() == QProcess::NotRunning; }));
    EXPECT_EQ(send.exitCode(), 0) << send.readAllStandardError().toStdString();
    EXPECT_TRUE(send.readAllStandardOutput().contains("variant       boolean true"));
}

TEST_F(ScriptingTest, ApplyChangesRightAfterASetAppliesItAndMarksClean)
{
    // After launch one Apache restart has been seen. The first apply must make it two.
    launch();
    const QString site = storedWebsite(QStringLiteral("alpha"));
    Defaults::standard().setBool(QString::fromLatin1(kNeedsToDoAFullRestart), false);
    // Both Sets go out and the apply follows straight after, with no wait between them, to show
    // that the apply picks up values set just before it.
    ASSERT_EQ(set(site, QStringLiteral("webRoot"), QStringLiteral("")).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(set(site, QStringLiteral("virtualHostDirectives"), QStringLiteral("# gamma")).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(call(QStringLiteral("/"), kApp, QStringLiteral("applyChanges")).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(spinUntil([&] { return restarts() == 2; })) << "Apache restarted at the machine";
    EXPECT_TRUE(spinUntil([] { return !ChangeTracker::sharedInstance().isDirty(); })) << "clean once Apache runs";
    EXPECT_TRUE(ltf::test::readFile(conf("alpha")).contains("# gamma")) << "the value set just before is applied";

    // A renamed website gets its own virtual host; the machine reloads.
    const QString reload = fake->vagrantPath() + QStringLiteral(" reload 1a2b3c");
    const qsizetype reloads = fake->calls().count(reload);
    ASSERT_EQ(set(site, QStringLiteral("domainName"), QStringLiteral("gamma")).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(call(QStringLiteral("/"), kApp, QStringLiteral("applyChanges")).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(spinUntil([&] { return fake->calls().count(reload) == reloads + 1; }));
    // The new conf file must already be in place when the machine reloads, and the old name's file
    // must be gone.
    EXPECT_TRUE(QFile::exists(conf("gamma"))) << "in place before the reload";
    EXPECT_FALSE(QFile::exists(conf("alpha")));
    EXPECT_TRUE(spinUntil([] { return !ChangeTracker::sharedInstance().isDirty(); })) << "clean after the reload";

    // Two applies in a row while the machine is slow to test: the second,
    // whose directive Apache refuses, waits; its change stays unapplied.
    const int restartsBefore = restarts();
    // Holding the sshd's batch tests keeps the first apply busy, so the second applyChanges
    // arrives while the first is still running.
    sshd->holdBatchTests(true);
    ASSERT_EQ(set(site, QStringLiteral("virtualHostDirectives"), QStringLiteral("# delta")).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(call(QStringLiteral("/"), kApp, QStringLiteral("applyChanges")).type(), QDBusMessage::ReplyMessage);
    // The refusal is set up before the directive is set, so the Apache test for the second apply
    // fails.
    sshd->refuseDirective(QStringLiteral("Header set X-Gamma"));
    ASSERT_EQ(set(site, QStringLiteral("virtualHostDirectives"), QStringLiteral("Header set X-Gamma")).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(call(QStringLiteral("/"), kApp, QStringLiteral("applyChanges")).type(), QDBusMessage::ReplyMessage);
    sshd->holdBatchTests(false);
    // Only the first apply restarts Apache. After it the Configurator goes idle, and the extra 300
    // ms give a wrongful second restart time to show.
    EXPECT_TRUE(spinUntil([&] { return restarts() == restartsBefore + 1 && !Configurator::sharedInstance().isBusy(); }));
    spinFor(300);
    EXPECT_EQ(restarts(), restartsBefore + 1);
    // The refused change stays dirty and is never written, while Apache keeps running on the
    // previous files.
    EXPECT_TRUE(ChangeTracker::sharedInstance().isDirty());
    EXPECT_FALSE(ltf::test::readFile(conf("gamma")).contains("X-Gamma"));
    EXPECT_TRUE(sshd->apacheRuns());

    // An apply that stops early (the hosts file was not installed) keeps the changes.
    Environment::shared().adminRunner = QStringLiteral("record-cancel:") + home() + QStringLiteral("/admin.jsonl");
    ASSERT_EQ(set(site, QStringLiteral("webRoot"), QStringLiteral("public")).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(call(QStringLiteral("/"), kApp, QStringLiteral("applyChanges")).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(ChangeTracker::sharedInstance().isDirty());
}

// What an apply counts as applied is what its files carried: a website
// changed or deleted while the machine tests them stays to apply, with the
// application's isDirty, until an apply carries that change too.
TEST_F(ScriptingTest, AnEditOrADeletionMadeWhileAnApplyRunsStaysUnapplied)
{
    launch();
    const QString ed = storedWebsite(QStringLiteral("ed"));
    const QString w = storedWebsite(QStringLiteral("w"));
    const QString wGUID = get(w, kSite, QStringLiteral("guid")).toString();
    // Builds a "Header always set" directive from a name and a number. The numbers tell which edit
    // a conf file carries.
    const auto header = [](const char* name, int value) {
        return QStringLiteral("Header always set %1 \"%2\"").arg(QString::fromLatin1(name)).arg(value);
    };
    ASSERT_EQ(set(ed, QStringLiteral("virtualHostDirectives"), header("X-V", 1)).type(), QDBusMessage::ReplyMessage);
    // A first clean apply, so everything dirty afterwards comes from the edits below.
    applyAndWait();
    ASSERT_FALSE(get(QStringLiteral("/"), kApp, QStringLiteral("isDirty")).toBool());

    ASSERT_EQ(set(ed, QStringLiteral("virtualHostDirectives"), header("X-V", 2)).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(set(w, QStringLiteral("virtualHostDirectives"), header("X-W", 2)).type(), QDBusMessage::ReplyMessage);
    // Counts the machine's "apache2ctl -t -d" calls. A rise shows the apply has written its files
    // and is testing them.
    const auto batchTests = [&] { return sshd->machineCalls().filter(QStringLiteral("apache2ctl -t -d ")).size(); };
    const qsizetype testsBefore = batchTests();
    sshd->holdBatchTests(true);
    ASSERT_EQ(call(QStringLiteral("/"), kApp, QStringLiteral("applyChanges")).type(), QDBusMessage::ReplyMessage);
    // With the batch held, the apply is now paused between writing files and restarting. The edit
    // and the delete below land in that window.
    ASSERT_TRUE(spinUntil([&] { return batchTests() > testsBefore; }));
    // While the machine tests that batch.
    ASSERT_EQ(set(ed, QStringLiteral("virtualHostDirectives"), header("X-V", 3)).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(call(w, kSite, QStringLiteral("delete")).type(), QDBusMessage::ReplyMessage);
    sshd->holdBatchTests(false);
    ASSERT_TRUE(spinUntil([] { return !Configurator::sharedInstance().isBusy(); }));
    // The apply carried edit 2 only. Edit 3 and the deletion came later, so w's conf file is still
    // there and both websites stay dirty.
    EXPECT_TRUE(ltf::test::readFile(conf("ed")).contains(header("X-V", 2).toUtf8()));
    EXPECT_TRUE(QFile::exists(conf("w")));
    EXPECT_TRUE(get(QStringLiteral("/"), kApp, QStringLiteral("isDirty")).toBool());
    EXPECT_TRUE(get(ed, kSite, QStringLiteral("isDirty")).toBool());
    EXPECT_TRUE(ChangeTracker::sharedInstance().containsGUID(wGUID));
    // The status counts both websites: the edited one and the deleted one whose guid is still
    // tracked.
    EXPECT_EQ(ChangeTracker::sharedInstance().fullStatusString(), QStringLiteral("2 websites have unsaved changes"));

    // The next apply carries both.
    applyAndWait();
    EXPECT_TRUE(ltf::test::readFile(conf("ed")).contains(header("X-V", 3).toUtf8()));
    EXPECT_FALSE(QFile::exists(conf("w")));
    EXPECT_FALSE(get(QStringLiteral("/"), kApp, QStringLiteral("isDirty")).toBool());
}

// A Save that changes nothing that a reload reads does not reload the
// machine, and one that changes nothing for the machine does not restart
// Apache either; a website another one's typing did not change keeps its
// state.
TEST_F(ScriptingTest, SavesThatChangeNothingForTheMachineNeitherReloadNorRestart)
{
    launch();
    const QString hello = storedWebsite(QStringLiteral("hello"));
    const QString probe = storedWebsite(QStringLiteral("probe3"));
    const QString scratch = storedWebsite(QStringLiteral("scratch"));
    const QString never = storedWebsite(QStringLiteral("never"));
    // scratch gets a folder that does not exist, which makes it invalid, and never is disabled.
    // After this apply, neither is served.
    ASSERT_EQ(set(scratch, QStringLiteral("localPath"), home() + QStringLiteral("/missing")).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(set(never, QStringLiteral("enabled"), false).type(), QDBusMessage::ReplyMessage);
    applyAndWait();
    ASSERT_FALSE(get(QStringLiteral("/"), kApp, QStringLiteral("isDirty")).toBool());
    // Gathers the Vagrantfile and every sites-available file, name and contents, in name order.
    // Equal results before and after mean the machine saw no change.
    const auto machineFiles = [] {
        QByteArray files = ltf::test::readFile(ApplicationExtras::vagrantProjectDirectory() + QStringLiteral("/Vagrantfile"));
        const QString sites = ApplicationExtras::localSitesAvailableDirectory();
        for (const QString& name : QDir(sites).entryList(QDir::Files, QDir::Name))
            files += name.toUtf8() + '\n' + ltf::test::readFile(sites + QLatin1Char('/') + name);
        return files;
    };
    const auto reloads = [&] { return fake->calls().filter(QStringLiteral(" reload ")).size(); };
    const QByteArray before = machineFiles();
    const qsizetype reloadsBefore = reloads();
    const int restartsBefore = restarts();

    struct Row {
        const char* save;
        std::function<void()> change;
    };
    // Each row makes the application dirty with a change the machine does not see: renaming an
    // invalid website, deleting one that was never served, or briefly taking another website's
    // name. The row's apply must then neither reload nor restart, must leave the files alone, and
    // must leave everything clean.
    const Row rows[] = {
        {"an invalid website renamed",
         [&] { ASSERT_EQ(set(scratch, QStringLiteral("domainName"), QStringLiteral("scratch2")).type(), QDBusMessage::ReplyMessage); }},
        {"a never-served website deleted",
         [&] { ASSERT_EQ(call(never, kSite, QStringLiteral("delete")).type(), QDBusMessage::ReplyMessage); }},
        {"a name another website holds, typed and withdrawn",
         [&] {
             // probe takes hello's name and then gives it back. The pauses let any knock-on
             // marking happen, and hello must stay clean both times.
             ASSERT_EQ(set(probe, QStringLiteral("domainName"), QStringLiteral("hello")).type(), QDBusMessage::ReplyMessage);
             spinFor(100);
             EXPECT_FALSE(get(hello, kSite, QStringLiteral("isDirty")).toBool());
             ASSERT_EQ(set(probe, QStringLiteral("domainName"), QStringLiteral("probe3")).type(), QDBusMessage::ReplyMessage);
             spinFor(100);
             EXPECT_FALSE(get(hello, kSite, QStringLiteral("isDirty")).toBool());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.save);
        row.change();
        EXPECT_TRUE(get(QStringLiteral("/"), kApp, QStringLiteral("isDirty")).toBool());
        applyAndWait();
        EXPECT_EQ(reloads(), reloadsBefore);
        EXPECT_EQ(restarts(), restartsBefore);
        EXPECT_EQ(machineFiles(), before);
        EXPECT_FALSE(get(QStringLiteral("/"), kApp, QStringLiteral("isDirty")).toBool());
        // An empty status string means no website is left reported as changed.
        EXPECT_EQ(ChangeTracker::sharedInstance().statusString(), QString(""));
    }
}

TEST_F(ScriptingTest, MachineCommandsRunTheirVagrantCommand)
{
    launch();
    // Powering on keeps the machine where it is.
    qputenv("FAKE_VAGRANT_PROJECT", ApplicationExtras::vagrantProjectDirectory().toUtf8());
    struct Row {
        const char* method;
        const char* arguments;
    };
    // Each application method maps to one Vagrant command line ending in the machine id. For
    // example, powerOff becomes "halt 1a2b3c" and destroy becomes "destroy -f 1a2b3c".
    const Row rows[] = {
        {"powerOff", "halt 1a2b3c"}, {"powerOn", "up --provider virtualbox 1a2b3c"}, {"restart", "reload 1a2b3c"},
        {"pause", "suspend 1a2b3c"}, {"resume", "resume 1a2b3c"}, {"update", "box update 1a2b3c"},
        {"destroy", "destroy -f 1a2b3c"},
    };
    int count = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        ASSERT_EQ(call(QStringLiteral("/"), kApp, QString::fromLatin1(row.method)).type(), QDBusMessage::ReplyMessage);
        // The call count must rise by exactly one and VagrantHelper must be idle before the next
        // row, so each command is matched to its own call.
        ASSERT_TRUE(spinUntil([&] {
            return fake->calls().size() == count + 1 && !VagrantHelper::sharedInstance().commandInProgress();
        }));
        ++count;
        EXPECT_EQ(fake->calls().last(), fake->vagrantPath() + QLatin1Char(' ') + QString::fromLatin1(row.arguments));
    }
    EXPECT_TRUE(alerts->alerts().isEmpty()) << "scripts are not asked";

    // connect: a terminal signed in to the machine.
    const QString record = home() + QStringLiteral("/terminal-argv");
    // The fake terminal writes its arguments one per line to a temporary file and renames it. The
    // record file only ever appears complete, so a poll never reads half of it.
    const QString terminal = writeFile(QStringLiteral("bin/terminal"),
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(record).toUtf8());
    // Owner read, write and execute are needed so the terminal command can run the script.
    QFile::setPermissions(terminal, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // connect runs this command with "-e" and then the machine command. The test only checks that
    // ssh is among the recorded arguments.
    Environment::shared().terminalCommand = terminal + QStringLiteral(" -e");
    ASSERT_EQ(call(QStringLiteral("/"), kApp, QStringLiteral("connect")).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(spinUntil([&] { return QFile::exists(record); }));
    EXPECT_TRUE(ltf::test::readFile(record).contains("ssh"));

    // openMainWindow follows the Dock icon's rule: the welcome window while
    // VirtualBox is missing, else the main window.
    QMainWindow* mainWindow = delegate->mainWindowController()->window();
    // The main window is hidden first, so only openMainWindow can make it visible again.
    mainWindow->hide();
    fake->setVirtualBoxInstalled(false);
    // (VirtualBox is looked for off the main thread: the window follows.)
    ASSERT_EQ(call(QStringLiteral("/"), kApp, QStringLiteral("openMainWindow")).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(spinUntil([&] {
        return delegate->welcomeWindowController() && delegate->welcomeWindowController()->isVisible();
    }));
    // While VirtualBox is missing, only the welcome window opens and the main window stays hidden.
    EXPECT_FALSE(mainWindow->isVisible());
    fake->setVirtualBoxInstalled(true);
    ASSERT_EQ(call(QStringLiteral("/"), kApp, QStringLiteral("openMainWindow")).type(), QDBusMessage::ReplyMessage);
    // With VirtualBox back, openMainWindow shows the main window. The check waits because
    // VirtualBox is looked for off the main thread.
    EXPECT_TRUE(spinUntil([&] { return mainWindow->isVisible(); }));
}
