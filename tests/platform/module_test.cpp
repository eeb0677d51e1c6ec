// The module loader against module files that are not what they should be:
// each is refused before any of its code runs, with a sentence that says
// why, and the program goes on.
#include "platform/module.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

#include <QFile>

#include <unistd.h>

using namespace ltf;

namespace {

// The module of that name as built for the tests, found in the folder named by LTF_MODULE_DIR.
QString builtModule(const char* name)
{
    return qEnvironmentVariable("LTF_MODULE_DIR") + QStringLiteral("/lanternfold-%1.so").arg(QLatin1String(name));
}

} // namespace

class ModuleTest : public ltf::test::TempHomeTest {
protected:
    // A folder of modules holding lanternfold-<name>.so with these bytes.
    QString folderWith(const char* name, const QByteArray& bytes)
    {
        // The counter gives each call a new folder, so no case sees a file left by another.
        const QString folder = makeFolder(QStringLiteral("modules-%1").arg(++m_folders));
        QFile file(folder + QStringLiteral("/lanternfold-%1.so").arg(QLatin1String(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return folder;
    }

private:
    int m_folders = 0;
};

TEST_F(ModuleTest, AFileThatIsNotTheModuleAskedForIsRefusedAndSaysWhy)
{
    const QByteArray websocket = ltf::test::readFile(builtModule("websocket"));
    const QByteArray zip = ltf::test::readFile(builtModule("zip"));
    ASSERT_FALSE(websocket.isEmpty());
    ASSERT_FALSE(zip.isEmpty());
    // The same module of another build: its id, in its file, changed.
    QByteArray otherBuild = websocket;
    // Each copy of the build id is replaced by the same number of 'f' bytes, so the file keeps its
    // size and differs only in the id.
    const QByteArray id = buildId();
    ASSERT_TRUE(otherBuild.contains(id));
    otherBuild.replace(id, QByteArray(id.size(), 'f'));

    struct Case {
        const char* name;
        QByteArray bytes;
        QString why;
    };
    const Case cases[] = {
        {"another module", zip, QStringLiteral("it is the module lanternfold-zip.so, not lanternfold-websocket.so")},
        {"cut short", websocket.left(websocket.size() / 2), QStringLiteral("the file is cut short (%1 bytes").arg(websocket.size() / 2)},
        {"cut short by a byte", websocket.chopped(1), QStringLiteral("the file is cut short")},
        {"the headers only", websocket.left(64), QStringLiteral("the file is cut short")},
        {"no module", QByteArray("#!/bin/sh\necho hello\n"), QStringLiteral("it is not a Lanternfold module")},
        {"empty", QByteArray(), QStringLiteral("it is not a Lanternfold module")},
        {"another build", otherBuild,
         QStringLiteral("it was built from other sources than this program (build %1, the program's %2)")
             .arg(QString(id.size(), QLatin1Char('f')), QString::fromLatin1(id))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file always takes the websocket name, so the loader's check has to rest on the
        // file's content.
        const QString folder = folderWith("websocket", c.bytes);
        setModuleFolder(folder);
        ltf::test::LogCapture log;
        EXPECT_EQ(loadModule("websocket"), nullptr);
        const QString expected = QStringLiteral("Lanternfold's module lanternfold-websocket.so could not be loaded from "
                                                "%1: %2").arg(folder, c.why);
        // startsWith is used because the message may go on after the reason before it ends with
        // the advice to reinstall.
        EXPECT_TRUE(moduleProblem("websocket").startsWith(expected)) << moduleProblem("websocket").toStdString();
        EXPECT_TRUE(moduleProblem("websocket").endsWith(QStringLiteral(". Reinstall Lanternfold.")));
        // A refusal writes exactly one log line, and it is the same text moduleProblem reports.
        EXPECT_EQ(log.lines(), QStringList{moduleProblem("websocket")});
    }

    // The module itself, whole, loads.
    setModuleFolder(folderWith("websocket", websocket));
    EXPECT_NE(loadModule("websocket"), nullptr) << moduleProblem("websocket").toStdString();
    // A successful load leaves no problem recorded.
    EXPECT_TRUE(moduleProblem("websocket").isEmpty());
}

TEST_F(ModuleTest, AFolderThatCannotBeReadIsNotCalledMissing)
{
    // The test is skipped for root, since root can read the folder regardless of its mode.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    const QString folder = folderWith("zip", ltf::test::readFile(builtModule("zip")));
    // Owner write only, with no read or search bit, so the module file cannot be reached through
    // the folder.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::WriteOwner));
    setModuleFolder(folder);
    EXPECT_EQ(loadModule("zip"), nullptr);
    // The modes are restored before the check, so the folder can be used again whatever the check
    // finds.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(moduleProblem("zip").contains(QStringLiteral("the folder cannot be read (")))
        << moduleProblem("zip").toStdString();
}
