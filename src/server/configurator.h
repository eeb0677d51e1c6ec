#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <mutex>

namespace ltf {

class Website;

// Turns the stored websites into the web server's configuration and makes
// the server use it: virtual-host files, the Vagrantfile, the hosts block,
// then an Apache restart or a machine reload.
class Configurator {
public:
    static Configurator& sharedInstance();
    Configurator();
    ~Configurator();

    // Called on the main thread once Apache's verdict on an apply is known:
    // true when Apache took the new configuration and runs with it.
    using ApplyCompletion = std::function<void(bool applied)>;

    // Writes every generated file in one pass on the main thread; then, in
    // the background (after a machine reload when a full restart is
    // pending), runs Apache's configuration test in the machine and only
    // when it passes restarts Apache and checks that it runs.  When Apache
    // refuses the configuration or stops, or the machine cannot be reached,
    // an alert says so and the completion gets false.  Answers false when
    // the apply stopped before the machine was asked (the hosts file could
    // not be installed, or the reload was refused); the completion is then
    // never called.
    bool applyChanges(ApplyCompletion completion = {});

    // The completion of an apply of what the user changed: once applied,
    // the websites that had unapplied changes when it was made count as
    // clean and, with writeStartPage, the start page lists the websites.
    static ApplyCompletion markCleanWhenApplied(bool writeStartPage = true);

    bool needsToDoAFullRestart() const;
    void setNeedsToDoAFullRestart(bool needed);

    // "sudo /usr/sbin/apache2ctl -k restart" in the machine; not awaited.
    void restartApache();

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
    // Apache's verdict on the files just written (configurator_apache.cpp).
    void testAndRestartApache(ApplyCompletion finish);

    QObject m_timers; // owns the delayed steps, which end with the configurator
    // Counts the requests for a full restart, so that a reload clears the
    // flag only when no new request arrived while it ran.
    quint64 m_fullRestartRequests = 0;
    mutable std::mutex m_backupMutex;
    BackupCompletion m_completionHandler;
};

} // namespace ltf
