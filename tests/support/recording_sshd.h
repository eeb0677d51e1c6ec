#pragma once

#include "support/sshd_fixture.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace ltf::test {

// The loopback sshd as the virtual machine's stand-in: every command sent
// to it is recorded (one line each, in arrival order) instead of run, and a
// command with a canned reply prints that reply and exits with its status
// (0 for every other command).  Apache's configuration tests answer
// "Syntax OK" unless a test sets another reply.  Nothing runs inside the
// "machine": no Apache, no MySQL.
class RecordingSshd {
public:
    static constexpr const char* kConfigTestCommand = "/usr/sbin/apachectl -t 2>&1";
    static constexpr const char* kApplyConfigTestCommand = "sudo /usr/sbin/apache2ctl -t 2>&1";
    static constexpr const char* kConfigTestReply = "Syntax OK\n";

    RecordingSshd();

    // Starts the server and points the machine's SSH settings at it; on
    // failure answers false and says why.
    bool start(QString* reason = nullptr);

    // What the command prints from now on (exactly these bytes), and the
    // status it exits with.
    void setReply(const QString& command, const QByteArray& reply, int exitStatus = 0);

    // The commands received so far.
    QStringList commands() const;

    SshdServer& server() { return *m_server; }

private:
    QString replyFile(const QString& command) const;

    std::unique_ptr<SshdServer> m_server;
    QString m_commandsFile;
};

} // namespace ltf::test
