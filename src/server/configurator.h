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

    // One pass on the main thread.  Answers false when the apply stopped
    // before the restart (the hosts file could not be installed, or the
    // machine reload was refused); callers then keep the changes marked as
    // unapplied.
    bool applyChanges();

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
    // Whether a name may stand in a hosts line and a file name.
    static bool isHostName(const QString& name);
    // Whether an apply gives the website a virtual host: valid, named by a
    // host name, and not taking the start page's name.
    static bool servesWebsite(const Website& website);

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
    QObject m_timers; // owns the delayed steps, which end with the configurator
    mutable std::mutex m_backupMutex;
    BackupCompletion m_completionHandler;
};

} // namespace ltf
