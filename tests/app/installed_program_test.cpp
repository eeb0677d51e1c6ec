// The program as `cmake --install` lays it out, moved elsewhere: it uses the
// modules and resources installed with it and nothing of the build or
// source tree, and names a module that is missing or is another module.
#include "support/spin.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

namespace ltf::test {
namespace {

class InstalledProgram : public TempHomeTest {
protected:
    void TearDown() override
    {
        // An assertion that fails mid-test leaves the program running; killing it here keeps it
        // from outliving the test.
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
        TempHomeTest::TearDown();
    }

    // The files of the running program's mappings.
    QStringList mappedFiles() const
    {
        QStringList files;
        // File-backed lines end in a path; text from the first slash is taken, and lines without a
        // slash (anonymous mappings) are skipped.
        const QString maps = QString::fromUtf8(readFile(QStringLiteral("/proc/%1/maps").arg(program.processId())));
        for (const QString& line : maps.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype slash = line.indexOf(QLatin1Char('/'));
            if (slash >= 0)
                files << line.mid(slash);
        }
        // A file mapped in several segments is listed once.
        files.removeDuplicates();
        return files;
    }

    QProcess program;
};

TEST_F(InstalledProgram, UsesOnlyItsOwnModulesAndNamesTheMissingOne)
{
    const QString build = qEnvironmentVariable("LTF_BINARY_DIR");
    const QString source = qEnvironmentVariable("LTF_SOURCE_DIR");
    ASSERT_FALSE(build.isEmpty());
    QTemporaryDir staging;
    QProcess install;
    QProcessEnvironment installEnvironment = QProcessEnvironment::systemEnvironment();
    // DESTDIR makes cmake stage the install under the temporary folder, so prefix /usr lands at
    // staging/usr.
    installEnvironment.insert(QStringLiteral("DESTDIR"), staging.path());
    install.setProcessEnvironment(installEnvironment);
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), build, QStringLiteral("--prefix"), QStringLiteral("/usr")});
    ASSERT_TRUE(install.waitForFinished(hangGuard()));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    // Moved away from where it was installed: the program finds its own
    // folders from where it lies.
    const QString root = home() + QStringLiteral("/moved");
    // The whole tree moves into the test home, so nothing is left at the path it was installed to.
    ASSERT_TRUE(QDir().rename(staging.path() + QStringLiteral("/usr"), root));
    const QString modules = root + QStringLiteral("/lib/lanternfold");
    ASSERT_TRUE(QFileInfo(modules + QStringLiteral("/lanternfold-net.so")).isFile());
    // Removing the TLS module triggers the missing-file message checked below.
    ASSERT_TRUE(QFile::remove(modules + QStringLiteral("/lanternfold-tls.so")));
    // Another module in live refresh's place: the program starts without it.
    ASSERT_TRUE(QFile::remove(modules + QStringLiteral("/lanternfold-websocket.so")));
    // A copy of the zip module under the websocket name means the loader must tell modules apart
    // by what they are, not by file name.
    ASSERT_TRUE(QFile::copy(modules + QStringLiteral("/lanternfold-zip.so"), modules + QStringLiteral("/lanternfold-websocket.so")));
    // Its own resources, and only those, even where they lack a file.
    const QString resources = root + QStringLiteral("/share/lanternfold");
    // Deleting Defaults.plist and marking VirtualHost.conf show whether the program falls back to
    // resources outside the moved tree.
    ASSERT_TRUE(QFile::remove(resources + QStringLiteral("/Defaults.plist")));
    QFile conf(resources + QStringLiteral("/VirtualHost.conf"));
    ASSERT_TRUE(conf.open(QIODevice::Append));
    conf.write("# the moved copy\n");
    conf.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without these variables the program cannot reach modules or resources through the build or
    // source tree.
    for (const char* name : {"LTF_MODULE_DIR", "LTF_RESOURCES_DIR", "LTF_SOURCE_DIR", "LTF_BINARY_DIR"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LTF_VAGRANT_PATHS"), makeFolder(QStringLiteral("no-programs")));
    // Modules, hosts, admin and ports files all point into the temporary home, away from the
    // system's own.
    environment.insert(QStringLiteral("LTF_MODULES_FILE"), writeFile(QStringLiteral("modules"), "ext4 1 0 - Live 0x0\n"));
    environment.insert(QStringLiteral("LTF_HOSTS_FILE"), writeFile(QStringLiteral("etc/hosts"), "127.0.0.1 localhost\n"));
    environment.insert(QStringLiteral("LTF_ADMIN_RUNNER"), QStringLiteral("record:") + home() + QStringLiteral("/admin.jsonl"));
    environment.insert(QStringLiteral("LTF_PORTS_UNIT"), home() + QStringLiteral("/ports.service"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(root + QStringLiteral("/bin/lanternfold"), {});
    ASSERT_TRUE(program.waitForStarted());

    // The first start makes the installation's key pair with the TLS module.
    const QByteArray expected = QStringLiteral("Lanternfold's module lanternfold-tls.so could not be loaded from %1: "
                                               "the file is missing. Reinstall Lanternfold.").arg(modules).toUtf8();
    QByteArray output;
    ASSERT_TRUE(spinUntil([&] {
        output += program.readAll();
        return output.contains(expected);
    })) << output.toStdString();
    // Said once, by the loader.
    EXPECT_EQ(output.count("lanternfold-tls.so"), 1) << output.toStdString();
    const QByteArray anotherModule = QStringLiteral("Lanternfold's module lanternfold-websocket.so could not be loaded "
                                                    "from %1: it is the module lanternfold-zip.so, not "
                                                    "lanternfold-websocket.so. Reinstall Lanternfold.").arg(modules).toUtf8();
    ASSERT_TRUE(spinUntil([&] {
        output += program.readAll();
        return output.contains(anotherModule);
    })) << output.toStdString();
    const QString templates = dataHome() + QStringLiteral("/com.fernhollow.Lanternfold/Templates/VirtualHost.conf");
    // The copied template ends with the marker only if it came from the moved resources.
    ASSERT_TRUE(spinUntil([&] { return readFile(templates).endsWith("# the moved copy\n"); })) << readFile(templates).toStdString();

    // Read while the program still runs, since /proc maps exists only for a live process.
    const QStringList mapped = mappedFiles();
    EXPECT_TRUE(mapped.contains(root + QStringLiteral("/bin/lanternfold"))) << mapped.join(QLatin1Char('\n')).toStdString();
    for (const QString& file : mapped) {
        EXPECT_FALSE(file.startsWith(build + QLatin1Char('/'))) << file.toStdString();
        EXPECT_FALSE(file.startsWith(source + QLatin1Char('/'))) << file.toStdString();
    }

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(hangGuard()));
    EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();
}

} // namespace
} // namespace ltf::test
