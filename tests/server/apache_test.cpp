// The generated files as the machine's Apache takes them: Debian's apache2
// checks them with `apache2 -t` and then serves them over loopback.  A
// private ServerRoot plays the machine: the Vagrantfile's synced folders
// become links below it, the virtual-host files are read with the machine's
// paths below it and their ports forwarded to free loopback ports.
#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/environment.h"
#include "server/configurator.h"
#include "server/keys.h"
#include "server/vm_environment.h"
#include "store/application_extras.h"
#include "support/fake_vagrant_fixture.h"
#include "support/qstring_printer.h"
#include "support/recording_sshd.h"
#include "support/spin.h"
#include "support/sshd_fixture.h"
#include "support/store_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSslSocket>
#include <QTcpSocket>

#include <csignal>

#include <pwd.h>
#include <unistd.h>

using namespace ltf;

namespace {

// SetUp skips the whole fixture when this binary is not executable; configTest and the foreground
// server both run it with -f pointing at the configuration that buildMachine writes.
const QString kApache = QStringLiteral("/usr/sbin/apache2");
// globalConfig loads a listed module from here only when its .so file exists, and SetUp also
// requires mod_ssl.so here because the TLS requests need it.
const QString kModules = QStringLiteral("/usr/lib/apache2/modules");

// The modules of Debian's machine: its defaults and what the provisioning
// enables (TLS, rewriting, headers).
const char* const kMachineModules[] = {
    "mpm_event", "access_compat", "alias", "auth_basic", "authn_core", "authn_file", "authz_core", "authz_host",
    "authz_user", "autoindex", "deflate", "dir", "env", "filter", "mime", "negotiation", "reqtimeout", "setenvif",
    "socache_shmcb", "ssl", "rewrite", "headers"};

// What fetch parsed from one response. status stays 0 when the connection, the TLS handshake or
// the status line fails, and callers read 0 as "nothing answered".
struct Reply {
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

// One request with the given host name, plain or over TLS (the name also
// sent as the TLS server name).
Reply fetch(int port, const QString& host, bool tls)
{
    // Held as the base QTcpSocket so that the plain and TLS paths share the write and read code
    // below; QSslSocket derives from QTcpSocket.
    std::unique_ptr<QTcpSocket> socket;
    if (tls) {
        auto ssl = std::make_unique<QSslSocket>();
        // Peer verification is off because makeCertificate's certificate is self-signed and would
        // fail verification, which would end the handshake.
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        // The third argument is the peer name sent in the handshake, so Apache chooses its
        // name-based TLS virtual host from it as well as from the Host header.
        ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(port), host);
        // The handshake gets up to 10 seconds; on failure the default Reply, with status 0, goes
        // back to the caller.
        if (!ssl->waitForEncrypted(10000))
            return {};
        socket = std::move(ssl);
    } else {
        socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        if (!socket->waitForConnected(ltf::test::hangGuard()))
            return {};
    }
    // "Connection: close" makes Apache close after one response, so the loop below can read until
    // the close without parsing Content-Length or chunking.
    socket->write("GET / HTTP/1.1\r\nHost: " + host.toUtf8() + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    // The loop reads until the peer disconnects or a wait times out; the readAll after it picks up
    // bytes that arrived together with the close.
    while (socket->state() == QAbstractSocket::ConnectedState && socket->waitForReadyRead(ltf::test::hangGuard()))
        answer += socket->readAll();
    answer += socket->readAll();
    Reply reply;
    // For "HTTP/1.1 200 OK\r\nDate: …\r\n\r\nshop\n", the headers are the text before the blank
    // line, the body is "shop" once trimmed, and the status is the three bytes at offset 9, "200".
    // When there is no blank line, split is -1 and the body stays empty.
    const qsizetype split = answer.indexOf("\r\n\r\n");
    reply.headers = answer.left(split);
    reply.body = split < 0 ? QByteArray() : answer.mid(split + 4).trimmed();
    reply.status = answer.mid(9, 3).toInt();
    return reply;
}

// Fixture for this file's tests. SetUp installs the bundled template and wendle file, starts a
// recording sshd and a fake Vagrant, and picks a private machine root and two loopback ports. A
// test then creates websites, calls apply, calls buildMachine and runs apache2 on the resulting
// configuration. TearDown stops that server.
class ApacheTest : public ltf::test::StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // The test is skipped, not failed, on hosts without Debian's apache2 binary or its mod_ssl
        // module.
        if (!QFileInfo(kApache).isExecutable() || !QFileInfo::exists(kModules + QStringLiteral("/mod_ssl.so")))
            GTEST_SKIP() << "Debian's apache2 is not installed (scripts/install-deps.sh installs it)";
        Environment& environment = Environment::shared();
        // The environment's hosts file becomes a private file holding only localhost, and the
        // kModifyEtcHosts default is turned off before any apply runs.
        environment.hostsFilePath = writeFile(QStringLiteral("etc/hosts"), "127.0.0.1 localhost\n");
        Defaults::standard().setBool(QString::fromLatin1(kModifyEtcHosts), false);
        // QFile::copy refuses to overwrite an existing target, so the assert also fails if
        // something is already at either destination.
        for (const auto& [name, type, target] :
             {std::tuple{"VirtualHost", "conf", ApplicationExtras::templatesDirectory() + QStringLiteral("/VirtualHost.conf")},
              std::tuple{"Lanternfold", "wendle", ApplicationExtras::wendleFilePath()}})
            ASSERT_TRUE(QFile::copy(Bundle::pathForResource(QString::fromLatin1(name), QString::fromLatin1(type)), target));
        // When the recording sshd cannot start, its reason becomes the skip message.
        sshd = std::make_unique<ltf::test::RecordingSshd>();
        QString reason;
        if (!sshd->start(&reason))
            GTEST_SKIP() << reason.toStdString();
        // A website's new folder is mounted by a reload of the machine.
        fake = std::make_unique<ltf::test::FakeVagrant>(makeFolder(QStringLiteral("fake")));
        ASSERT_TRUE(fake->isValid());
        // Registers the project directory in the fake Vagrant's machine index under a fixed id.
        ltf::test::FakeVagrant::writeMachineIndex(QStringLiteral("1a2b3c"), ApplicationExtras::vagrantProjectDirectory());
        // root stands for the machine's "/": a guest path p is reached on this host as root + p.
        root = makeFolder(QStringLiteral("machine"));
        // The machine's ports 80 and 443 are rewritten to these two ports in the Listen lines and
        // in the VirtualHost headers.
        httpPort = ltf::test::freeLoopbackPort();
        httpsPort = ltf::test::freeLoopbackPort();
    }
    void TearDown() override
    {
        // The foreground apache2 is stopped first, while its root, logs and linked folders still
        // exist; the fake Vagrant and sshd go before StoreTest clears the store.
        if (apache.state() != QProcess::NotRunning) {
            apache.terminate();
            apache.waitForFinished(10000);
        }
        fake.reset();
        sshd.reset();
        StoreTest::TearDown();
    }

    // A website whose folder holds an index page (in its web root).
    WebsitePtr website(const QString& name, const QString& folder, const QString& webRoot = QString(""),
                       const QByteArray& page = QByteArray())
    {
        // The index page goes into the document root that Website::documentRootFor computes from
        // the folder and web root. Its default content is the folder name, so a response body
        // shows which folder Apache served.
        const QString path = makeFolder(QStringLiteral("Sites/") + folder);
        const QString served = Website::documentRootFor(path, webRoot);
        QDir().mkpath(served);
        // writeFile takes a path relative to home(), hence the relativeFilePath conversion of the
        // absolute document root.
        writeFile(QDir(home()).relativeFilePath(served) + QStringLiteral("/index.html"), page.isEmpty() ? folder.toUtf8() : page);
        return createWebsite([&](Website& w) {
            w.setDomainName(name);
            w.setLocalPath(path);
            w.setWebRoot(webRoot);
        });
    }

    static bool apply()
    {
        // The callback holds its own reference to the result, so it still writes to live memory if
        // it fires after spinUntil has given up and this frame is gone.
        auto applied = std::make_shared<std::optional<bool>>();
        Configurator::sharedInstance().applyChanges([applied](bool ok) { *applied = ok; });
        // Returns false both when no callback arrived within spinUntil's limit and when the
        // callback reported failure.
        return ltf::test::spinUntil([&] { return applied->has_value(); }) && **applied;
    }

    // The machine as Vagrant would set it up from the Vagrantfile, with
    // Apache's own configuration around the virtual-host files.
    void buildMachine()
    {
        const QString vagrantfile = QString::fromUtf8(
            ltf::test::readFile(ApplicationExtras::vagrantProjectDirectory() + QStringLiteral("/Vagrantfile")));
        // Matches the two single-quoted Ruby strings of each synced_folder line, allowing
        // backslash escapes inside them: capture 1 is the host path and capture 2 the guest path.
        static const QRegularExpression synced(
            QStringLiteral("config\\.vm\\.synced_folder '((?:[^'\\\\]|\\\\.)*)', '((?:[^'\\\\]|\\\\.)*)'"));
        const QString sitesAvailable = QString::fromLatin1(ltf::vm::kSitesAvailableDirectory);
        QStringList guests;
        for (auto it = synced.globalMatch(vagrantfile); it.hasNext();) {
            const auto match = it.next();
            // Undoes the two escapes that Ruby allows in single-quoted strings, so the paths can
            // be used on the file system.
            auto unquoted = [](QString text) {
                return text.replace(QStringLiteral("\\'"), QStringLiteral("'")).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
            };
            const QString guest = unquoted(match.captured(2));
            guests << guest;
            // The sites-available folder is not linked; its files are copied further down with
            // their paths rewritten to lie under root.
            if (guest == sitesAvailable)
                continue; // read below, with the machine's paths
            // A link from an earlier buildMachine call is removed first, because QFile::link does
            // not overwrite and the first test builds the machine twice.
            QDir().mkpath(QFileInfo(root + guest).path());
            QFile::remove(root + guest);
            ASSERT_TRUE(QFile::link(unquoted(match.captured(1)), root + guest)) << guest.toStdString();
        }
        // Every website has a folder of its own in the machine.
        EXPECT_EQ(guests.size(), QSet<QString>(guests.begin(), guests.end()).size()) << guests.join(QLatin1Char(' ')).toStdString();
        // /vagrant is linked to the project directory whether or not the Vagrantfile lists it, as
        // Vagrant shares it by default.
        QFile::remove(root + QStringLiteral("/vagrant"));
        ASSERT_TRUE(QFile::link(ApplicationExtras::vagrantProjectDirectory(), root + QStringLiteral("/vagrant")));

        const QString files = root + sitesAvailable;
        // Files from an earlier build are cleared, so a virtual-host file that apply no longer
        // writes does not stay included.
        QDir(files).removeRecursively();
        QDir().mkpath(files);
        const QString host = ApplicationExtras::localSitesAvailableDirectory();
        for (const QString& name : QDir(host).entryList({QStringLiteral("*.conf")}, QDir::Files)) {
            QString text = QString::fromUtf8(ltf::test::readFile(host + QLatin1Char('/') + name));
            // Example: with root /tmp/h/machine, "DocumentRoot
            // /var/www/shop.lanternfold.localhost" becomes "DocumentRoot
            // /tmp/h/machine/var/www/shop.lanternfold.localhost", which resolves through the links
            // made above. With httpsPort 40123, "<VirtualHost *:443>" becomes "<VirtualHost
            // *:40123>".
            for (const char* path : {"/var/www/", "/vagrant/", "/var/log/apache2/"})
                text.replace(QLatin1String(path), root + QLatin1String(path));
            text.replace(QStringLiteral("*:80>"), QStringLiteral("*:%1>").arg(httpPort));
            text.replace(QStringLiteral("*:443>"), QStringLiteral("*:%1>").arg(httpsPort));
            writeFile(QDir(home()).relativeFilePath(files + QLatin1Char('/') + name), text.toUtf8());
        }

        // config is the path later passed to apache2 -f by configTest and by the running server.
        config = writeFile(QStringLiteral("machine/apache2.conf"),
                           globalConfig(QStringLiteral("IncludeOptional \"%1/*.conf\"\n").arg(files)).toUtf8());
    }

    // Apache's own configuration around the virtual-host files (include:
    // the line that reads them), as the machine's provisioning sets it.
    QString globalConfig(const QString& include)
    {
        // The runtime directory, pid file, mutex files and error log all live under root, so the
        // run needs no system directories. APACHE_LOG_DIR is defined because Debian's
        // 000-default.conf refers to ${APACHE_LOG_DIR}.
        QString conf = QStringLiteral("ServerRoot \"%1\"\nDefaultRuntimeDir \"%1\"\nPidFile \"%1/apache2.pid\"\n"
                                      "Mutex file:%1 default\nErrorLog \"%1/var/log/apache2/error.log\"\nLogLevel warn\n"
                                      "Define APACHE_LOG_DIR %1/var/log/apache2\n").arg(root);
        // A module whose .so file is absent from this install is left out, not loaded, so apache2
        // does not stop on a missing file.
        for (const char* module : kMachineModules) {
            const QString file = kModules + QStringLiteral("/mod_%1.so").arg(QLatin1String(module));
            if (QFileInfo::exists(file))
                conf += QStringLiteral("LoadModule %1_module %2\n").arg(QLatin1String(module), file);
        }
        // /dev/null keeps TypesConfig valid when the host has no /etc/mime.types.
        conf += QStringLiteral("TypesConfig %1\n").arg(QFileInfo::exists(QStringLiteral("/etc/mime.types")) ? QStringLiteral("/etc/mime.types") : QStringLiteral("/dev/null"));
        // "https" on the second Listen line marks that port for TLS. The Directory block for /
        // denies everything, so Apache only serves directories that a virtual-host file grants.
        conf += QStringLiteral("LogFormat \"%h %l %u %t \\\"%r\\\" %>s %O\" combined\nServerName lanternfold.localhost\n"
                               "Listen 127.0.0.1:%1\nListen 127.0.0.1:%2 https\nDirectoryIndex index.html\n"
                               "<Directory />\n\tAllowOverride None\n\tRequire all denied\n</Directory>\n")
                    .arg(httpPort).arg(httpsPort);
        // As root, the workers switch to nobody's uid and gid. For those workers to read the
        // pages, everything under home is made world-readable and its directories
        // world-searchable; symlinks are skipped.
        if (::geteuid() == 0) {
            // Apache serves as an ordinary user; the test's folders let it read.
            const passwd* nobody = ::getpwnam("nobody");
            // A missing "nobody" account fails the test, but the configuration is still returned,
            // only without User and Group lines.
            EXPECT_NE(nobody, nullptr);
            if (nobody)
                conf += QStringLiteral("User #%1\nGroup #%2\n").arg(nobody->pw_uid).arg(nobody->pw_gid);
            QFile::setPermissions(home(), QFile::permissions(home()) | QFileDevice::ExeOther | QFileDevice::ReadOther);
            for (QDirIterator it(home(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();) {
                const QFileInfo entry(it.next());
                if (!entry.isSymLink())
                    QFile::setPermissions(entry.filePath(), entry.permissions() | QFileDevice::ReadOther
                                                                | (entry.isDir() ? QFileDevice::ExeOther : QFileDevice::Permissions()));
            }
        }
        // The include line comes last, after the modules and Listen lines that the virtual-host
        // files depend on.
        return conf + include;
    }

    // `apache2 -t`: its exit status and what it said.
    std::pair<int, QString> configTest()
    {
        // MergedChannels captures apache2's stderr, where -t reports its errors and "Syntax OK"; a
        // run that hangs yields -1 with a message of its own.
        QProcess test;
        test.setProcessChannelMode(QProcess::MergedChannels);
        test.start(kApache, {QStringLiteral("-f"), config, QStringLiteral("-t")});
        if (!test.waitForFinished(ltf::test::hangGuard()))
            return {-1, QStringLiteral("apache2 -t did not finish")};
        return {test.exitCode(), QString::fromUtf8(test.readAll())};
    }

    // Writes a self-signed 2048-bit RSA key (unencrypted, because of -nodes) and a one-day
    // certificate for lanternfold.localhost into the project directory. The machine sees that
    // directory as /vagrant, and the tests later name these two files.
    void makeCertificate()
    {
        const QString project = ApplicationExtras::vagrantProjectDirectory();
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=lanternfold.localhost"), QStringLiteral("-keyout"), project + QStringLiteral("/server.key"),
                       QStringLiteral("-out"), project + QStringLiteral("/server.crt")});
        ASSERT_TRUE(openssl.waitForFinished(ltf::test::hangGuard()));
        ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAll().toStdString();
    }

    // The recording sshd that SetUp starts; the fixture only starts it and releases it.
    std::unique_ptr<ltf::test::RecordingSshd> sshd;
    std::unique_ptr<ltf::test::FakeVagrant> fake;
    // The foreground apache2 that the first test starts; TearDown terminates it if it is still
    // running.
    QProcess apache;
    // The private directory that plays the machine's "/"; buildMachine and globalConfig build
    // every path from it.
    QString root;
    // Path of the apache2.conf written by buildMachine, used with -f.
    QString config;
    int httpPort = 0;
    int httpsPort = 0;
};

} // namespace

// One apply must yield virtual-host files that apache2 -t rejects while naming the faulty website,
// then, once mended, files that pass and serve each name from its own document root.
TEST_F(ApacheTest, GeneratedFilesPassApachesTestAndServeEachWebsiteItsOwnFolder)
{
    // The key and certificate exist before any apply or configuration check runs.
    makeCertificate();
    // Requests for names that belong to no website expect this page's text.
    writeFile(QDir(home()).relativeFilePath(ApplicationExtras::startSiteDirectory()) + QStringLiteral("/index.html"), "start page");
    // What Debian's package leaves in the synced folder, and its page.
    writeFile(QDir(home()).relativeFilePath(ApplicationExtras::localSitesAvailableDirectory()) + QStringLiteral("/000-default.conf"),
              "<VirtualHost *:80>\n\tDocumentRoot /var/www/html\n\tErrorLog ${APACHE_LOG_DIR}/error.log\n</VirtualHost>\n");
    // Debian's default page sits in the machine's /var/www/html; the requests below assert it is
    // never what comes back.
    writeFile(QStringLiteral("machine/var/www/html/index.html"), "Debian's default page");

    website(QStringLiteral("shop"), QStringLiteral("shop"));
    website(QStringLiteral("blog"), QStringLiteral("blog"), QStringLiteral("public"), "blog public"); // the usual framework layout
    // A page in blog's folder itself shows whether Apache served the folder instead of its web
    // root.
    writeFile(QStringLiteral("Sites/blog/index.html"), "blog's folder, not its web root");
    const WebsitePtr slash = website(QStringLiteral("slash"), QStringLiteral("slash"));
    // The local path gets a trailing slash and the web root is absolute, built as "<folder>/web";
    // the request for slash expects "slash web".
    edit(slash, [](Website& w) {
        w.setLocalPath(w.localPath() + QLatin1Char('/'));
        w.setWebRoot(w.localPath() + QStringLiteral("web"));
    });
    writeFile(QStringLiteral("Sites/slash/web/index.html"), "slash web");
    website(QStringLiteral("SHOP"), QStringLiteral("impostor"));           // shop had the name first
    website(QStringLiteral("my_site"), QStringLiteral("my_site"));         // not a host name
    website(QStringLiteral("0-a"), QStringLiteral("zero"));                // sorts before most names
    website(QStringLiteral("escape"), QStringLiteral("escape"), QStringLiteral("../../outside")); // leaves its folder
    const WebsitePtr news = website(QStringLiteral("news"), QStringLiteral("news"));
    edit(news, [](Website& w) { w.setVirtualHostDirectives(QStringLiteral("Header set X-News")); }); // a missing argument

    // Apache refuses the bad directive and names its file.
    ASSERT_TRUE(apply());
    // Runs after apply because it reads the Vagrantfile and the virtual-host files that apply
    // wrote.
    buildMachine();
    const auto [refused, message] = configTest();
    EXPECT_NE(refused, 0) << message.toStdString();
    // websiteInApacheMessage maps apache2's error text back to the website whose file caused it,
    // here "news".
    EXPECT_EQ(Configurator::websiteInApacheMessage(message), QStringLiteral("news")) << message.toStdString();

    // Mended, every file passes.
    edit(news, [](Website& w) { w.setVirtualHostDirectives(QStringLiteral("Header set X-News yes")); });
    ASSERT_TRUE(apply());
    buildMachine();
    const auto [status, output] = configTest();
    ASSERT_EQ(status, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Syntax OK"))) << output.toStdString();

    apache.setProcessChannelMode(QProcess::MergedChannels);
    // -DFOREGROUND keeps apache2 a child of this QProcess, so TearDown can terminate it.
    apache.start(kApache, {QStringLiteral("-f"), config, QStringLiteral("-DFOREGROUND")});
    // Polls until any status line comes back; on timeout, apache2's output and its error log
    // explain why.
    ASSERT_TRUE(ltf::test::spinUntil([&] { return fetch(httpPort, QStringLiteral("localhost"), false).status != 0; }))
        << apache.readAll().toStdString() << ltf::test::readFile(root + QStringLiteral("/var/log/apache2/error.log")).toStdString();

    // Each row is a Host name, whether to use TLS, and the body expected from the index page.
    const struct {
        const char* host;
        bool tls;
        const char* body;
    } requests[] = {
        {"shop.lanternfold.localhost", false, "shop"},
        {"shop.lanternfold.localhost", true, "shop"},
        {"shop.192.0.2.7.nip.io", false, "shop"},            // its LAN name
        {"blog.lanternfold.localhost", false, "blog public"},
        {"slash.lanternfold.localhost", false, "slash web"},
        {"0-a.lanternfold.localhost", false, "zero"},
        {"news.lanternfold.localhost", false, "news"},
        // Names no website has get the start page, never another website
        // or Debian's page.
        {"my_site.lanternfold.localhost", false, "start page"},
        {"escape.lanternfold.localhost", false, "start page"},
        {"typo.lanternfold.localhost", false, "start page"},
        {"typo.lanternfold.localhost", true, "start page"},
        {"127.0.0.1", false, "start page"},
        {"start.lanternfold.localhost", false, "start page"},
        // The local domain itself, though Debian's site takes the machine's
        // server name.
        {"lanternfold.localhost", false, "start page"},
        {"lanternfold.localhost", true, "start page"},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(std::string(request.host) + (request.tls ? " (TLS)" : ""));
        // TLS requests go to the https port, with the host used both as the server name and as the
        // Host header.
        const Reply reply = fetch(request.tls ? httpsPort : httpPort, QString::fromLatin1(request.host), request.tls);
        EXPECT_EQ(reply.status, 200) << reply.headers.toStdString();
        EXPECT_EQ(reply.body, QByteArray(request.body));
    }
    // The directive added through setVirtualHostDirectives shows up in news's response headers.
    EXPECT_TRUE(fetch(httpPort, QStringLiteral("news.lanternfold.localhost"), false).headers.contains("X-News: yes"));
}

namespace {

// The machine's Apache, stood in for on this host: its unit and its control
// program run the real Apache of the test's private ServerRoot, reading the
// synced folders with the machine's paths below that root (the virtual-host
// files are copied there with their paths mapped, as in buildMachine()).
// The loopback sshd runs every command with these stand-ins first on the
// path.  %1: the root, %2: the HTTP port, %3: the HTTPS port.
const char* const kMapSites =
    "#!/bin/sh\n"
    "for f in \"$1\"/*.conf; do\n"
    "    [ -f \"$f\" ] || continue\n"
    "    sed -e 's#/var/www/#%1/var/www/#g' -e 's#/vagrant/#%1/vagrant/#g' -e 's#/var/log/apache2/#%1/var/log/apache2/#g' \\\n"
    "        -e 's#\\*:80>#*:%2>#' -e 's#\\*:443>#*:%3>#' \"$f\" > \"$2/${f##*/}\"\n"
    "done\n";
// The script installed as apache2ctl only acts on -t; any other first argument exits 0. It reads
// sites-available from root/etc/apache2, or from the folder after -d, maps those files into a
// temporary folder and checks them with apache2 -t, with LTF_SITES defined as that folder. It
// returns apache2's status after removing the folder, or 3 when mktemp fails.
const char* const kApache2ctl =
    "#!/bin/sh\n"
    "[ \"$1\" = -t ] || exit 0\n"
    "conf=%1/etc/apache2\n"
    "[ \"$2\" = -d ] && conf=$3\n"
    "mapped=$(mktemp -d) || exit 3\n"
    "sites=$mapped/sites-available\n"
    "mkdir \"$sites\"\n"
    "%1/bin/map-sites \"$conf/sites-available\" \"$sites\"\n"
    "/usr/sbin/apache2 -f %1/apache2.conf -C \"Define LTF_SITES $sites\" -t\n"
    "status=$?\n"
    "rm -rf \"$mapped\"\n"
    "exit $status\n";
// The script installed as systemctl handles restart and is-active, judging "running" by the pid
// file and kill -0. restart stops a running server, waiting up to 300 × 0.1 s, maps the sites into
// root/live and starts apache2, waiting up to 100 × 0.1 s. Its status is whether apache2 then
// runs. is-active prints active or failed unless given --quiet, and succeeds only when active.
const char* const kSystemctl =
    "#!/bin/sh\n"
    "pidfile=%1/apache2.pid\n"
    "running() { [ -f \"$pidfile\" ] && kill -0 \"$(cat \"$pidfile\")\" 2>/dev/null; }\n"
    "case \"$1\" in\n"
    "restart)\n"
    "    if running; then\n"
    "        kill \"$(cat \"$pidfile\")\"\n"
    "        i=0; while running && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done\n"
    "    fi\n"
    "    rm -f \"$pidfile\"; rm -rf %1/live; mkdir %1/live\n"
    "    %1/bin/map-sites %1/etc/apache2/sites-available %1/live\n"
    "    /usr/sbin/apache2 -f %1/apache2.conf -C \"Define LTF_SITES %1/live\" -k start || exit 1\n"
    "    i=0; while ! running && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done\n"
    "    running ;;\n"
    "is-active)\n"
    "    if running; then state=active; else state=failed; fi\n"
    "    [ \"$2\" = --quiet ] || echo \"$state\"\n"
    "    [ \"$state\" = active ] ;;\n"
    "esac\n";

// Runs apply against a machine reached over a loopback sshd. There, each command runs the scripts
// in root/bin ahead of the system's own, so restarting and checking Apache acts on the real
// apache2 with this root.
class ApacheMachineTest : public ApacheTest {
protected:
    void SetUp() override
    {
        ApacheTest::SetUp();
        // GTEST_SKIP in the base SetUp only returns from that function, so the skip has to be
        // checked here before going on.
        if (IsSkipped())
            return;
        // Alerts raised during apply are recorded here; lastAlert reads them.
        alerts = std::make_shared<ScriptedAlertPresenter>();
        Alerts::setPresenter(alerts);
        makeCertificate();
        writeFile(QDir(home()).relativeFilePath(ApplicationExtras::startSiteDirectory()) + QStringLiteral("/index.html"), "start page");

        // The synced folders as Vagrant mounts them.
        for (const auto& [guest, host] : {std::pair{QStringLiteral("/vagrant"), ApplicationExtras::vagrantProjectDirectory()},
                                          std::pair{QStringLiteral("/var/log/apache2"), ApplicationExtras::apacheLogsDirectory()},
                                          std::pair{QStringLiteral("/etc/apache2/sites-available"), ApplicationExtras::localSitesAvailableDirectory()},
                                          std::pair{QStringLiteral("/var/www/start.lanternfold.localhost"), ApplicationExtras::startSiteDirectory()}}) {
            QDir().mkpath(QFileInfo(root + guest).path());
            ASSERT_TRUE(QFile::link(host, root + guest)) << guest.toStdString();
        }
        const QString bin = makeFolder(QStringLiteral("machine/bin"));
        const auto script = [&](const char* name, const QByteArray& text) {
            const QString path = writeFile(QStringLiteral("machine/bin/") + QLatin1String(name), text);
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            return path;
        };
        // Replaces every occurrence of the three placeholders in a script with the root and the
        // two ports.
        const auto filled = [&](const char* text) {
            return QString::fromLatin1(text)
                .replace(QStringLiteral("%1"), root)
                .replace(QStringLiteral("%2"), QString::number(httpPort))
                .replace(QStringLiteral("%3"), QString::number(httpsPort))
                .toUtf8();
        };
        script("map-sites", filled(kMapSites));
        script("apache2ctl", filled(kApache2ctl));
        script("systemctl", filled(kSystemctl));
        // journalctl prints nothing, and sudo runs its arguments as they are, as the sshd's own
        // user.
        script("journalctl", "#!/bin/sh\nexit 0\n");
        script("sudo", "#!/bin/sh\nexec \"$@\"\n");
        // Every ssh session runs this script, which puts root/bin first on PATH and then runs the
        // command the client asked for from SSH_ORIGINAL_COMMAND.
        const QString command = script("run-command", QStringLiteral("#!/bin/sh\nPATH='%1':\"$PATH\" exec sh -c \"$SSH_ORIGINAL_COMMAND\"\n").arg(bin).toUtf8());

        machine = std::make_unique<ltf::test::SshdServer>();
        machine->setExtraConfig({QStringLiteral("ForceCommand ") + command});
        QString reason;
        if (!machine->start(&reason))
            GTEST_SKIP() << reason.toStdString();
        machine->useInEnvironment();
        // root/etc/apache2 is where the apache2ctl and systemctl scripts read sites-available, and
        // that path is linked to the local sites-available directory.
        Environment::shared().machineApacheFolder = root + QStringLiteral("/etc/apache2");
        Environment::shared().machineProjectFolder = ApplicationExtras::vagrantProjectDirectory();
    }
    void TearDown() override
    {
        // The systemctl script starts apache2 with -k start, which is no child of this process, so
        // it is stopped through its pid file.
        const QByteArray pid = ltf::test::readFile(root + QStringLiteral("/apache2.pid")).trimmed();
        if (!pid.isEmpty())
            ::kill(static_cast<pid_t>(pid.toInt()), SIGTERM);
        machine.reset();
        ApacheTest::TearDown();
        Alerts::setPresenter(nullptr);
    }

    // A website, with its folder mounted as Vagrant would.
    WebsitePtr servedWebsite(const QString& name)
    {
        // The folder is linked as /var/www/<name>.lanternfold.localhost below root, which is the
        // guest path the mapped virtual-host files are expected to name.
        const WebsitePtr created = website(name, name);
        QDir().mkpath(root + QStringLiteral("/var/www"));
        QFile::link(created->localPath(), root + QStringLiteral("/var/www/%1.lanternfold.localhost").arg(name));
        return created;
    }
    // Apache's configuration test over the virtual-host files in place.
    std::pair<int, QString> testFilesInPlace() const
    {
        QProcess test;
        test.setProcessChannelMode(QProcess::MergedChannels);
        // Checks whatever virtual-host files currently sit in sites-available, through the same
        // script that apply's check reaches over ssh.
        test.start(root + QStringLiteral("/bin/apache2ctl"), {QStringLiteral("-t")});
        if (!test.waitForFinished(ltf::test::hangGuard()))
            return {-1, QStringLiteral("apache2ctl -t did not finish")};
        return {test.exitCode(), QString::fromUtf8(test.readAll())};
    }
    void globalConfigWithTheSitesItIsGiven()
    {
        // ${LTF_SITES} is defined with -C by the apache2ctl and systemctl scripts, so one global
        // configuration serves both the check and the running server.
        writeFile(QStringLiteral("machine/apache2.conf"), globalConfig(QStringLiteral("IncludeOptional \"${LTF_SITES}/*.conf\"\n")).toUtf8());
    }
    // Returns an empty record when no alert has been shown yet.
    AlertRecord lastAlert() const { return alerts->alerts().isEmpty() ? AlertRecord() : alerts->alerts().last(); }

    std::shared_ptr<ScriptedAlertPresenter> alerts;
    std::unique_ptr<ltf::test::SshdServer> machine;
};

} // namespace

// Apache in the machine has the last word on every apply: a batch that it
// refuses never takes the place of the files it accepted; a batch that
// passes its test but stops Apache at its start is put back and Apache runs
// with the previous files; when nothing starts, the user is told that
// Apache is not running.
TEST_F(ApacheMachineTest, TheMachinesApacheHasTheLastWord)
{
    const WebsitePtr shop = servedWebsite(QStringLiteral("shop"));
    globalConfigWithTheSitesItIsGiven();
    Configurator::sharedInstance().setNeedsToDoAFullRestart(false);
    // On failure, the last alert's text tells why apply did not succeed.
    ASSERT_TRUE(apply()) << lastAlert().informativeText.toStdString();
    EXPECT_EQ(fetch(httpPort, QStringLiteral("shop.lanternfold.localhost"), false).body, QByteArray("shop"));
    EXPECT_EQ(fetch(httpsPort, QStringLiteral("lanternfold.localhost"), true).body, QByteArray("start page"));

    {
        SCOPED_TRACE("refused by the configuration test");
        edit(shop, [](Website& w) { w.setVirtualHostDirectives(QStringLiteral("Header set X-Shop")); }); // a missing argument
        EXPECT_FALSE(apply());
        EXPECT_EQ(lastAlert().messageText, QStringLiteral("Apache Refused the Changes"));
        EXPECT_TRUE(lastAlert().informativeText.startsWith(QStringLiteral("The virtual host of the website \"shop\" has an error")))
            << lastAlert().informativeText.toStdString();
        // After a refused batch, the files in place are still the previous ones: they pass the
        // check and shop is still served.
        const auto [status, said] = testFilesInPlace();
        EXPECT_EQ(status, 0) << said.toStdString();
        EXPECT_EQ(fetch(httpPort, QStringLiteral("shop.lanternfold.localhost"), false).body, QByteArray("shop"));
    }
    {
        SCOPED_TRACE("a key given as the certificate: the test passes, Apache stops");
        // Points the certificate at the key file, a case that the -t check lets through but that
        // stops Apache at start.
        edit(shop, [](Website& w) { w.setVirtualHostDirectives(QStringLiteral("SSLCertificateFile /vagrant/server.key")); });
        EXPECT_FALSE(apply());
        EXPECT_EQ(lastAlert().messageText, QStringLiteral("Apache Did Not Start With the Changes"));
        EXPECT_TRUE(lastAlert().informativeText.contains(QStringLiteral("AH02562"))) << lastAlert().informativeText.toStdString();
        const auto [status, said] = testFilesInPlace();
        EXPECT_EQ(status, 0) << said.toStdString();
        // The refused directive is not left in shop's virtual-host file.
        EXPECT_FALSE(ltf::test::readFile(ApplicationExtras::localSitesAvailableDirectory() + QStringLiteral("/shop.lanternfold.localhost.conf"))
                         .contains("server.key\n\t<Directory"));
        // Apache runs again with what it had.
        EXPECT_EQ(fetch(httpPort, QStringLiteral("shop.lanternfold.localhost"), false).body, QByteArray("shop"));
    }
    {
        SCOPED_TRACE("the default certificate is not a certificate: nothing starts");
        const QString certificate = ApplicationExtras::vagrantProjectDirectory() + QStringLiteral("/server.crt");
        const QByteArray saved = ltf::test::readFile(certificate);
        // Breaking the shared certificate means that neither the new files nor the previous ones
        // can start.
        writeFile(QDir(home()).relativeFilePath(certificate), "<html><body>not a certificate</body></html>\n");
        edit(shop, [](Website& w) { w.setVirtualHostDirectives(QStringLiteral("Header set X-Shop yes")); });
        EXPECT_FALSE(apply());
        EXPECT_EQ(lastAlert().messageText, QStringLiteral("Apache Is Not Running"));
        EXPECT_TRUE(lastAlert().informativeText.contains(QStringLiteral("AH02562"))) << lastAlert().informativeText.toStdString();
        // Status 0 means nothing answered on the HTTP port.
        EXPECT_EQ(fetch(httpPort, QStringLiteral("shop.lanternfold.localhost"), false).status, 0);

        // With the certificate restored, the same pending change applies and is served.
        writeFile(QDir(home()).relativeFilePath(certificate), saved);
        ASSERT_TRUE(apply()) << lastAlert().informativeText.toStdString();
        EXPECT_TRUE(fetch(httpPort, QStringLiteral("shop.lanternfold.localhost"), false).headers.contains("X-Shop: yes"));
    }
}
