#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace ltf {

// Keys of the error map that an administrator command answers.  The map is
// empty when the program ran and exited with status 0; otherwise it holds:
//   kAdminErrorNumberKey   int     -128 when the user dismissed the password
//                                  prompt, -1 when the program could not be
//                                  started or crashed, else its exit status
//   kAdminErrorMessageKey  QString what went wrong (the program's standard
//                                  error when it printed any)
inline constexpr const char* kAdminErrorMessageKey = "NSAppleScriptErrorMessage";
inline constexpr const char* kAdminErrorNumberKey = "NSAppleScriptErrorNumber";
inline constexpr int kAdminErrorUserCanceled = -128;
inline constexpr int kAdminErrorNotStarted = -1;

// Runs one program with an argument vector as administrator.  The call
// blocks until the program has ended (password prompt included) and may be
// made from any thread.  Nothing is ever passed through a shell.
//
// Which runner is used comes from Environment::shared().adminRunner:
//   "pkexec"               (default) PkexecAdminRunner
//   "record:<file>"        RecordingAdminRunner: appends each call to <file>
//                          and runs the program directly as the current user
//   "record-cancel:<file>" RecordingAdminRunner that records each call and
//                          answers as if the user had dismissed the prompt,
//                          running nothing
class AdminRunner {
public:
    virtual ~AdminRunner() = default;

    virtual QVariantMap execute(const QString& program, const QStringList& arguments) = 0;

    // Runs through the runner that the current environment names (or the
    // override, when one is set).
    static QVariantMap run(const QString& program, const QStringList& arguments);
    // For tests: a runner used by run() instead of the setting's; nullptr
    // ends the override.
    static void setOverride(std::shared_ptr<AdminRunner> runner);
    // The runner that a setting names (an unknown setting gives pkexec).
    static std::unique_ptr<AdminRunner> make(const QString& setting);
    // An error map as one line of text for the log ("message (number)").
    static QString describe(const QVariantMap& error);

    // Runs argv[0] with the rest of argv as the current user and turns the
    // outcome into an error map.
    static QVariantMap runDirectly(const QStringList& argv);
    static QVariantMap errorMap(int number, const QString& message);
};

// pkexec <program> <arguments...>; when the process already runs as root the
// program is run directly.
class PkexecAdminRunner : public AdminRunner {
public:
    QVariantMap execute(const QString& program, const QStringList& arguments) override;

    // The argument vector that execute() runs (argv[0] first).
    static QStringList commandLine(const QString& program, const QStringList& arguments, bool runningAsRoot);
};

// For tests: appends one JSON line {"program": ..., "arguments": [...]} per
// call to a file, then either runs the program as the current user (so its
// effect can be seen) or answers the user-canceled error without running it.
class RecordingAdminRunner : public AdminRunner {
public:
    enum class Mode { RunAsCurrentUser, AnswerCanceled };

    explicit RecordingAdminRunner(QString recordFile, Mode mode = Mode::RunAsCurrentUser);
    QVariantMap execute(const QString& program, const QStringList& arguments) override;

    // The calls recorded in a file, in order: each entry is program then arguments.
    static QList<QStringList> readRecord(const QString& recordFile);

private:
    QString m_recordFile;
    Mode m_mode;
};

} // namespace ltf
