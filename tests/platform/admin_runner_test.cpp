#include "platform/admin_runner.h"

#include "platform/environment.h"
#include "support/temp_home.h"

#include <QFile>
#include <QFileInfo>

using namespace ltf;

namespace {

class AdminRunnerTest : public ltf::test::TempHomeTest {
protected:
    // The record file lives in the temporary home, so each test starts with an empty record.
    QString recordFile() const { return home() + QStringLiteral("/admin-calls.jsonl"); }
    QByteArray read(const QString& path) const
    {
        QFile file(path);
        // A file that cannot be opened reads as empty bytes, so a target that was never written
        // compares as empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

} // namespace

TEST_F(AdminRunnerTest, RecordingRunnerRecordsEachCallAndRunsItAsTheCurrentUser)
{
    // The runner setting is changed on the shared Environment before any call, so that run picks
    // the recorder.
    Environment::shared().adminRunner = QStringLiteral("record:") + recordFile();
    const QString staged = writeFile(QStringLiteral("staged/hosts"), "127.0.0.1 a.test\n");
    // Arguments reach the program as they are: no shell reads them.
    const QString target = makeFolder(QStringLiteral("etc")) + QStringLiteral("/ho'sts; touch $(x) \"q\"");

    // An empty answer map means the call succeeded.
    EXPECT_TRUE(AdminRunner::run(QStringLiteral("/bin/cp"), {staged, target}).isEmpty());
    EXPECT_EQ(read(target), QByteArray("127.0.0.1 a.test\n"));

    EXPECT_TRUE(AdminRunner::run(QStringLiteral("/bin/true"), {}).isEmpty());
    const QList<QStringList> calls = RecordingAdminRunner::readRecord(recordFile());
    ASSERT_EQ(calls.size(), 2);
    // Each recorded call is the program followed by its arguments, kept in the order the calls
    // were made.
    EXPECT_EQ(calls[0], (QStringList{QStringLiteral("/bin/cp"), staged, target}));
    EXPECT_EQ(calls[1], QStringList{QStringLiteral("/bin/true")});
}

TEST_F(AdminRunnerTest, FailuresAnswerAnErrorMap)
{
    Environment::shared().adminRunner = QStringLiteral("record:") + recordFile();

    const QVariantMap failed =
        AdminRunner::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo oops >&2; exit 3")});
    // The program's exit status 3 becomes the error number, and its stderr line, without the
    // newline, becomes the message.
    EXPECT_EQ(failed.value(QLatin1String(kAdminErrorNumberKey)).toInt(), 3);
    EXPECT_EQ(failed.value(QLatin1String(kAdminErrorMessageKey)).toString(), QStringLiteral("oops"));
    // describe formats the error as message followed by the number in parentheses.
    EXPECT_EQ(AdminRunner::describe(failed), QStringLiteral("oops (3)"));

    const QVariantMap missing = AdminRunner::run(home() + QStringLiteral("/no-such-program"), {});
    // A program that cannot be started answers kAdminErrorNotStarted, still with a non-empty
    // message.
    EXPECT_EQ(missing.value(QLatin1String(kAdminErrorNumberKey)).toInt(), kAdminErrorNotStarted);
    EXPECT_FALSE(missing.value(QLatin1String(kAdminErrorMessageKey)).toString().isEmpty());
}

TEST_F(AdminRunnerTest, CancelingRecorderAnswersUserCanceledAndRunsNothing)
{
    Environment::shared().adminRunner = QStringLiteral("record-cancel:") + recordFile();
    const QString staged = writeFile(QStringLiteral("staged/hosts"), "x\n");
    const QString target = home() + QStringLiteral("/hosts");

    const QVariantMap error = AdminRunner::run(QStringLiteral("/bin/cp"), {staged, target});
    EXPECT_EQ(error.value(QLatin1String(kAdminErrorNumberKey)).toInt(), kAdminErrorUserCanceled);
    // The target was never created, so nothing ran, yet the call was recorded exactly once.
    EXPECT_FALSE(QFileInfo::exists(target));
    EXPECT_EQ(RecordingAdminRunner::readRecord(recordFile()).size(), 1);
}

TEST_F(AdminRunnerTest, PkexecGetsAnArgumentVectorAndIsSkippedForRoot)
{
    const QStringList arguments{QStringLiteral("/tmp/a b/hosts"), QStringLiteral("/etc/hosts")};
    // Without root the command line starts with pkexec, and each argument stays one item, so the
    // space in "/tmp/a b/hosts" splits nothing.
    EXPECT_EQ(PkexecAdminRunner::commandLine(QStringLiteral("/bin/cp"), arguments, false),
              (QStringList{QStringLiteral("pkexec"), QStringLiteral("/bin/cp"), QStringLiteral("/tmp/a b/hosts"),
                           QStringLiteral("/etc/hosts")}));
    // With the root flag true, pkexec is left out and the command runs as given.
    EXPECT_EQ(PkexecAdminRunner::commandLine(QStringLiteral("/bin/cp"), arguments, true),
              (QStringList{QStringLiteral("/bin/cp"), QStringLiteral("/tmp/a b/hosts"), QStringLiteral("/etc/hosts")}));
}

TEST_F(AdminRunnerTest, SettingChoosesTheRunner)
{
    // A fresh Environment takes LTF_ADMIN_RUNNER when it is set, and "pkexec" otherwise.
    EXPECT_EQ(Environment().adminRunner, qEnvironmentVariableIsSet("LTF_ADMIN_RUNNER")
                                             ? qEnvironmentVariable("LTF_ADMIN_RUNNER")
                                             : QStringLiteral("pkexec"));
    EXPECT_NE(dynamic_cast<PkexecAdminRunner*>(AdminRunner::make(QStringLiteral("pkexec")).get()), nullptr);
    // An empty setting also makes the pkexec runner, while the "record:" and "record-cancel:"
    // prefixes both make the recording runner.
    EXPECT_NE(dynamic_cast<PkexecAdminRunner*>(AdminRunner::make(QString()).get()), nullptr);
    EXPECT_NE(dynamic_cast<RecordingAdminRunner*>(AdminRunner::make(QStringLiteral("record:/x")).get()), nullptr);
    EXPECT_NE(dynamic_cast<RecordingAdminRunner*>(AdminRunner::make(QStringLiteral("record-cancel:/x")).get()),
              nullptr);
}
