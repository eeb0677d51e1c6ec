#pragma once

#include "support/sshd_fixture.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace ltf::test {

// The loopback sshd as the virtual machine's stand-in: every command sent
// to it is recorded (one line each, in arrival order).  A command with a
// canned reply prints that reply and exits with its status.  The machine's
// own Apache scripts (the commands that begin "sudo sh -c ") run as the
// machine would run them, with stand-ins for sudo, apache2ctl, systemctl and
// journalctl that answer as Debian's do: the configuration test reads the
// folder it is given (the live sites-available is the synced folder of
// virtual-host files) and the unit starts Apache from the live folder.  Any
// other command prints nothing and exits with 0.  Nothing else runs inside
// the "machine": no Apache, no MySQL.
class RecordingSshd {
public:
    static constexpr const char* kConfigTestCommand = "/usr/sbin/apachectl -t 2>&1";
    static constexpr const char* kConfigTestReply = "Syntax OK\n";

    RecordingSshd();

    // Starts the server and points the machine's SSH settings, its project
    // folder and its Apache folder at it; on failure answers false and says
    // why.
    bool start(QString* reason = nullptr);

    // What the command prints from now on (exactly these bytes), and the
    // status it exits with.
    void setReply(const QString& command, const QByteArray& reply, int exitStatus = 0);

    // The commands received so far.
    QStringList commands() const;

    // Apache's configuration test refuses a virtual-host file holding a line
    // that reads directive (white space around it aside), naming the file
    // and the line.
    void refuseDirective(const QString& directive);
    // While held, Apache's test of a batch that is not live waits (for at
    // most a minute), as on a machine slow to answer.
    void holdBatchTests(bool hold);
    // While held, a restart of Apache's unit waits (for at most a minute)
    // before it restarts Apache, and ends as it would have even when the
    // connection that asked for it is gone; restartHeld() tells whether one
    // is waiting or running now.
    void holdRestarts(bool hold);
    bool restartHeld() const;
    // Apache stops at its start when a live virtual-host file holds a line
    // that reads directive, logging why into the synced error log.  As with
    // a server restarted behind the unit's back, the unit's restart reports
    // success and only then is the unit not active; with
    // restartReportsFailure the restart itself fails, as systemd's does.
    void failAtStartWith(const QString& directive, bool restartReportsFailure = false);
    // What the stand-ins were asked, one line each ("apache2ctl -t",
    // "systemctl restart apache2", ...).
    QStringList machineCalls() const;
    // Whether Apache runs (the unit is active).
    bool apacheRuns() const;

    SshdServer& server() { return *m_server; }

private:
    QString replyFile(const QString& command) const;
    QString path(const char* name) const;

    std::unique_ptr<SshdServer> m_server;
};

} // namespace ltf::test
