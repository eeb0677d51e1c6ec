#include "support/recording_sshd.h"

#include "platform/environment.h"
#include "platform/shell_quote.h"
#include "store/application_extras.h"
#include "support/temp_home.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace ltf::test {

namespace {

// Each script is readable, writable and executable by its owner only; the mode is set even when
// the file could not be opened.
void writeScript(const QString& path, const QString& text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Appending even an empty line creates the file and leaves a newline in it, so both the -f tests
// of the hold flags and the -s test of refuse see it.
void appendLine(const QString& path, const QString& line)
{
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

// The forced command: records the original one, then prints the reply filed
// under the digest of its text when there is one, or runs the machine's own
// scripts with the stand-ins first on the path.
const char* const kRecordCommand =
    "#!/bin/sh\n"
    "here=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$SSH_ORIGINAL_COMMAND\" >> \"$here/commands.log\"\n"
    "reply=\"$here/replies/$(printf '%s' \"$SSH_ORIGINAL_COMMAND\" | md5sum | cut -d' ' -f1)\"\n"
    "if [ -f \"$reply.status\" ]; then\n"
    "    [ -f \"$reply\" ] && cat \"$reply\"\n"
    "    exit \"$(cat \"$reply.status\")\"\n"
    "fi\n"
    "case \"$SSH_ORIGINAL_COMMAND\" in\n"
    "\"sudo sh -c \"*) PATH=\"$here/machine-bin:$PATH\" exec sh -c \"$SSH_ORIGINAL_COMMAND\" ;;\n"
    "esac\n"
    "exit 0\n";

// Debian's tools as the machine's scripts use them.  %1: the server's
// folder, %2: Apache's error log in the synced logs folder.
const char* const kSudo = "#!/bin/sh\nexec \"$@\"\n";

// Only -t is answered; with -d it waits while the hold file exists, at most 600 × 0.1 s = 60 s.
// Each site file is trimmed of edge whitespace, and its first line equal to a refused directive
// (whole-line, fixed-string match) yields an Apache-style syntax error naming that line's number,
// with exit status 1.
const char* const kApache2ctl =
    "#!/bin/sh\n"
    "here=%1\n"
    "printf 'apache2ctl %s\\n' \"$*\" >> \"$here/machine.log\"\n"
    "[ \"$1\" = -t ] || exit 0\n"
    "root=\"$here/etc-apache2\"\n"
    "if [ \"$2\" = -d ]; then\n"
    "    root=$3\n"
    "    i=0\n"
    "    while [ -f \"$here/hold\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n"
    "fi\n"
    "if [ -s \"$here/refuse\" ]; then\n"
    "    for f in \"$root\"/sites-available/*.conf; do\n"
    "        [ -f \"$f\" ] || continue\n"
    "        n=$(sed 's/^[[:space:]]*//; s/[[:space:]]*$//' \"$f\" | grep -nxF -f \"$here/refuse\" | head -n 1 | cut -d: -f1)\n"
    "        if [ -n \"$n\" ]; then\n"
    "            echo \"AH00526: Syntax error on line $n of $f:\"\n"
    "            echo 'Invalid command or arguments'\n"
    "            if [ \"$2\" = -d ]; then echo \"Action '-t -d $3' failed.\"; else echo \"Action '-t' failed.\"; fi\n"
    "            echo 'The Apache error log may have more information.'\n"
    "            exit 1\n"
    "        fi\n"
    "    done\n"
    "fi\n"
    "echo 'Syntax OK'\n";

// A held restart ignores HUP and PIPE so it outlives a dropped connection, and it waits at most 60
// s. A site line matching a fail-at-start directive sets the unit to failed and logs an SSL error
// naming that file's last word, e.g. "SSLCertificateFile /k.pem" gives /k.pem; the restart exits 1
// only when restart-fails exists. is-active counts a missing unit file as active.
const char* const kSystemctl =
    "#!/bin/sh\n"
    "here=%1\n"
    "printf 'systemctl %s\\n' \"$*\" >> \"$here/machine.log\"\n"
    "case \"$1\" in\n"
    "restart)\n"
    "    if [ -f \"$here/hold-restart\" ]; then\n"
    "        trap '' HUP PIPE\n"
    "        : > \"$here/restart-held\"\n"
    "        i=0\n"
    "        while [ -f \"$here/hold-restart\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n"
    "    fi\n"
    "    if [ -s \"$here/fail-at-start\" ] && sed 's/^[[:space:]]*//; s/[[:space:]]*$//' \"$here\"/etc-apache2/sites-available/*.conf 2>/dev/null | grep -qxF -f \"$here/fail-at-start\"; then\n"
    "        echo failed > \"$here/unit\"\n"
    "        d=$(head -n 1 \"$here/fail-at-start\")\n"
    "        printf '[Sun Dec 13 09:00:00.000000 2026] [ssl:emerg] [pid 4242:tid 4242] AH02562: Failed to configure certificate (with chain), check %s\\n' \"${d##* }\" >> %2\n"
    "        rm -f \"$here/restart-held\"\n"
    "        [ -f \"$here/restart-fails\" ] && exit 1\n"
    "        exit 0\n"
    "    fi\n"
    "    echo active > \"$here/unit\"\n"
    "    rm -f \"$here/restart-held\"\n"
    "    exit 0 ;;\n"
    "is-active)\n"
    "    state=$(cat \"$here/unit\" 2>/dev/null || echo active)\n"
    "    [ \"$2\" = --quiet ] || echo \"$state\"\n"
    "    [ \"$state\" = active ] ;;\n"
    "esac\n";

// Reports a failed configuration only while the unit file says failed, so a later successful
// restart silences it.
const char* const kJournalctl =
    "#!/bin/sh\n"
    "here=%1\n"
    "printf 'journalctl %s\\n' \"$*\" >> \"$here/machine.log\"\n"
    "[ \"$(cat \"$here/unit\" 2>/dev/null)\" = failed ] && echo 'AH00016: Configuration Failed'\n"
    "exit 0\n";

} // namespace

// The replies folder and the forced command must exist before sshd starts, since every session
// runs record-command.
RecordingSshd::RecordingSshd()
    : m_server(std::make_unique<SshdServer>())
{
    QDir().mkpath(path("replies"));
    writeScript(path("record-command"), QString::fromLatin1(kRecordCommand));
    m_server->setExtraConfig({QStringLiteral("ForceCommand ") + path("record-command")});
    setReply(QString::fromLatin1(kConfigTestCommand), kConfigTestReply);
}

QString RecordingSshd::path(const char* name) const
{
    return m_server->folder() + QLatin1Char('/') + QString::fromLatin1(name);
}

bool RecordingSshd::start(QString* reason)
{
    // The machine: its Apache folder, whose sites-available is the synced
    // folder of virtual-host files, and the stand-ins.
    const QString here = ShellQuote::quote(m_server->folder());
    const QString errorLog = ShellQuote::quote(ApplicationExtras::apacheLogsDirectory() + QStringLiteral("/error.log"));
    QDir().mkpath(path("machine-bin"));
    QDir().mkpath(path("etc-apache2"));
    QFile::remove(path("etc-apache2") + QStringLiteral("/sites-available"));
    QFile::link(ApplicationExtras::localSitesAvailableDirectory(), path("etc-apache2") + QStringLiteral("/sites-available"));
    writeScript(path("machine-bin") + QStringLiteral("/sudo"), QString::fromLatin1(kSudo));
    writeScript(path("machine-bin") + QStringLiteral("/apache2ctl"), QString::fromLatin1(kApache2ctl).arg(here));
    writeScript(path("machine-bin") + QStringLiteral("/systemctl"), QString::fromLatin1(kSystemctl).arg(here, errorLog));
    writeScript(path("machine-bin") + QStringLiteral("/journalctl"), QString::fromLatin1(kJournalctl).arg(here));

    if (!m_server->start(reason))
        return false;
    m_server->useInEnvironment();
    Environment& environment = Environment::shared();
    environment.machineProjectFolder = ApplicationExtras::vagrantProjectDirectory();
    environment.machineApacheFolder = path("etc-apache2");
    return true;
}

// This digest must match the script's md5sum of printf '%s', and neither adds a trailing newline,
// so the UTF-8 text alone is hashed on both sides.
QString RecordingSshd::replyFile(const QString& command) const
{
    const QByteArray digest = QCryptographicHash::hash(command.toUtf8(), QCryptographicHash::Md5).toHex();
    return path("replies") + QLatin1Char('/') + QString::fromLatin1(digest);
}

// The script serves a reply only when its .status file exists; calling again with the same command
// replaces both files.
void RecordingSshd::setReply(const QString& command, const QByteArray& reply, int exitStatus)
{
    QFile file(replyFile(command));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reply);
    QFile status(replyFile(command) + QStringLiteral(".status"));
    if (status.open(QIODevice::WriteOnly | QIODevice::Truncate))
        status.write(QByteArray::number(exitStatus));
}

// One entry per logged command; a command containing newlines spans several entries.
QStringList RecordingSshd::commands() const
{
    return QString::fromUtf8(readFile(path("commands.log"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void RecordingSshd::refuseDirective(const QString& directive)
{
    appendLine(path("refuse"), directive);
}

void RecordingSshd::holdBatchTests(bool hold)
{
    if (hold)
        appendLine(path("hold"), QString());
    else
        QFile::remove(path("hold"));
}

void RecordingSshd::holdRestarts(bool hold)
{
    if (hold)
        appendLine(path("hold-restart"), QString());
    else
        QFile::remove(path("hold-restart"));
}

bool RecordingSshd::restartHeld() const
{
    return QFile::exists(path("restart-held"));
}

// Directives add up across calls, and once restart-fails exists it applies to every later failing
// restart.
void RecordingSshd::failAtStartWith(const QString& directive, bool restartReportsFailure)
{
    appendLine(path("fail-at-start"), directive);
    if (restartReportsFailure)
        appendLine(path("restart-fails"), QString());
}

QStringList RecordingSshd::machineCalls() const
{
    return QString::fromUtf8(readFile(path("machine.log"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool RecordingSshd::apacheRuns() const
{
    // A missing unit file reads as empty, so Apache counts as running until a failing restart has
    // written failed.
    return readFile(path("unit")).trimmed() != "failed";
}

} // namespace ltf::test
