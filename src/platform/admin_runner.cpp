/*
 * Runs a program as administrator through a runner chosen on every call. run() takes the test
 * override under its own mutex, or else builds a fresh runner from the environment's setting
 * through make(). PkexecAdminRunner puts pkexec in front unless the effective user is already
 * root, runs the vector through runDirectly() and turns pkexec's dismissed and not-authorized
 * statuses into the user-canceled number. RecordingAdminRunner appends one compact JSON line per
 * call under a process-wide mutex, then either runs the program directly or answers canceled, and
 * readRecord() reads those lines back. Every outcome is an error map that is empty on success.
 */
#include "platform/admin_runner.h"

#include "platform/environment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <mutex>

#include <unistd.h>

namespace ltf {

namespace {

// pkexec's own exit statuses: the prompt was dismissed, or authorization failed.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// One lock shared by every RecordingAdminRunner and by readRecord(), so appends from several
// threads do not interleave, and a read never takes in a line that is only half written.
std::mutex& recordMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

// The prefixes cannot both match, because "record-cancel:" does not begin with "record:". For
// example, "record:calls.log" gives a recording runner on "calls.log", and any other text, the
// empty setting included, gives pkexec.
std::unique_ptr<AdminRunner> AdminRunner::make(const QString& setting)
{
    const QString record = QStringLiteral("record:");
    const QString recordCancel = QStringLiteral("record-cancel:");
    if (setting.startsWith(record))
        return std::make_unique<RecordingAdminRunner>(setting.mid(record.size()));
    if (setting.startsWith(recordCancel))
        return std::make_unique<RecordingAdminRunner>(setting.mid(recordCancel.size()),
                                                      RecordingAdminRunner::Mode::AnswerCanceled);
    return std::make_unique<PkexecAdminRunner>();
}

namespace {
std::mutex& overrideMutex()
{
    static std::mutex m;
    return m;
}
// A shared_ptr, so that run() can copy it under the lock and use its copy afterwards: clearing the
// override while a call is running does not destroy the runner in use.
std::shared_ptr<AdminRunner>& overrideRunner()
{
    static std::shared_ptr<AdminRunner> runner;
    return runner;
}
} // namespace

void AdminRunner::setOverride(std::shared_ptr<AdminRunner> runner)
{
    std::lock_guard<std::mutex> lock(overrideMutex());
    overrideRunner() = std::move(runner);
}

// The lock is released before execute(), because execute() blocks until the program ends; holding
// the lock would stall setOverride() and every other run(). Without an override, a new runner is
// made for each call, so a changed setting applies from the next call.
QVariantMap AdminRunner::run(const QString& program, const QStringList& arguments)
{
    std::shared_ptr<AdminRunner> runner;
    {
        std::lock_guard<std::mutex> lock(overrideMutex());
        runner = overrideRunner();
    }
    if (runner)
        return runner->execute(program, arguments);
    return make(Environment::shared().adminRunner)->execute(program, arguments);
}

// For example, {number -128, message "User canceled."} gives "User canceled. (-128)"; an empty map
// gives an empty string.
QString AdminRunner::describe(const QVariantMap& error)
{
    if (error.isEmpty())
        return QString();
    return QStringLiteral("%1 (%2)").arg(error.value(QLatin1String(kAdminErrorMessageKey)).toString(),
                                         error.value(QLatin1String(kAdminErrorNumberKey)).toString());
}

QVariantMap AdminRunner::errorMap(int number, const QString& message)
{
    QVariantMap error;
    error.insert(QLatin1String(kAdminErrorNumberKey), number);
    error.insert(QLatin1String(kAdminErrorMessageKey), message);
    return error;
}

// Standard input and output go to the null device, and only standard error is read, to serve as
// the message. An exit status of 0 gives the empty map even when something was printed to standard
// error.
QVariantMap AdminRunner::runDirectly(const QStringList& argv)
{
    if (argv.isEmpty())
        return errorMap(kAdminErrorNotStarted, QStringLiteral("No program was given."));

    QProcess process;
    process.setProgram(argv.first());
    process.setArguments(argv.mid(1));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        return errorMap(kAdminErrorNotStarted,
                        QStringLiteral("%1 could not be started: %2").arg(argv.first(), process.errorString()));
    // No time limit, since a password prompt may sit inside this wait.
    process.waitForFinished(-1);

    const QString errorText = QString::fromUtf8(process.readAllStandardError()).trimmed();
    // A crashed or killed process has no meaningful exit code, so it reports -1 like a program
    // that never started.
    if (process.exitStatus() != QProcess::NormalExit)
        return errorMap(kAdminErrorNotStarted, QStringLiteral("%1 ended abnormally.").arg(argv.first()));
    if (process.exitCode() == 0)
        return {};
    return errorMap(process.exitCode(),
                    errorText.isEmpty()
                        ? QStringLiteral("%1 exited with status %2.").arg(argv.first()).arg(process.exitCode())
                        : errorText);
}

// For example, ("tee", {"x"}, false) gives {"pkexec", "tee", "x"}, and with true it gives {"tee",
// "x"}.
QStringList PkexecAdminRunner::commandLine(const QString& program, const QStringList& arguments, bool runningAsRoot)
{
    QStringList argv;
    if (!runningAsRoot)
        argv << QStringLiteral("pkexec");
    argv << program << arguments;
    return argv;
}

QVariantMap PkexecAdminRunner::execute(const QString& program, const QStringList& arguments)
{
    const bool root = ::geteuid() == 0;
    QVariantMap error = runDirectly(commandLine(program, arguments, root));
    // The mapping applies only when pkexec was in front: a program run directly as root keeps its
    // own 126 or 127.
    if (!root && !error.isEmpty()) {
        const int number = error.value(QLatin1String(kAdminErrorNumberKey)).toInt();
        if (number == kPkexecDismissed || number == kPkexecNotAuthorized)
            error = errorMap(kAdminErrorUserCanceled, QStringLiteral("User canceled."));
    }
    return error;
}

RecordingAdminRunner::RecordingAdminRunner(QString recordFile, Mode mode)
    : m_recordFile(std::move(recordFile))
    , m_mode(mode)
{
}

QVariantMap RecordingAdminRunner::execute(const QString& program, const QStringList& arguments)
{
    {
        // The JSON is built before the lock is taken, so the locked span covers only the file
        // write. If the file cannot be opened, the call goes ahead unrecorded.
        QJsonObject call;
        call.insert(QStringLiteral("program"), program);
        call.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(arguments));
        std::lock_guard<std::mutex> lock(recordMutex());
        QFile file(m_recordFile);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
    }
    if (m_mode == Mode::AnswerCanceled)
        return errorMap(kAdminErrorUserCanceled, QStringLiteral("User canceled."));
    QStringList argv{program};
    argv << arguments;
    return runDirectly(argv);
}

// A missing file gives an empty list. Blank or unparsable lines, including the empty piece after
// the final newline, parse to empty objects and are skipped.
QList<QStringList> RecordingAdminRunner::readRecord(const QString& recordFile)
{
    QList<QStringList> calls;
    QFile file(recordFile);
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    std::lock_guard<std::mutex> lock(recordMutex());
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject call = QJsonDocument::fromJson(line).object();
        if (call.isEmpty())
            continue;
        QStringList entry{call.value(QStringLiteral("program")).toString()};
        for (const QJsonValue& argument : call.value(QStringLiteral("arguments")).toArray())
            entry << argument.toString();
        calls << entry;
    }
    return calls;
}

} // namespace ltf
