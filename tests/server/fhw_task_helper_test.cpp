/*
 * Tests FHWTaskHelper, which launches the ProcessTask it owns and passes what the process prints,
 * and then its end, to two handlers. ShellRun wraps one helper running "/bin/sh -c <script>" and
 * records, in arrival order, each text the output handler receives, a "<done>" entry for each
 * completion call, and whether any handler ran off the main thread. Most tests call runToEnd,
 * which launches and then spins until the first completion, and then check the recorded events and
 * the task's termination reason and status. The other tests cover the PATH given to the child,
 * standard input, failed launches, termination at application quit or when the helper is
 * destroyed, and a completion handler that destroys its own helper.
 */
#include "server/fhw_task_helper.h"

#include "platform/dispatch.h"
#include "support/spin.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using namespace ltf;
using ltf::test::spinFor;
using ltf::test::spinUntil;

namespace {

using Reason = ProcessTask::TerminationReason;

// One runner of "/bin/sh -c <script>" that records what its handlers see,
// in order ("<done>" marks the completion call).
struct ShellRun {
    // Held by unique_ptr so a test can destroy the helper while its process still runs.
    std::unique_ptr<FHWTaskHelper> helper = std::make_unique<FHWTaskHelper>();
    // A separate shared reference, so the task can be inspected, or kept alive, after the helper
    // is gone.
    std::shared_ptr<ProcessTask> task = helper->task();
    // Per the tests, std::nullopt stands for a chunk that was not ASCII, and an empty QString
    // marks the end of the output.
    std::vector<std::optional<QString>> events;
    int completions = 0;
    // Sticky: once any handler runs off the main thread it stays true.
    bool offMain = false;

    explicit ShellRun(const QString& script, const QString& launchPath = QStringLiteral("/bin/sh"))
    {
        task->setLaunchPath(launchPath);
        task->setArguments({QStringLiteral("-c"), script});
        helper->setOutputHandler([this](std::optional<QString> text) {
            offMain |= !Dispatch::isMainThread();
            events.push_back(std::move(text));
        });
        helper->setCompletionHandler([this] {
            offMain |= !Dispatch::isMainThread();
            ++completions;
            events.push_back(QStringLiteral("<done>"));
        });
    }

    // Returns false if no completion arrives within the timeout, so callers can ASSERT on it.
    bool runToEnd(int timeoutMilliseconds = 10000)
    {
        helper->launch();
        return spinUntil([&] { return completions > 0; }, timeoutMilliseconds);
    }

    // Skips the last entry, taken to be "<done>", and any null entries; the empty end-of-output
    // string adds nothing. For example, {"abc", "def", "", "<done>"} gives "abcdef".
    QString joinedText() const
    {
        QString all;
        // Written as i + 1 < size so an empty vector ends the loop at once instead of size() - 1
        // wrapping around.
        for (std::size_t i = 0; i + 1 < events.size(); ++i)
            if (events[i])
                all += *events[i];
        return all;
    }
};

// A shell script that notes the termination signal in marker and exits 3.
QString trappingScript(const QString& dir)
{
    // The script writes "ready" only after its trap is installed, so a test that waits for that
    // file knows TERM will be caught. Exiting 3 from the trap gives an Exit reason with status 3
    // rather than an uncaught signal.
    return QStringLiteral("trap 'echo term > \"%1/marker\"; exit 3' TERM; "
                          "echo up > \"%1/ready\"; while :; do sleep 0.05; done")
        .arg(dir);
}

// Puts an environment variable back as it was.
class EnvironmentGuard {
public:
    // Records both whether the variable is set and its value, so "unset" and "set to empty" are
    // restored differently.
    explicit EnvironmentGuard(const char* name)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_value(qgetenv(name))
    {
    }
    ~EnvironmentGuard()
    {
        if (m_wasSet)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_wasSet;
    QByteArray m_value;
};

class FHWTaskHelperTest : public ltf::test::TempHomeTest {};

} // namespace

// Runs until the end and then waits 200 ms more, so a second end marker or a second completion
// would show up in the count of four events.
TEST_F(FHWTaskHelperTest, DeliversOutputAndErrorThenCompletesOnce)
{
    ShellRun run(QStringLiteral("printf abc; printf def >&2"));
    ASSERT_TRUE(run.runToEnd());
    spinFor(200); // nothing more arrives

    // Two texts in the order they arrived, the end of the output once, then
    // exactly one completion.
    ASSERT_EQ(run.events.size(), 4u);
    // Standard output and standard error are separate pipes, so their order is not fixed; sorting
    // compares them regardless of order.
    std::vector<QString> texts{*run.events[0], *run.events[1]};
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("abc"), QStringLiteral("def")}));
    EXPECT_EQ(run.events[2], QString());
    EXPECT_EQ(run.events[3], QStringLiteral("<done>"));
    EXPECT_EQ(run.completions, 1);
    EXPECT_FALSE(run.offMain);

    EXPECT_FALSE(run.task->isRunning());
    EXPECT_EQ(run.task->terminationReason(), Reason::Exit);
    EXPECT_EQ(run.task->terminationStatus(), 0);
}

// kill -KILL $$ kills the shell itself, so the reason is UncaughtSignal and the status is the
// signal number, 9.
TEST_F(FHWTaskHelperTest, HowTheProcessEndedIsReadFromTask)
{
    const struct {
        QString script;
        Reason reason;
        int status;
    } cases[] = {
        {QStringLiteral("exit 7"), Reason::Exit, 7},
        {QStringLiteral("kill -KILL $$"), Reason::UncaughtSignal, 9},
    };
    for (const auto& c : cases) {
        ShellRun run(c.script);
        ASSERT_TRUE(run.runToEnd()) << c.script.toStdString();
        EXPECT_EQ(run.completions, 1);
        EXPECT_EQ(run.task->terminationReason(), c.reason) << c.script.toStdString();
        EXPECT_EQ(run.task->terminationStatus(), c.status) << c.script.toStdString();
    }
}

TEST_F(FHWTaskHelperTest, ChunkWithByteAbove127GivesNoText)
{
    // The octal escapes make printf emit two bytes above 127. The whole chunk, including its ASCII
    // "caf", then arrives as nullopt, followed by the end marker and "<done>": three events.
    ShellRun run(QStringLiteral("printf 'caf\\303\\251'"));
    ASSERT_TRUE(run.runToEnd());
    ASSERT_EQ(run.events.size(), 3u);
    EXPECT_EQ(run.events[0], std::nullopt);
    EXPECT_EQ(run.events[1], QString());

    // The boundary: 0 and 127 are text, 128 is not.
    EXPECT_EQ(FHWTaskHelper::asciiText(QByteArray("a\0\x7f", 3)), QString::fromLatin1("a\0\x7f", 3));
    EXPECT_EQ(FHWTaskHelper::asciiText(QByteArray("a\x80")), std::nullopt);
}

TEST_F(FHWTaskHelperTest, StandardInputIsAtEndOfFile)
{
    // Standard input is at end of file, so read fails at once and the script prints "eof" instead
    // of blocking.
    ShellRun run(QStringLiteral("if read line; then echo got; else echo eof; fi"));
    ASSERT_TRUE(run.runToEnd());
    EXPECT_EQ(run.joinedText(), QStringLiteral("eof\n"));
}

TEST_F(FHWTaskHelperTest, PathIsExtendedWithUsrLocalBin)
{
    const struct {
        std::optional<QByteArray> inherited;
        QString seen;
    } cases[] = {
        {QByteArray("/usr/bin:/bin"), QStringLiteral("/usr/bin:/bin:/usr/local/bin")},
        // No empty entry (the current directory) is ever added.
        {QByteArray(""), QStringLiteral("/usr/local/bin")},
        {std::nullopt, QStringLiteral("/usr/local/bin")},
    };
    // Declared before the loop so PATH is restored however the test leaves, including through a
    // failed ASSERT.
    EnvironmentGuard guard("PATH");
    for (const auto& c : cases) {
        if (c.inherited)
            qputenv("PATH", *c.inherited);
        else
            qunsetenv("PATH");
        // printf %s adds no newline, so the joined text is exactly the child's PATH.
        ShellRun run(QStringLiteral("printf %s \"$PATH\""));
        ASSERT_TRUE(run.runToEnd());
        EXPECT_EQ(run.joinedText(), c.seen) << (c.inherited ? c.inherited->constData() : "(unset)");
    }
}

TEST_F(FHWTaskHelperTest, AllOutputArrivesBeforeCompletion)
{
    // 2000 lines of 40 digits plus a newline are 41 characters each, and "tail\n" adds 5, so 82005
    // characters must all arrive before "<done>".
    ShellRun run(QStringLiteral("i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789; "
                                "i=$((i+1)); done; echo tail >&2"));
    ASSERT_TRUE(run.runToEnd());
    EXPECT_EQ(run.events.back(), QStringLiteral("<done>"));
    const QString all = run.joinedText();
    EXPECT_EQ(all.size(), 2000 * 41 + 5);
    EXPECT_TRUE(all.contains(QStringLiteral("tail\n")));
}

TEST_F(FHWTaskHelperTest, EndOfFileIsDeliveredOnlyOnce)
{
    // Both pipes reach end of file while the process keeps running.
    ShellRun run(QStringLiteral("printf x; exec 1>&- 2>&-; sleep 0.5"));
    ASSERT_TRUE(run.runToEnd());
    spinFor(100);
    ASSERT_EQ(run.events.size(), 3u);
    EXPECT_EQ(run.events[0], QStringLiteral("x"));
    EXPECT_EQ(run.events[1], QString());
    EXPECT_EQ(run.completions, 1);
}

TEST_F(FHWTaskHelperTest, ProgramThatCannotStartCompletesOnceWithFailureStatus)
{
    // Both cases must fail to start. Each must still yield exactly one completion with no output
    // at all, not even an end marker, and the LaunchFailure reason with a nonzero status.
    const QString dir = makeFolder(QStringLiteral("work"));
    const struct {
        const char* name;
        QString launchPath;
        QString workingDirectory;
    } cases[] = {
        {"missing program", dir + QStringLiteral("/no-such-program"), QString()},
        {"missing working directory", QStringLiteral("/bin/sh"), dir + QStringLiteral("/gone")},
    };
    for (const auto& c : cases) {
        ShellRun run(QStringLiteral("exit 0"), c.launchPath);
        run.task->setCurrentDirectoryPath(c.workingDirectory);
        ASSERT_TRUE(run.runToEnd()) << c.name;
        spinFor(100);
        EXPECT_EQ(run.completions, 1) << c.name;
        EXPECT_EQ(run.events.size(), 1u) << c.name; // no output, only the completion
        EXPECT_FALSE(run.task->isRunning()) << c.name;
        EXPECT_EQ(run.task->terminationReason(), Reason::LaunchFailure) << c.name;
        EXPECT_NE(run.task->terminationStatus(), 0) << c.name;
    }
}

TEST_F(FHWTaskHelperTest, WorkingDirectoryIsUsed)
{
    const QString dir = makeFolder(QStringLiteral("site"));
    ShellRun run(QStringLiteral("pwd"));
    run.task->setCurrentDirectoryPath(dir);
    ASSERT_TRUE(run.runToEnd());
    // Compared as a canonical path so that a temporary folder reached through a symbolic link
    // still matches what pwd prints.
    EXPECT_EQ(run.joinedText(), QFileInfo(dir).canonicalFilePath() + QLatin1Char('\n'));
}

// No handlers are set. Invoking aboutToQuit directly stands in for the application quitting. The
// helper must then send TERM, which the trap turns into a normal exit with status 3.
TEST_F(FHWTaskHelperTest, RunnerWithoutHandlersRunsAndIsTerminatedAtQuit)
{
    const QString dir = makeFolder(QStringLiteral("agent"));
    FHWTaskHelper helper;
    helper.task()->setLaunchPath(QStringLiteral("/bin/sh"));
    helper.task()->setArguments({QStringLiteral("-c"), trappingScript(dir)});
    helper.launch();
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(dir + QStringLiteral("/ready")); }));
    EXPECT_TRUE(helper.task()->isRunning());
    EXPECT_GT(helper.task()->processIdentifier(), 0);

    // What the application announces just before it quits.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));

    ASSERT_TRUE(spinUntil([&] { return !helper.task()->isRunning(); }));
    EXPECT_EQ(ltf::test::readFile(dir + QStringLiteral("/marker")), QByteArray("term\n"));
    EXPECT_EQ(helper.task()->terminationReason(), Reason::Exit);
    EXPECT_EQ(helper.task()->terminationStatus(), 3);
}

TEST_F(FHWTaskHelperTest, DestroyingARunnerTerminatesItsProcess)
{
    // Runs once with the caller keeping a reference to the task and once dropping it, so that
    // termination does not depend on who still holds the task.
    for (const bool callerKeepsTask : {true, false}) {
        const QString dir = makeFolder(callerKeepsTask ? QStringLiteral("kept") : QStringLiteral("dropped"));
        auto run = std::make_unique<ShellRun>(trappingScript(dir));
        run->helper->launch();
        ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(dir + QStringLiteral("/ready")); }));

        std::shared_ptr<ProcessTask> task = run->task;
        int completions = 0;
        // Counts any completion that still arrives after the helper is destroyed; the expected
        // count is zero.
        run->helper->setCompletionHandler([&completions] { ++completions; });
        // Drops ShellRun's reference, so that afterwards only the local task pointer, if kept,
        // owns the task.
        run->task.reset();
        run->helper.reset();
        if (!callerKeepsTask)
            task.reset();

        // The marker proves that destroying the helper delivered TERM to the script's trap.
        EXPECT_TRUE(spinUntil([&] { return ltf::test::readFile(dir + QStringLiteral("/marker")) == "term\n"; }))
            << callerKeepsTask;
        if (task) {
            EXPECT_TRUE(spinUntil([&] { return !task->isRunning(); }));
        }
        spinFor(100);
        EXPECT_EQ(completions, 0); // a runner that is gone calls nobody
    }
}

// The completion handler destroys the helper from inside its own callback. The test then spins
// further and checks that output delivered earlier arrived intact.
TEST_F(FHWTaskHelperTest, CompletionHandlerMayDropTheRunner)
{
    auto helper = std::make_unique<FHWTaskHelper>();
    helper->task()->setLaunchPath(QStringLiteral("/bin/sh"));
    helper->task()->setArguments({QStringLiteral("-c"), QStringLiteral("echo bye")});
    QString seen;
    bool done = false;
    // value_or puts a "?" in place of a non-ASCII chunk, so such a chunk would make the text
    // comparison fail.
    helper->setOutputHandler([&](std::optional<QString> text) { seen += text.value_or(QStringLiteral("?")); });
    helper->setCompletionHandler([&] {
        done = true;
        helper.reset(); // as a caller that forgets its runner once it has ended
    });
    helper->launch();
    ASSERT_TRUE(spinUntil([&] { return done; }));
    spinFor(50);
    EXPECT_EQ(helper, nullptr);
    EXPECT_EQ(seen, QStringLiteral("bye\n"));
}
