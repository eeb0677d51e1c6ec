// The real install-ports.sh and uninstall-ports.sh, run as root inside a
// private mount and network namespace: /etc/systemd/system and /usr/local
// are folders of the test, systemctl and nft are stand-ins that record
// their arguments.  Nothing of the machine is changed; where the machine
// allows no namespaces the tests are skipped.
#include "support/spin.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace ltf::test {
namespace {

// kUnitDestination and kInstalledScript are paths as seen inside the namespace; from outside, the
// same files are reached through installedUnitPath() and installedScriptPath().
const QString kUnitName = QStringLiteral("com.fernhollow.Lanternfold.portForwarding.service");
const QString kUnitDestination = QStringLiteral("/etc/systemd/system/") + kUnitName;
const QString kInstalledScript = QStringLiteral("/usr/local/libexec/lanternfold/load-ports.sh");

// exitCode stays -1 when the process timed out or did not exit normally, and callers treat that as
// a failed run.
struct Outcome {
    int exitCode = -1;
    QString output;
};

class PortScriptsTest : public TempHomeTest {
protected:
    // Reads from the source tree named by LTF_SOURCE_DIR, so the scripts under test are the
    // shipped ones.
    static QString realResource(const QString& name)
    {
        return qEnvironmentVariable("LTF_SOURCE_DIR") + QStringLiteral("/resources/") + name;
    }

    void SetUp() override
    {
        TempHomeTest::SetUp();
        // mount --bind onto a file needs an existing file at the target path, so without
        // /usr/bin/systemctl there is nothing to mount the recorder over.
        if (!QFileInfo(QStringLiteral("/usr/bin/systemctl")).isFile())
            GTEST_SKIP() << "no /usr/bin/systemctl to stand in for";
        unitFolder = makeFolder(QStringLiteral("etc-systemd-system"));
        localFolder = makeFolder(QStringLiteral("usr-local"));
        callsLog = home() + QStringLiteral("/calls.log");
        const QByteArray standIn = "#!/bin/sh\nprintf '%s\\n' \"${0##*/} $*\" >> '" + callsLog.toUtf8() + "'\n";
        systemctl = writeFile(QStringLiteral("stand-ins/systemctl"), standIn);
        nft = writeFile(QStringLiteral("stand-ins/nft"), standIn);
        // Both recorders must be executable, whether they are reached through the bind mounts or
        // through PATH.
        for (const QString& program : {systemctl, nft})
            QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
        // The installer gets this copy as its script argument, and the root-owned copy it installs
        // is later compared with it byte for byte.
        loadPorts = writeFile(QStringLiteral("app/load-ports.sh"), readFile(realResource(QStringLiteral("load-ports.sh"))));

        // As root a private mount namespace is enough; otherwise a user
        // namespace maps the user to root.
        namespaceFlags = ::geteuid() == 0 ? QStringList{QStringLiteral("-m"), QStringLiteral("-n")}
                                          : QStringList{QStringLiteral("-r"), QStringLiteral("-m"), QStringLiteral("-n")};
        // Probing with /bin/true checks that unshare, the flags and all the bind mounts work on
        // this machine; any failure skips the test rather than failing it.
        const Outcome probe = inNamespace({QStringLiteral("/bin/true")});
        if (probe.exitCode != 0)
            GTEST_SKIP() << "no private mount namespace here: " << probe.output.toStdString();
    }

    // Runs argv as root in a fresh namespace with the test's folders and
    // stand-ins mounted in place.
    Outcome inNamespace(const QStringList& argv) const
    {
        // set -eu stops at the first mount that fails. nft is mounted only if the host has it,
        // because a bind needs an existing target. shift 4 drops the four paths so that exec runs
        // the caller's argv.
        const QString setup = QStringLiteral(
            "set -eu\n"
            "mount --bind \"$1\" /etc/systemd/system\n"
            "mount --bind \"$2\" /usr/local\n"
            "mount --bind \"$3\" /usr/bin/systemctl\n"
            "if [ -e /usr/sbin/nft ]; then mount --bind \"$4\" /usr/sbin/nft; fi\n"
            "shift 4\n"
            "exec \"$@\"\n");
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The recorders' folder goes first on PATH, so commands called by bare name reach the
        // recorders too, not just the bind-mounted absolute paths.
        environment.insert(QStringLiteral("PATH"), QFileInfo(systemctl).absolutePath() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        process.setProcessEnvironment(environment);
        // Merged channels put the scripts' error text into output, which
        // InstallRefusesOtherRequests searches.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // --propagation private keeps the bind mounts from reaching the host's mount table. "sh"
        // becomes $0 of the setup script, so the folder and recorder paths are $1 to $4.
        process.start(QStringLiteral("unshare"),
                      namespaceFlags + QStringList{QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("/bin/sh"),
                                                   QStringLiteral("-c"), setup, QStringLiteral("sh"), unitFolder, localFolder, systemctl, nft}
                          + argv);
        // On a timeout the default Outcome comes back: exit -1 and empty output.
        if (!process.waitForFinished(ltf::test::hangGuard()))
            return {};
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(process.readAll())};
    }

    // The argument order matches the install argv the delegate produces: staged unit,
    // load-ports.sh, destination.
    Outcome install(const QString& stagedUnit, const QString& destination = kUnitDestination) const
    {
        return inNamespace({QStringLiteral("/bin/bash"), realResource(QStringLiteral("install-ports.sh")), stagedUnit, loadPorts, destination});
    }

    // SkipEmptyParts drops the empty entry that the final newline would otherwise leave.
    QStringList calls() const { return QString::fromUtf8(readFile(callsLog)).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QString installedUnitPath() const { return unitFolder + QLatin1Char('/') + kUnitName; }
    QString installedScriptPath() const { return localFolder + QStringLiteral("/libexec/lanternfold/load-ports.sh"); }

    // The unit template as the program stages it.
    QByteArray stagedTemplate() const
    {
        // Applies the same substitution that staging does, pointing every {{script-path}} at the
        // test's copy of load-ports.sh.
        return QString::fromUtf8(readFile(realResource(kUnitName))).replace(QStringLiteral("{{script-path}}"), loadPorts).toUtf8();
    }

    QStringList namespaceFlags;
    QString unitFolder, localFolder, callsLog, systemctl, nft, loadPorts;
};

// Root runs at every boot only what the installer wrote: no line of the
// staged unit reaches the installed one.
TEST_F(PortScriptsTest, InstallWritesTheWholeUnitAndUninstallRemovesEverything)
{
    // The script would create a file in /tmp if it ever ran; the checks only require that its path
    // never appears in the installed unit.
    const QString evil = writeFile(QStringLiteral("evil.sh"), "#!/bin/sh\ntouch /tmp/lanternfold-evil\n");
    QByteArray staged = stagedTemplate();
    // Injects extra directives into the staged unit: an indented ExecStartPre, a BASH_ENV
    // environment line, an ExecStartPost chaining a second command, and a command chained after
    // stop. None of them may survive the install.
    staged.replace("[Service]\n", "[Service]\n  ExecStartPre=" + evil.toUtf8() + "\nEnvironment=BASH_ENV=" + evil.toUtf8()
                                      + "\nExecStartPost=" + loadPorts.toUtf8() + " start ; " + evil.toUtf8() + "\n");
    staged.replace("ExecStop=" + loadPorts.toUtf8() + " stop", "ExecStop=" + loadPorts.toUtf8() + " stop ; " + evil.toUtf8());
    const QString stagedUnit = writeFile(QStringLiteral("staging/") + kUnitName, staged);

    const Outcome installed = install(stagedUnit);
    ASSERT_EQ(installed.exitCode, 0) << installed.output.toStdString();

    // The installed unit is the template naming the root-owned copy, with
    // the sandboxing that loading nftables rules allows.
    const QByteArray unit = readFile(installedUnitPath());
    // The installed unit equals the pristine template with the placeholder set to the root-owned
    // script path, so the content of the staged file is not what gets installed.
    EXPECT_EQ(QString::fromUtf8(unit),
              QString::fromUtf8(readFile(realResource(kUnitName))).replace(QStringLiteral("{{script-path}}"), kInstalledScript));
    EXPECT_FALSE(unit.contains(evil.toUtf8()));
    for (const char* option : {"CapabilityBoundingSet=CAP_NET_ADMIN\n", "NoNewPrivileges=yes\n", "ProtectSystem=strict\n",
                               "RestrictAddressFamilies=AF_NETLINK AF_UNIX\n"})
        EXPECT_TRUE(unit.contains(option)) << option;
    EXPECT_FALSE(unit.contains("PrivateNetwork=")); // the rules belong to the host's network

    // The script must be mode 0755 with no setuid, setgid or sticky bits, be owned by root inside
    // the namespace, and match the source copy byte for byte.
    struct stat script {};
    ASSERT_EQ(::stat(QFile::encodeName(installedScriptPath()).constData(), &script), 0);
    EXPECT_EQ(script.st_mode & 07777, 0755u);
    EXPECT_EQ(script.st_uid, ::geteuid()); // root, as seen from inside the namespace
    EXPECT_EQ(readFile(installedScriptPath()), readFile(loadPorts));
    // Install makes exactly these three systemctl calls, in this order, and no nft call, and it
    // leaves only the unit in the unit folder.
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("systemctl daemon-reload"), QStringLiteral("systemctl enable ") + kUnitName,
                                    QStringLiteral("systemctl restart ") + kUnitName}));
    EXPECT_EQ(QDir(unitFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{kUnitName});

    // Clearing the log separates uninstall's calls from install's.
    QFile::remove(callsLog);
    const Outcome removed = inNamespace({QStringLiteral("/bin/bash"), realResource(QStringLiteral("uninstall-ports.sh")), kUnitDestination});
    ASSERT_EQ(removed.exitCode, 0) << removed.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(installedUnitPath()));
    EXPECT_FALSE(QFileInfo::exists(installedScriptPath()));
    // The script's own folder under libexec must be removed too, not just the file.
    EXPECT_FALSE(QFileInfo::exists(localFolder + QStringLiteral("/libexec/lanternfold")));
    const QStringList uninstallCalls = calls();
    // Only the first two calls are pinned, disable --now before daemon-reload; any later calls are
    // allowed.
    ASSERT_GE(uninstallCalls.size(), 2);
    EXPECT_EQ(uninstallCalls.at(0), QStringLiteral("systemctl disable --now ") + kUnitName);
    EXPECT_EQ(uninstallCalls.at(1), QStringLiteral("systemctl daemon-reload"));
}

TEST_F(PortScriptsTest, InstallRefusesOtherRequests)
{
    // Each case pairs one bad argument with otherwise valid ones. The chained unit and the
    // foreign-script unit test the unit check; the three destinations test the path check with a
    // .. escape, a non-.service name and another folder.
    const QString good = writeFile(QStringLiteral("staging/good.service"), stagedTemplate());
    QByteArray chained = stagedTemplate();
    chained.replace(" start\n", " start ; /bin/sh\n");
    struct Case {
        const char* name;
        QString stagedUnit;
        QString destination;
    };
    const Case cases[] = {
        {"a unit that runs more than the script", writeFile(QStringLiteral("staging/chained.service"), chained), kUnitDestination},
        {"a unit for another script", writeFile(QStringLiteral("staging/other.service"), "[Service]\nExecStart=/bin/sh start\n"), kUnitDestination},
        {"outside the unit folder", good, QStringLiteral("/etc/systemd/system/../../passwd.service")},
        {"not a unit", good, QStringLiteral("/etc/systemd/system/x.conf")},
        {"another folder", good, QStringLiteral("/etc/cron.d/x.service")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = install(c.stagedUnit, c.destination);
        // A refusal must exit nonzero, name the script in its message, leave the unit folder empty
        // and make no recorded call.
        EXPECT_NE(outcome.exitCode, 0) << outcome.output.toStdString();
        EXPECT_TRUE(outcome.output.contains(QStringLiteral("install-ports.sh: "))) << outcome.output.toStdString();
        EXPECT_TRUE(QDir(unitFolder).isEmpty());
        EXPECT_TRUE(calls().isEmpty());
    }
}

} // namespace
} // namespace ltf::test
