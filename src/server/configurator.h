#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace ltf {

class Website;

// Turns the stored websites into the web server's configuration and makes
// the server use it: virtual-host files, the Vagrantfile, the hosts block,
// Apache's test of the new files, then an Apache restart or a machine
// reload.
class Configurator {
public:
    static Configurator& sharedInstance();
    Configurator();
    ~Configurator();

    // Called on the main thread once Apache's verdict on an apply is known:
    // true when Apache took the new configuration and runs with it.
    using ApplyCompletion = std::function<void(bool applied)>;

    // Applies the stored websites.  Applies and restarts run one at a time:
    // a call while one runs waits for it, and the calls that waited are
    // joined into one apply.  An apply writes the new files into a batch of
    // their own and installs the hosts file (main thread); then Apache tests
    // the batch in the machine, and only when it passes do the files take
    // the place of the old ones, before the machine reload (when a full
    // restart is pending) and the restart of Apache's unit.  When Apache
    // does not run afterwards, the old files are put back and Apache is
    // restarted with them.  Whatever stops the apply is told to the user in
    // an alert; completion, when given, is called once on the main thread.
    void applyChanges(ApplyCompletion completion = {});

    // An apply counts as applied only the changes its files carried (those
    // marked in the ChangeTracker when it read the websites), once Apache
    // was seen to run with them.  This completion then has the start page
    // list the websites.
    static ApplyCompletion writeStartPageWhenApplied();

    // Calls done on the main thread once no apply or restart runs or waits
    // (at once when none does).
    void whenIdle(std::function<void()> done);

    // At start, before anything restarts Apache: finishes what a kill left
    // half done.  An apply that ended before Apache's verdict on its files
    // gets its files put back when it reloaded the machine or the machine
    // does not run (machineRuns); otherwise the next restart of Apache
    // verifies it.
    void recoverInterruptedApply(bool machineRuns);

    bool needsToDoAFullRestart() const;
    void setNeedsToDoAFullRestart(bool needed);

    // Restarts Apache with the files in place, after its configuration
    // test, through its unit, and checks that it runs; a failure is told to
    // the user.  Waits for an apply or restart that runs.
    void restartApache();

    // Whether an apply or restart runs.
    bool isBusy() const { return m_busy; }

    // Makes the default certificate cover the given host names (every name
    // an apply serves); set by the application, which owns the certificate.
    using CertificateCoverage = std::function<void(const QStringList& hostNames)>;
    void setCertificateCoverage(CertificateCoverage coverage) { m_certificateCoverage = std::move(coverage); }

    // Runs program with arguments as administrator (through the admin
    // runner, never a shell string); an empty map on success.
    QVariantMap runAppleScriptCommand(const QString& program, const QStringList& arguments);

    // The port-forwarding helper: its system unit file exists.
    bool launchdPortsScriptIsInstalled() const;
    // The helper's program path when the unit exists and names a program
    // that exists; empty otherwise.
    QString launchdPortsScriptIsValid() const;

    // The hosts block for the given host names (each followed by its aliases).
    static QString hostsBlock(const QStringList& lines);
    // The "ServerAlias" lines of directives that stay out of the hosts
    // block, each followed by why (a name on it is no host name).
    static QStringList aliasProblems(const QString& directives);
    // hostsText with its old block replaced by block (or block appended).
    static QString mergeHostsBlock(const QString& hostsText, const QString& block);
    // The name of the website whose virtual-host file Apache's message
    // points at, or an empty text.
    static QString websiteInApacheMessage(const QString& message);

    // ---- Backups (configurator_backup.cpp)

    // The user's databases in the machine; an empty list when the machine
    // cannot be asked.  The handler runs on a background thread.
    void listDatabases(std::function<void(const QStringList& names)> handler);

    struct BackupResult {
        QString bundlePath;          // empty when no bundle was written
        QString error;               // why not
        QStringList failedDatabases; // chosen databases whose dump failed (left out)
    };
    using BackupCompletion = std::function<void(const BackupResult& result)>;
    // Writes a bundle of website's folder and the chosen databases of rows
    // ({"name", "selected"}; a row without "selected" counts as chosen) on a
    // background thread; completionHandler() runs there when it ends, on
    // every path.  Call on the main thread.
    void backupWebsite(const Website& website, const QVariantList& rows);
    BackupCompletion completionHandler() const;
    void setCompletionHandler(BackupCompletion handler);

private:
    // How a restart of Apache's unit ended (configurator_apache.cpp).
    struct RestartOutcome {
        enum class State { Running, Refused, Stopped, Unreachable } state = State::Unreachable;
        QString said; // Apache's words (Refused, Stopped)
    };
    using RestartHandler = std::function<void(const RestartOutcome& outcome)>;

    void runNext();
    void startApply();
    // Writes the new batch; answers the hosts block, or nothing when the
    // files could not be made.
    std::optional<QString> writeStagedBatch();
    bool installHostsBlock(const QString& block);
    void stopApply();
    void finishApply(bool applied);

    // configurator_apache.cpp
    void testStagedBatch(std::function<void(bool accepted)> handler);
    void promoteAndRestart(bool reload);
    void restartPromoted();
    // Puts back the files Apache ran with last, and forgets the apply whose
    // files were in place.
    static bool putPreviousInPlace();
    void putPreviousBack(RestartHandler handler);
    // Apache runs with the files in place: they are kept as the ones to put
    // back from now on, and the changes they carry count as applied.
    static void keepVerifiedFiles(const QVariantMap& carried);
    void runRestart(RestartHandler handler);
    void restartInPlace();
    void finishRestart();

    QObject m_timers; // owns the delayed steps, which end with the configurator
    // Counts the requests for a full restart, so that a reload clears the
    // flag only when no new request arrived while it ran.
    quint64 m_fullRestartRequests = 0;
    quint64 m_fullRestartRequestsAtStart = 0;
    bool m_busy = false;
    std::vector<ApplyCompletion> m_waitingApplies;
    bool m_restartWaiting = false;
    std::vector<ApplyCompletion> m_runningApplies;
    std::vector<std::function<void()>> m_idleWaiters;
    QVariantMap m_carried;    // the changes the running apply's files carry
    bool m_apacheRuns = false; // the last restart was seen to leave Apache running
    CertificateCoverage m_certificateCoverage;
    mutable std::mutex m_backupMutex;
    BackupCompletion m_completionHandler;
};

} // namespace ltf
