/*
 * Tests for the helper that reads Vagrant's machine index, picks out the program's own machine and
 * publishes its status to the standard defaults and the store hooks. Each test writes a JSON index
 * under a temporary home, or under VAGRANT_HOME, with writeMachines. It then either reads the
 * shared helper right away or waits with spinUntil for the file watcher to report the change.
 * Other tests check the values each VagrantEnvironment derives from one index entry, how malformed
 * indexes are handled, and how the helper finds the vagrant and VirtualBox programs in the
 * configured search folders.
 */
#include "platform/defaults.h"
#include "platform/environment.h"
#include "platform/notification_center.h"
#include "server/keys.h"
#include "server/vagrant_helper.h"
#include "store/application_extras.h"
#include "store/change_tracker.h"
#include "store/keys.h"
#include "store/store_hooks.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

using namespace ltf;
using ltf::test::spinUntil;

namespace {

// Builds one index entry whose local_data_path is the project folder plus "/.vagrant"; the parsed
// environment is expected to take its path from that member, not from vagrantfile_path.
QJsonObject machine(const QString& name, const QString& state, const QString& projectFolder)
{
    return QJsonObject{
        {QStringLiteral("name"), name},
        {QStringLiteral("provider"), QStringLiteral("virtualbox")},
        {QStringLiteral("state"), state},
        {QStringLiteral("local_data_path"), projectFolder + QStringLiteral("/.vagrant")},
        {QStringLiteral("vagrantfile_path"), projectFolder},
        {QStringLiteral("updated_at"), QJsonValue::Null},
    };
}

// Reads a string that the helper published to the standard defaults, such as the short or full
// machine status.
QString standard(const char* key)
{
    return Defaults::standard().stringForKey(QString::fromLatin1(key));
}

} // namespace

class VagrantHelperTest : public ltf::test::TempHomeTest {
protected:
    // Unsetting VAGRANT_HOME makes the helper look under the temporary home's .vagrant.d. The
    // short watcher latency lets spinUntil see file changes quickly. Pointing the search paths at
    // an empty bin folder keeps any installed vagrant out of the results.
    void SetUp() override
    {
        TempHomeTest::SetUp();
        qunsetenv("VAGRANT_HOME");
        Environment::shared().fileWatchLatencyMs = 100;
        Environment::shared().vagrantSearchPaths = {makeFolder(QStringLiteral("bin"))};
        ownFolder = ApplicationExtras::vagrantProjectDirectory();
        otherFolder = makeFolder(QStringLiteral("projects/web"));
    }
    // VAGRANT_HOME is cleared again because VagrantHomeIsHonoured sets it. The store hooks are
    // reset last so no test sees a machine state or override left by another.
    void TearDown() override
    {
        qunsetenv("VAGRANT_HOME");
        TempHomeTest::TearDown();
        StoreHooks::reset();
    }

    // The same path the helper uses when VAGRANT_HOME is unset, which lets the watcher tests
    // rewrite or delete the file it follows.
    QString indexPath() const { return home() + QStringLiteral("/.vagrant.d/data/machine-index/index"); }
    // Creates the machine-index folder on demand and truncates the file, so each write replaces
    // the whole index. An ASSERT failure here only leaves this helper, not the calling test.
    void writeIndex(const QByteArray& contents) const
    {
        QDir().mkpath(QFileInfo(indexPath()).path());
        QFile file(indexPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }
    // Wraps the entries in the top-level object with version 1 and a machines table keyed by
    // machine id.
    void writeMachines(const QJsonObject& machines) const
    {
        writeIndex(QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("machines"), machines}})
                       .toJson());
    }

    QString ownFolder;
    QString otherFolder;
};

// The machine whose path is the project folder is the own one, whatever its index name. The other
// machine stays in the table but does not affect the published status.
TEST_F(VagrantHelperTest, TheOwnRunningMachineAmongOthersIsChosenAndPublished)
{
    writeMachines({{QStringLiteral("1a2b3c"), machine(QStringLiteral("default"), QStringLiteral("running"), ownFolder)},
                   {QStringLiteral("ffee01"), machine(QStringLiteral("web"), QStringLiteral("poweroff"), otherFolder)}});
    VagrantHelper& helper = VagrantHelper::sharedInstance();

    EXPECT_EQ(helper.environments().size(), 2);
    EXPECT_EQ(helper.environmentsArray().size(), 2u);
    ASSERT_TRUE(helper.ltfEnvironment().has_value());
    const VagrantEnvironment& own = *helper.ltfEnvironment();
    EXPECT_EQ(own.hexId, QStringLiteral("1a2b3c"));
    EXPECT_EQ(own.provider, QStringLiteral("virtualbox"));
    EXPECT_EQ(own.path, ownFolder);
    // The own machine's friendly name is a fixed program name instead of its index name "default";
    // other machines keep their index name.
    EXPECT_EQ(own.friendlyName(), QStringLiteral("Lanternfold"));
    EXPECT_EQ(helper.environments().value(QStringLiteral("ffee01")).friendlyName(), QStringLiteral("web"));
    EXPECT_EQ(standard(kVMStatusText), QStringLiteral("running"));
    EXPECT_EQ(standard(kVMFullStatusText), QStringLiteral("Virtual Machine is Running"));
    EXPECT_TRUE(helper.virtualMachineIsInstalled());
    // The change tracker sees the running machine through the store hooks.
    EXPECT_EQ(StoreHooks::machineState(), 1);
    // Running gives state 1 (see DerivedValuesOfAMachine), and that state selects the "available"
    // status icon.
    EXPECT_EQ(standard(kStatusPillIconImageName), QString::fromLatin1(NSImageNameStatusAvailable));
}

// The state number is 0 for poweroff, 1 for running, 2 for saved and 3 for anything else. Unknown
// states put their raw text into the full status: "aborted" gives "Virtual Machine is aborted".
TEST_F(VagrantHelperTest, DerivedValuesOfAMachine)
{
    struct Case {
        const char* state;
        int expectedState;
        const char* fullText;
    };
    const Case cases[] = {
        {"poweroff", 0, "Virtual Machine is Powered Off"},
        {"running", 1, "Virtual Machine is Running"},
        {"saved", 2, "Virtual Machine is Paused"},
        {"not_created", 3, "Virtual Machine is not_created"},
        {"aborted", 3, "Virtual Machine is aborted"},
    };
    for (const Case& c : cases) {
        const VagrantEnvironment e(QStringLiteral("ab"), machine(QStringLiteral("web"), QString::fromLatin1(c.state), otherFolder));
        EXPECT_EQ(e.state(), c.expectedState) << c.state;
        EXPECT_EQ(e.fullStateString(), QString::fromLatin1(c.fullText)) << c.state;
    }
    // No state at all counts as "other"; members that are not texts are absent.
    const VagrantEnvironment odd(QStringLiteral("cd"), QJsonObject{{QStringLiteral("name"), 7},
                                                                   {QStringLiteral("local_data_path"), QStringLiteral("/srv/site/.vagrant/")}});
    // An entry with no state member gets 3. The numeric name is read as absent rather than
    // converted to text, and the path drops the trailing "/.vagrant/" from local_data_path.
    EXPECT_EQ(odd.state(), 3);
    EXPECT_TRUE(odd.name.isNull());
    EXPECT_TRUE(odd.stateString.isNull());
    EXPECT_EQ(odd.path, QStringLiteral("/srv/site"));
}

// The temporary override only shows after updateStatusOfLTFEnvironment runs. With task counts set,
// " | 5 of 27 Tasks Complete" is appended to it. Clearing the override brings back the text
// derived from the machine state.
TEST_F(VagrantHelperTest, TheStatusLineShowsTheOverrideWithAndWithoutCounts)
{
    writeMachines({{QStringLiteral("1a2b3c"), machine(QStringLiteral("default"), QStringLiteral("saved"), ownFolder)}});
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    EXPECT_EQ(standard(kVMFullStatusText), QStringLiteral("Virtual Machine is Paused"));
    // State 2 (saved) selects the "unavailable" icon.
    EXPECT_EQ(standard(kStatusPillIconImageName), QString::fromLatin1(NSImageNameStatusUnavailable));

    helper.setTempStatusOverride(QStringLiteral("Virtual Machine is Restarting..."));
    EXPECT_EQ(standard(kVMFullStatusText), QStringLiteral("Virtual Machine is Paused")) << "setting does not recompute";
    helper.updateStatusOfLTFEnvironment();
    EXPECT_EQ(standard(kVMFullStatusText), QStringLiteral("Virtual Machine is Restarting..."));
    EXPECT_EQ(standard(kStatusPillIconImageName), QString("")) << "no icon while an operation runs";

    helper.setTaskMaxUnitCount(27);
    helper.setTaskUnitCount(5);
    helper.updateStatusOfLTFEnvironment();
    EXPECT_EQ(standard(kVMFullStatusText), QStringLiteral("Virtual Machine is Restarting... | 5 of 27 Tasks Complete"));

    helper.setTempStatusOverride(std::nullopt);
    helper.updateStatusOfLTFEnvironment();
    EXPECT_EQ(standard(kVMFullStatusText), QStringLiteral("Virtual Machine is Paused"));
    EXPECT_EQ(standard(kVMStatusText), QStringLiteral("saved"));
}

// With no index file there is no own machine, and the status keys are never written, rather than
// written empty.
TEST_F(VagrantHelperTest, WithoutAnIndexNothingIsInstalledAndNothingWritten)
{
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    EXPECT_TRUE(helper.environments().isEmpty());
    EXPECT_FALSE(helper.ltfEnvironment().has_value());
    EXPECT_FALSE(helper.virtualMachineIsInstalled());
    EXPECT_FALSE(Defaults::standard().hasValue(QString::fromLatin1(kVMFullStatusText)));
    EXPECT_FALSE(Defaults::standard().hasValue(QString::fromLatin1(kVMStatusText)));
}

// Each malformed case leaves an empty table: unparsable text, a top-level array, machines as an
// array or a string, or no machines member. In the last case the entries that are a number or null
// are skipped and only "cc" is kept.
TEST_F(VagrantHelperTest, AMalformedIndexGivesAnEmptyTableOrSkipsTheBadEntry)
{
    const QByteArray good = QJsonDocument(machine(QStringLiteral("web"), QStringLiteral("running"), otherFolder))
                                .toJson(QJsonDocument::Compact);
    struct Case {
        QByteArray contents;
        qsizetype expectedMachines;
    };
    const Case cases[] = {
        {"not json at all", 0},
        {"[1, 2, 3]", 0},
        {"{\"machines\": [1, 2]}", 0},
        {"{\"machines\": \"none\"}", 0},
        {"{\"version\": 1}", 0},
        {"{\"machines\": {\"aa\": 5, \"bb\": null, \"cc\": " + good + "}}", 1},
    };
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    // The same shared helper is reloaded explicitly after each write instead of waiting for the
    // watcher, so each count reflects only that case's contents.
    for (const Case& c : cases) {
        writeIndex(c.contents);
        helper.loadEnvironments();
        EXPECT_EQ(helper.environments().size(), c.expectedMachines) << c.contents.constData();
    }
    EXPECT_TRUE(helper.environments().contains(QStringLiteral("cc")));
}

// Holding the own machine is not enough to count as installed: its path must also equal the
// Vagrant project folder once normalised.
TEST_F(VagrantHelperTest, OnlyAMachineInTheProjectFolderCountsAsInstalled)
{
    // Its path names the support folder, so it is the own machine, but it is
    // not the Vagrant project folder.
    const QString elsewhere = makeFolder(QStringLiteral("com.fernhollow.Lanternfold/Other"));
    writeMachines({{QStringLiteral("0a"), machine(QStringLiteral("default"), QStringLiteral("poweroff"), elsewhere)}});
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    ASSERT_TRUE(helper.ltfEnvironment().has_value());
    EXPECT_FALSE(helper.virtualMachineIsInstalled());

    // A trailing slash or a "." in the path does not matter.
    writeMachines({{QStringLiteral("0b"), machine(QStringLiteral("default"), QStringLiteral("poweroff"), ownFolder + QStringLiteral("/./"))}});
    helper.loadEnvironments();
    EXPECT_TRUE(helper.virtualMachineIsInstalled());
}

// The observer is registered with the helper as its context. Each report increments notes and
// keeps the latest table passed with the notification, so the checks below see the most recent
// report.
TEST_F(VagrantHelperTest, TheWatcherFollowsTheIndexAndKeepsTheLastOwnStatus)
{
    writeMachines({{QStringLiteral("1a2b3c"), machine(QStringLiteral("default"), QStringLiteral("running"), ownFolder)},
                   {QStringLiteral("ffee01"), machine(QStringLiteral("web"), QStringLiteral("poweroff"), otherFolder)}});
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    int notes = 0;
    VagrantEnvironments noted;
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(NOTE_MACHINE_INDEX_CHANGED), [&](const QVariant& object) {
        ++notes;
        noted = object.value<VagrantEnvironments>();
    }, &helper);

    // Paused.
    writeMachines({{QStringLiteral("1a2b3c"), machine(QStringLiteral("default"), QStringLiteral("saved"), ownFolder)},
                   {QStringLiteral("ffee01"), machine(QStringLiteral("web"), QStringLiteral("poweroff"), otherFolder)}});
    ASSERT_TRUE(spinUntil([&] { return standard(kVMStatusText) == QStringLiteral("saved"); }));
    EXPECT_EQ(standard(kVMFullStatusText), QStringLiteral("Virtual Machine is Paused"));
    // The watcher may report more than once per write, so only at least one notification is
    // required.
    EXPECT_GE(notes, 1);
    EXPECT_EQ(noted.size(), 2);

    // Destroyed outside the program: the table loses it, the status stays.
    writeMachines({{QStringLiteral("ffee01"), machine(QStringLiteral("web"), QStringLiteral("poweroff"), otherFolder)}});
    // The own machine and its last status outlive its removal from the index, but it no longer
    // counts as installed.
    ASSERT_TRUE(spinUntil([&] { return helper.environments().size() == 1; }));
    ASSERT_TRUE(helper.ltfEnvironment().has_value());
    EXPECT_EQ(helper.ltfEnvironment()->hexId, QStringLiteral("1a2b3c"));
    EXPECT_EQ(standard(kVMStatusText), QStringLiteral("saved"));
    EXPECT_EQ(standard(kVMFullStatusText), QStringLiteral("Virtual Machine is Paused"));
    EXPECT_FALSE(helper.virtualMachineIsInstalled());

    // The index removed: the table empties at the next report.
    ASSERT_TRUE(QFile::remove(indexPath()));
    ASSERT_TRUE(spinUntil([&] { return helper.environments().isEmpty(); }));
    EXPECT_TRUE(noted.isEmpty());
}

// The index folder does not exist at start-up, yet the watcher still picks up the file once
// writeMachines creates it.
TEST_F(VagrantHelperTest, AnIndexFolderCreatedAfterStartUpIsNoticed)
{
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    EXPECT_TRUE(helper.environments().isEmpty());
    writeMachines({{QStringLiteral("1a2b3c"), machine(QStringLiteral("default"), QStringLiteral("poweroff"), ownFolder)}});
    ASSERT_TRUE(spinUntil([&] { return helper.virtualMachineIsInstalled(); }));
    EXPECT_EQ(standard(kVMFullStatusText), QStringLiteral("Virtual Machine is Powered Off"));
}

// Both index paths follow VAGRANT_HOME. The index that writeMachines puts under the home's
// .vagrant.d is then ignored until a copy appears at the VAGRANT_HOME location.
TEST_F(VagrantHelperTest, VagrantHomeIsHonoured)
{
    const QString vagrantHome = makeFolder(QStringLiteral("elsewhere/vagrant-home"));
    qputenv("VAGRANT_HOME", vagrantHome.toUtf8());
    EXPECT_EQ(VagrantHelper::pathToMachineIndex(), vagrantHome + QStringLiteral("/data/machine-index/index"));
    EXPECT_EQ(VagrantHelper::pathToMachineIndexDirectory(), vagrantHome + QStringLiteral("/data/machine-index"));
    writeMachines({{QStringLiteral("aa"), machine(QStringLiteral("web"), QStringLiteral("running"), otherFolder)}});
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    EXPECT_TRUE(helper.environments().isEmpty()) << "~/.vagrant.d is not read while VAGRANT_HOME is set";

    QDir().mkpath(vagrantHome + QStringLiteral("/data/machine-index"));
    QFile::copy(indexPath(), VagrantHelper::pathToMachineIndex());
    ASSERT_TRUE(spinUntil([&] { return helper.environments().size() == 1; }));
}

// A component is installed only while a file of its name exists in one of the search folders.
// VirtualBox is detected through vboxwebsrv. When several folders hold vagrant, the path comes
// from the later one.
TEST_F(VagrantHelperTest, ComponentsAreLookedForInTheSearchFolders)
{
    const QString first = makeFolder(QStringLiteral("usr/bin"));
    const QString second = makeFolder(QStringLiteral("usr/local/bin"));
    Environment::shared().vagrantSearchPaths = {first, second};
    VagrantHelper& helper = VagrantHelper::sharedInstance();
    EXPECT_FALSE(helper.vagrantIsInstalled());
    EXPECT_FALSE(helper.virtualBoxIsInstalled());
    EXPECT_TRUE(helper.pathToVagrant().isEmpty());

    writeFile(QStringLiteral("usr/bin/vagrant"), "#!/bin/sh\n");
    writeFile(QStringLiteral("usr/local/bin/vboxwebsrv"), "#!/bin/sh\n");
    EXPECT_TRUE(helper.vagrantIsInstalled());
    EXPECT_EQ(helper.pathToVagrant(), first + QStringLiteral("/vagrant"));
    EXPECT_TRUE(helper.virtualBoxIsInstalled());

    writeFile(QStringLiteral("usr/local/bin/vagrant"), "#!/bin/sh\n");
    EXPECT_TRUE(helper.vagrantIsInstalled());
    EXPECT_EQ(helper.pathToVagrant(), second + QStringLiteral("/vagrant")) << "the later folder wins";

    // Gone again: absent, and the last path is kept.
    QFile::remove(first + QStringLiteral("/vagrant"));
    QFile::remove(second + QStringLiteral("/vagrant"));
    EXPECT_FALSE(helper.vagrantIsInstalled());
    EXPECT_EQ(helper.pathToVagrant(), second + QStringLiteral("/vagrant"));
}

// Resetting the process state removes the shared helper, and the store hooks then fall back to
// state 0 and no override.
TEST_F(VagrantHelperTest, TheStoreHooksAreUnpluggedWhenTheHelperGoes)
{
    writeMachines({{QStringLiteral("1a2b3c"), machine(QStringLiteral("default"), QStringLiteral("running"), ownFolder)}});
    VagrantHelper::sharedInstance().setTempStatusOverride(QStringLiteral("Virtual Machine is Starting..."));
    EXPECT_EQ(StoreHooks::machineState(), 1);
    EXPECT_EQ(StoreHooks::statusOverride(), std::optional<QString>(QStringLiteral("Virtual Machine is Starting...")));
    ltf::test::resetProcessState();
    EXPECT_EQ(StoreHooks::machineState(), 0);
    EXPECT_FALSE(StoreHooks::statusOverride().has_value());
}
