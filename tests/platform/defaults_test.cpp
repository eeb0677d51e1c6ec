/*
 * Tests Defaults, a per-user settings store kept in one JSON file per suite name, along with the
 * Plist readers and writers. Defaults::resetAll drops the objects held in memory, so the next
 * standard() or suite() call reads the file again; that is how the tests check round trips through
 * disk. Values stored in the file win over registered ones. Damaged or out-of-range data falls
 * back to the registered defaults and is reported through the log or through FileProblems. Two
 * tests span two processes: the test binary relaunches itself, filtered to ChildWriter, so a
 * second writer touches the same suite file.
 */
#include "platform/defaults.h"
#include "platform/file_problems.h"
#include "platform/plist.h"
#include "support/log_capture.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

using namespace ltf;

// Adds nothing to TempHomeTest, which supplies configHome() and writeFile.
class DefaultsTest : public ltf::test::TempHomeTest {};

TEST_F(DefaultsTest, TypedValuesRoundTripThroughTheFile)
{
    // Each setter writes through to the file, as the stat and the reload below show.
    Defaults& defaults = Defaults::standard();
    defaults.setBool(QStringLiteral("flag"), true);
    defaults.setInteger(QStringLiteral("count"), 1234567890123LL);
    defaults.setDouble(QStringLiteral("ratio"), 0.25);
    defaults.setString(QStringLiteral("name"), QStringLiteral("Zoë"));
    defaults.setObject(QStringLiteral("list"), QVariantList{QStringLiteral("a"), 2});
    defaults.setObject(QStringLiteral("map"), QVariantMap{{QStringLiteral("k"), true}});

    const QString file = defaults.filePath();
    EXPECT_EQ(file, configHome() + QStringLiteral("/lanternfold/com.fernhollow.Lanternfold.json"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    // The file must be readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    Defaults::resetAll(); // read back from disk
    Defaults& again = Defaults::standard();
    EXPECT_TRUE(again.boolForKey(QStringLiteral("flag")));
    // 1234567890123 does not fit in 32 bits, so this checks that integers survive as 64-bit values
    // through JSON.
    EXPECT_EQ(again.integerForKey(QStringLiteral("count")), 1234567890123LL);
    EXPECT_DOUBLE_EQ(again.doubleForKey(QStringLiteral("ratio")), 0.25);
    EXPECT_EQ(again.stringForKey(QStringLiteral("name")), QStringLiteral("Zoë"));
    EXPECT_EQ(again.arrayForKey(QStringLiteral("list")).size(), 2);
    EXPECT_TRUE(again.dictionaryForKey(QStringLiteral("map")).value(QStringLiteral("k")).toBool());
    // Wrong types and absent keys read as empty values.
    EXPECT_TRUE(again.arrayForKey(QStringLiteral("name")).isEmpty());
    // A list read as a dictionary comes back empty, just as a string read as an array does.
    EXPECT_TRUE(again.dictionaryForKey(QStringLiteral("list")).isEmpty());
    // An absent key gives a null QString, not merely an empty one.
    EXPECT_TRUE(again.stringForKey(QStringLiteral("missing")).isNull());
    EXPECT_FALSE(again.boolForKey(QStringLiteral("missing")));

    again.removeObject(QStringLiteral("name"));
    EXPECT_FALSE(again.hasValue(QStringLiteral("name")));
}

TEST_F(DefaultsTest, RegistrationDomainAnswersUnsetKeysOnly)
{
    Defaults& defaults = Defaults::standard();
    // Registered values answer only keys the file lacks, so once autoStart is stored as false, it
    // overrides the registered true.
    defaults.registerDefaults({{QStringLiteral("autoStart"), true}, {QStringLiteral("limit"), 5}});
    EXPECT_TRUE(defaults.boolForKey(QStringLiteral("autoStart")));
    defaults.setBool(QStringLiteral("autoStart"), false);
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("autoStart")));
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("limit")), 5);
    // dictionaryRepresentation holds stored values only, so a key that is merely registered is
    // absent from it.
    EXPECT_FALSE(defaults.dictionaryRepresentation().contains(QStringLiteral("limit")));

    // The resource Defaults.plist is read as a dictionary.
    const auto resource = Defaults::resourceDefaults();
    // After registration, hasValue counts the resource's keys even though none of them is stored.
    ASSERT_TRUE(resource.has_value());
    defaults.registerDefaults(*resource);
    EXPECT_TRUE(defaults.hasValue(QStringLiteral("modifyEtcHosts")));
}

// A number no integer can hold (written by hand or by another program)
// reads as the registered default, and the log says so.
TEST_F(DefaultsTest, OutOfRangeIntegersFallBackToTheRegisteredDefault)
{
    // 1e300 and -1e300 lie far outside qint64, and 9.3e18 is just above its maximum of about
    // 9.22e18. 42.9 fits and reads as 42.
    writeFile(QStringLiteral("config/lanternfold/com.fernhollow.Lanternfold.json"),
              R"({"huge": 1e300, "tiny": -1e300, "justOver": 9.3e18, "fine": 42.9, "registeredHuge": 1e300})");
    Defaults::resetAll();
    Defaults& defaults = Defaults::standard();
    // huge falls back to its usable registered 7. registeredHuge's registered value is itself out
    // of range, so it falls back to 0, as do tiny and justOver, which have no registration.
    defaults.registerDefaults({{QStringLiteral("huge"), 7}, {QStringLiteral("registeredHuge"), 1e300}});
    ltf::test::LogCapture log;
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("huge")), 7);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("tiny")), 0);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("justOver")), 0);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("registeredHuge")), 0);
    EXPECT_EQ(defaults.integerForKey(QStringLiteral("fine")), 42);
    // Four lines across the five reads, and the line for huge names its key and its stored value.
    EXPECT_EQ(log.lines().size(), 4);
    EXPECT_TRUE(log.contains(QStringLiteral("The setting huge holds 1e+300"))) << log.lines().join('\n').toStdString();
}

TEST_F(DefaultsTest, SuitesAreSeparateFilesAndSignalChangesPerKey)
{
    // suite() returns the same object for the same name, so a connection made through one
    // reference sees writes made through another.
    Defaults& suite = Defaults::suite(QStringLiteral("com.example.suite"));
    EXPECT_EQ(&suite, &Defaults::suite(QStringLiteral("com.example.suite")));
    QSignalSpy changed(&suite, &Defaults::changed);
    suite.setString(QStringLiteral("a"), QStringLiteral("1"));
    suite.setString(QStringLiteral("a"), QStringLiteral("1")); // same value: no signal
    suite.setString(QStringLiteral("b"), QStringLiteral("2"));
    ASSERT_EQ(changed.count(), 2);
    // changed carries the key's name as its one argument.
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("a"));
    // Suites are separate files, so the standard domain does not see a.
    EXPECT_FALSE(Defaults::standard().hasValue(QStringLiteral("a")));
}

TEST_F(DefaultsTest, CorruptFileReadsAsEmpty)
{
    // The suite named broken is stored as broken.json in the same folder as the standard file.
    writeFile(QStringLiteral("config/lanternfold/broken.json"), "{ not json");
    Defaults& broken = Defaults::suite(QStringLiteral("broken"));
    EXPECT_TRUE(broken.dictionaryRepresentation().isEmpty());
    // A corrupt file does not stop writing: the new value is saved and survives a reload.
    broken.setBool(QStringLiteral("ok"), true);
    Defaults::resetAll();
    EXPECT_TRUE(Defaults::suite(QStringLiteral("broken")).boolForKey(QStringLiteral("ok")));
}

TEST(PlistTest, XmlAndBinaryRoundTrip)
{
    const QVariantMap value{{QStringLiteral("name"), QStringLiteral("shop")},
                            {QStringLiteral("count"), qint64(3)},
                            {QStringLiteral("on"), true},
                            {QStringLiteral("list"), QVariantList{QStringLiteral("x"), 1.5}},
                            {QStringLiteral("created"), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)}};
    // Both the XML and the binary encodings must read back through the one Plist::read, with
    // strings, 64-bit integers, booleans, nested lists holding doubles, and UTC dates intact.
    for (const QByteArray& bytes : {Plist::writeXml(value), Plist::writeBinary(value)}) {
        const QVariantMap back = Plist::read(bytes).toMap();
        EXPECT_EQ(back.value(QStringLiteral("name")).toString(), QStringLiteral("shop"));
        EXPECT_EQ(back.value(QStringLiteral("count")).toLongLong(), 3);
        EXPECT_TRUE(back.value(QStringLiteral("on")).toBool());
        EXPECT_EQ(back.value(QStringLiteral("list")).toList().at(1).toDouble(), 1.5);
        EXPECT_EQ(back.value(QStringLiteral("created")).toDateTime().toSecsSinceEpoch(), 1700000000);
    }
    // Bytes in neither format give an invalid QVariant.
    EXPECT_FALSE(Plist::read("garbage").isValid());
}

// The other program's half of the shared-suite test: writes one key into
// the suite and exits.
TEST(DefaultsSharedSuite, ChildWriter)
{
    // The parent sets this variable. Without it the test skips itself, so a normal full run passes
    // over it.
    const QString value = qEnvironmentVariable("LTF_SHARED_SUITE_VALUE");
    if (value.isEmpty())
        GTEST_SKIP() << "runs only as the child of SharedSuiteWorksAcrossTwoProcesses";
    Defaults& suite = Defaults::suite(QStringLiteral("com.fernhollow.Lanternfold.kUserDefaultsDefaultSharedDomain"));
    // Confirms the child sees the parent's write before adding its own key.
    EXPECT_TRUE(suite.boolForKey(QStringLiteral("fromParent")));
    suite.setString(QStringLiteral("fromChild"), value);
}

TEST_F(DefaultsTest, SharedSuiteWorksAcrossTwoProcesses)
{
    Defaults& suite = Defaults::suite(QStringLiteral("com.fernhollow.Lanternfold.kUserDefaultsDefaultSharedDomain"));
    suite.setBool(QStringLiteral("fromParent"), true);
    EXPECT_TRUE(suite.stringForKey(QStringLiteral("fromChild")).isNull());
    QStringList changedKeys;
    QObject::connect(&suite, &Defaults::changed, [&](const QString& key) { changedKeys << key; });

    QProcess child;
    // The child inherits this process's environment plus two added variables.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LTF_SHARED_SUITE_VALUE"), QStringLiteral("hello"));
    environment.insert(QStringLiteral("LTF_TEST_KEEP_HOME"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // The child is this same test binary, filtered to run only ChildWriter.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=DefaultsSharedSuite.ChildWriter")});
    // hangGuard bounds the wait, so a stuck child fails the test instead of hanging it.
    ASSERT_TRUE(child.waitForFinished(ltf::test::hangGuard()));
    // The child's output is printed on failure to show why it failed.
    ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();

    // The next read sees the other process's write, and the key's change
    // signal is raised; the parent's own key survived the other write.
    EXPECT_EQ(suite.stringForKey(QStringLiteral("fromChild")), QStringLiteral("hello"));
    EXPECT_TRUE(suite.boolForKey(QStringLiteral("fromParent")));
    ASSERT_TRUE(ltf::test::spinUntil([&] { return changedKeys.contains(QStringLiteral("fromChild")); }));
    // fromChild is signalled only once, however the change was noticed.
    EXPECT_EQ(changedKeys.count(QStringLiteral("fromChild")), 1);
}

TEST_F(DefaultsTest, OtherProcessWriteRaisesTheSignalWithoutARead)
{
    Defaults& suite = Defaults::suite(QStringLiteral("watched"));
    // Writing x first creates the file, so there is a file for the rename to replace.
    suite.setBool(QStringLiteral("x"), false);
    QSignalSpy changed(&suite, &Defaults::changed);
    // Another writer: replace the file the way an atomic save does.
    const QString temporary = suite.filePath() + QStringLiteral(".new");
    // The file is written under a temporary name and then renamed over the settings path, so the
    // store must notice that the file was replaced, not merely edited in place.
    QFile file(temporary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"x\": true}");
    file.close();
    ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(suite.filePath()).constData());
    // Nothing reads the suite before this wait, so the signal must come from watching the file.
    ASSERT_TRUE(ltf::test::spinUntil([&] { return changed.count() > 0; }));
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("x"));
}

// A settings file that cannot be used is never overwritten: it is kept aside
// with its bytes, reported once, and the domain starts from its defaults.
TEST_F(DefaultsTest, DamagedSettingsAreKeptAsideAndReported)
{
    // Each case leaves the standard settings path unusable in a different way: bad syntax, an
    // object cut short, zero bytes, JSON that is not an object, bad UTF-8, a file without read
    // permission, and a folder in the file's place.
    const struct {
        const char* name;
        QByteArray contents;
    } cases[] = {
        {"garbage", "not settings at all"},
        {"truncated", R"({"launchCount": 3, "autoStart": tr)"},
        {"empty", ""},
        {"top-level array", R"([{"launchCount": 3}])"},
        {"invalid UTF-8", "{\"name\": \"caf\xe9\"}"},
        {"unreadable", R"({"launchCount": 3})"},
        {"folder", {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const QString path = configHome() + QStringLiteral("/lanternfold/com.fernhollow.Lanternfold.json");
        // Clears the folder so that no kept-aside copy from an earlier case remains and the count
        // of one below is exact.
        QDir(configHome() + QStringLiteral("/lanternfold")).removeRecursively();
        const bool folder = QByteArray(each.name) == "folder";
        if (folder) {
            makeFolder(QStringLiteral("config/lanternfold/com.fernhollow.Lanternfold.json/inside"));
        } else {
            writeFile(QStringLiteral("config/lanternfold/com.fernhollow.Lanternfold.json"), each.contents);
            if (QByteArray(each.name) == "unreadable") {
                if (::geteuid() == 0)
                    continue; // root reads everything
                // Leaving only the owner's write bit makes the file unreadable to a non-root
                // owner.
                QFile::setPermissions(path, QFileDevice::WriteOwner);
            }
        }
        // Drops the cached instances and any earlier problems, so this case's load is the first
        // one and reports afresh.
        Defaults::resetAll();
        FileProblems::reset();
        QList<FileProblems::Problem> problems;
        FileProblems::setHandler([&problems](const FileProblems::Problem& problem) { problems << problem; });

        Defaults& defaults = Defaults::standard();
        defaults.registerDefaults({{QStringLiteral("launchCount"), 7}});
        // The damaged file contributes nothing, so the registered 7 shows even in the cases whose
        // bytes held a launchCount of 3.
        EXPECT_EQ(defaults.integerForKey(QStringLiteral("launchCount")), 7);
        defaults.setInteger(QStringLiteral("launchCount"), 8);
        EXPECT_EQ(defaults.integerForKey(QStringLiteral("launchCount")), 8);

        const QStringList kept = QDir(configHome() + QStringLiteral("/lanternfold"))
                                     .entryList({QStringLiteral("com.fernhollow.Lanternfold.json.damaged-*")});
        // Exactly one copy, whose name carries the .damaged- suffix, is kept beside the settings
        // path.
        ASSERT_EQ(kept.size(), 1);
        const QString keptPath = configHome() + QStringLiteral("/lanternfold/") + kept.first();
        if (folder) {
            EXPECT_TRUE(QFileInfo(keptPath + QStringLiteral("/inside")).isDir());
        } else {
            // The unreadable case's copy is still write-only, so read permission is restored
            // before its bytes are compared.
            QFile::setPermissions(keptPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            EXPECT_EQ(ltf::test::readFile(keptPath), each.contents);
        }
        // The damage is reported once, and the report's text includes the kept copy's path.
        ASSERT_EQ(problems.size(), 1);
        EXPECT_TRUE(problems.first().informativeText.contains(keptPath)) << problems.first().informativeText.toStdString();
        EXPECT_TRUE(QFileInfo(path).isFile()); // the new value was written
    }
}
