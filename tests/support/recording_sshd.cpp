#include "support/recording_sshd.h"

#include "support/temp_home.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace ltf::test {

RecordingSshd::RecordingSshd()
    : m_server(std::make_unique<SshdServer>())
{
    const QString folder = m_server->folder();
    m_commandsFile = folder + QStringLiteral("/commands.log");
    QDir().mkpath(folder + QStringLiteral("/replies"));
    // The forced command records the original one, then prints the reply
    // filed under the digest of its text, if there is one.
    const QString script = folder + QStringLiteral("/record-command");
    QFile file(script);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write("#!/bin/sh\n"
                   "here=$(dirname \"$0\")\n"
                   "printf '%s\\n' \"$SSH_ORIGINAL_COMMAND\" >> \"$here/commands.log\"\n"
                   "reply=\"$here/replies/$(printf '%s' \"$SSH_ORIGINAL_COMMAND\" | md5sum | cut -d' ' -f1)\"\n"
                   "[ -f \"$reply\" ] && cat \"$reply\"\n"
                   "[ -f \"$reply.status\" ] && exit \"$(cat \"$reply.status\")\"\n"
                   "exit 0\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    m_server->setExtraConfig({QStringLiteral("ForceCommand ") + script});
    setReply(QString::fromLatin1(kConfigTestCommand), kConfigTestReply);
    setReply(QString::fromLatin1(kApplyConfigTestCommand), kConfigTestReply);
}

bool RecordingSshd::start(QString* reason)
{
    if (!m_server->start(reason))
        return false;
    m_server->useInEnvironment();
    return true;
}

QString RecordingSshd::replyFile(const QString& command) const
{
    const QByteArray digest = QCryptographicHash::hash(command.toUtf8(), QCryptographicHash::Md5).toHex();
    return m_server->folder() + QStringLiteral("/replies/") + QString::fromLatin1(digest);
}

void RecordingSshd::setReply(const QString& command, const QByteArray& reply, int exitStatus)
{
    QFile file(replyFile(command));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reply);
    QFile status(replyFile(command) + QStringLiteral(".status"));
    if (status.open(QIODevice::WriteOnly | QIODevice::Truncate))
        status.write(QByteArray::number(exitStatus));
}

QStringList RecordingSshd::commands() const
{
    return QString::fromUtf8(readFile(m_commandsFile)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace ltf::test
