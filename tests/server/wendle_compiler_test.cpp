/*
 * Tests for compiling a definition file into the Vagrantfile and bootstrap.sh in the Vagrant
 * project folder, working from the definition, the websites in a store and a template. The fixture
 * installs a definition, creates websites in the store with site, runs WendleCompiler and then
 * inspects the generated files. Some checks compare against golden copies made stable by replacing
 * the home path and the date. Others load the output into ruby or bash to prove that hostile names
 * and passwords stay literal strings. Further tests cover template choice, blank or missing
 * scripts, refused definitions and box names, and the built-in default definition.
 */
#include "platform/bundle.h"
#include "platform/environment.h"
#include "support/spin.h"
#include "support/temp_home.h"
#include "server/vagrant_file_template_helper.h"
#include "server/vm_environment.h"
#include "server/wendle_compiler.h"
#include "server/wendle_document.h"
#include "store/application_extras.h"
#include "support/attribute_watch.h"
#include "support/log_capture.h"
#include "support/store_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

using namespace ltf;

namespace {

// exitCode stays -1 when the program timed out or did not exit normally.
struct ProgramResult {
    int exitCode = -1;
    QString output;
};

// Runs a program with stdout and stderr merged into one channel. A hang past the guard time
// returns the default result: exit code -1 and empty output.
ProgramResult runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(ltf::test::hangGuard()))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// Empty when ruby is not on the PATH; the tests that need it skip in that case.
QString ruby()
{
    return QStandardPaths::findExecutable(QStringLiteral("ruby"));
}

class VagrantfileCompilation : public ltf::test::StoreTest {
protected:
    // Golden files and the Ruby stub are read from the source tree, whose location SetUp requires
    // in LTF_SOURCE_DIR.
    static QString dataPath(const QString& name)
    {
        return qEnvironmentVariable("LTF_SOURCE_DIR") + QStringLiteral("/tests/server/data/") + name;
    }
    static QString projectFile(const QString& name)
    {
        return ApplicationExtras::vagrantProjectDirectory() + QLatin1Char('/') + name;
    }
    static void writeBytes(const QString& path, const QByteArray& contents)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }
    static void installDefinition(const QByteArray& contents)
    {
        writeBytes(ApplicationExtras::wendleFilePath(), contents);
    }
    // Each call builds a new compiler for the installed definition path, so every compile reads
    // the file as it is now.
    static void compile() { WendleCompiler(ApplicationExtras::wendleFilePath()).compile(); }

    // A website named name whose folder is sites/<folder> (created unless missing).
    WebsitePtr site(const QString& name, const QString& folder, bool enabled = true, bool createFolder = true,
                    bool group = false)
    {
        const QString path = home() + QStringLiteral("/sites/") + folder;
        if (createFolder)
            QDir().mkpath(path);
        return createWebsite(
            [&](Website& w) {
                w.setDomainName(name);
                w.setLocalPath(path);
                w.setEnabledValue(enabled);
            },
            group);
    }

    // A generated file with the temporary home and today's date written as
    // @HOME@ and @DATE@.
    QString normalised(const QString& path) const
    {
        // Replacing the home path and today's date lets a golden copy match on any machine and any
        // day.
        QString text = QString::fromUtf8(ltf::test::readFile(path));
        text.replace(home(), QStringLiteral("@HOME@"));
        text.replace(VagrantFileTemplateHelper::dateString(), QStringLiteral("@DATE@"));
        return text;
    }

    // Compares a generated file with its golden copy; LTF_UPDATE_GOLDEN=1
    // rewrites the golden copy instead.
    void expectGolden(const QString& path, const QString& goldenName) const
    {
        // With LTF_UPDATE_GOLDEN=1 the golden copy is rewritten before the comparison, so the
        // check then passes trivially.
        ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        const QString actual = normalised(path);
        if (qEnvironmentVariable("LTF_UPDATE_GOLDEN") == QLatin1String("1"))
            writeBytes(dataPath(goldenName), actual.toUtf8());
        EXPECT_EQ(actual.toStdString(), QString::fromUtf8(ltf::test::readFile(dataPath(goldenName))).toStdString())
            << "golden file " << goldenName.toStdString();
    }

    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("LTF_SOURCE_DIR"));
        // One test points LTF_RESOURCES_DIR at an empty folder, so the previous value is saved
        // here.
        m_resourcesDir = qgetenv("LTF_RESOURCES_DIR");
    }
    void TearDown() override
    {
        // Restores the saved value, or unsets the variable when the saved value is null.
        if (m_resourcesDir.isNull())
            qunsetenv("LTF_RESOURCES_DIR");
        else
            qputenv("LTF_RESOURCES_DIR", m_resourcesDir);
        StoreTest::TearDown();
    }

private:
    QByteArray m_resourcesDir;
};

} // namespace

// The sites cover each case: a plain one, a disabled one, a group, an invalid host name, a child
// of the group, and one whose folder does not exist. The golden Vagrantfile records which of them
// become synced folders, and in what order.
TEST_F(VagrantfileCompilation, ValidWebsitesFollowTheDefinitionsFoldersThenTheFixedOnes)
{
    installDefinition(ltf::test::readFile(dataPath(QStringLiteral("definition.wendle"))));
    const QByteArray definitionBefore = ltf::test::readFile(ApplicationExtras::wendleFilePath());

    site(QStringLiteral("alpha"), QStringLiteral("alpha"));
    site(QStringLiteral("gamma"), QStringLiteral("gamma"), false);
    auto group = site(QStringLiteral("team"), QStringLiteral("team"), true, true, true);
    site(QStringLiteral("bad_name"), QStringLiteral("bad")); // not a host name
    createWebsite([&](Website& w) {
        w.setDomainName(QStringLiteral("beta"));
        w.setLocalPath(home() + QStringLiteral("/sites/beta"));
        w.setParent(w.managedObjectContext()->objectInContext(group));
    });
    QDir().mkpath(home() + QStringLiteral("/sites/beta"));
    site(QStringLiteral("ghost"), QStringLiteral("ghost"), true, false);

    // Watches the project folder so the test can tell afterwards whether bootstrap.sh's attributes
    // changed once it was written.
    ltf::test::AttributeWatch attributes(ApplicationExtras::vagrantProjectDirectory());
    ASSERT_TRUE(attributes.isValid());
    compile();

    expectGolden(projectFile(QStringLiteral("Vagrantfile")), QStringLiteral("Vagrantfile.golden"));
    expectGolden(projectFile(QStringLiteral("bootstrap.sh")), QStringLiteral("bootstrap.golden.sh"));
    // The script holds the database password: private from its creation on,
    // never narrowed afterwards.
    EXPECT_EQ(QFileInfo(projectFile(QStringLiteral("bootstrap.sh"))).permissions() & 0x0777, 0x0600);
    EXPECT_FALSE(attributes.changed().contains(QStringLiteral("bootstrap.sh")));
    // Compiling must leave the definition file byte for byte as installed.
    EXPECT_EQ(ltf::test::readFile(ApplicationExtras::wendleFilePath()), definitionBefore);
}

// A VagrantFileTemplate.txt in the support folder takes precedence. Once it is deleted, the next
// compile falls back to the built-in template, which starts with the Ruby mode line.
TEST_F(VagrantfileCompilation, UserTemplateInTheSupportFolderWinsUntilDeleted)
{
    installDefinition(ltf::test::readFile(dataPath(QStringLiteral("definition.wendle"))));
    const QString userTemplate =
        ApplicationExtras::LTFApplicationSupportDirectory() + QStringLiteral("/VagrantFileTemplate.txt");
    writeBytes(userTemplate, ltf::test::readFile(dataPath(QStringLiteral("user_template.txt"))));
    site(QStringLiteral("alpha"), QStringLiteral("alpha"));

    compile();
    expectGolden(projectFile(QStringLiteral("Vagrantfile")), QStringLiteral("Vagrantfile.user.golden"));

    ASSERT_TRUE(QFile::remove(userTemplate));
    compile();
    const QString vagrantfile = QString::fromUtf8(ltf::test::readFile(projectFile(QStringLiteral("Vagrantfile"))));
    EXPECT_TRUE(vagrantfile.startsWith(QStringLiteral("# -*- mode: ruby -*-\n"))) << vagrantfile.toStdString();
    EXPECT_FALSE(vagrantfile.contains(QStringLiteral("# user template")));
}

TEST_F(VagrantfileCompilation, PiecesAndTheirEmptyForms)
{
    // A default DataModel yields empty pieces, yet templateString still fills every triple-brace
    // placeholder, with the box name as "".
    DataModel model;
    VagrantFileTemplateHelper empty(model);
    EXPECT_EQ(empty.portForwards(), QStringLiteral(""));
    EXPECT_EQ(empty.syncedDirectories(), QStringLiteral(""));
    EXPECT_EQ(empty.bootstrap(), QStringLiteral(""));
    const std::optional<QString> filled = empty.templateString();
    ASSERT_TRUE(filled.has_value());
    EXPECT_TRUE(filled->contains(QStringLiteral("\tconfig.vm.box = \"\"\n")));
    EXPECT_FALSE(filled->contains(QStringLiteral("{{{")));

    model.setPortForwards({{80, 8080}, {443, 4443}});
    model.addSyncedDirectoryWithLocalPath(QStringLiteral("/h"), QStringLiteral("/g"));
    model.setBootstrapShellCode(QStringLiteral(" \n\t"));
    VagrantFileTemplateHelper pieces(model);
    // Forwards are joined by newlines with no trailing newline. A whitespace-only script gives an
    // empty bootstrap piece, and any other script gives the provision line naming bootstrap.sh.
    EXPECT_EQ(pieces.portForwards(), QStringLiteral("\tconfig.vm.network :forwarded_port, host: 80, guest: 8080\n"
                                                    "\tconfig.vm.network :forwarded_port, host: 443, guest: 4443"));
    EXPECT_EQ(pieces.syncedDirectories(),
              QStringLiteral("\tconfig.vm.synced_folder '/h', '/g', owner: \"vagrant\", group: \"www-data\", "
                             "mount_options: ['dmode=775', 'fmode=775']"));
    EXPECT_EQ(pieces.bootstrap(), QStringLiteral(""));
    model.setBootstrapShellCode(QStringLiteral("echo"));
    EXPECT_EQ(VagrantFileTemplateHelper(model).bootstrap(),
              QStringLiteral("\tconfig.vm.provision :shell, path: \"bootstrap.sh\""));

    // Each case pairs a text with its expected single-quoted Ruby literal: "it's" becomes 'it\'s'
    // and a backslash is doubled. "{{{date}}}" is split into adjacent literals, which Ruby
    // concatenates, so no three braces appear together.
    const std::pair<const char*, const char*> literals[] = {
        {"plain/path", "'plain/path'"},
        {"", "''"},
        {"it's", R"('it\'s')"},
        {R"(back\slash)", R"('back\\slash')"},
        {R"(\')", R"('\\\'')"},
        {R"(#{system("x")})", R"('#{system("x")}')"},
        {"{{{date}}}", "'{' '{' '{date}}}'"},
    };
    for (const auto& [text, literal] : literals)
        EXPECT_EQ(VagrantFileTemplateHelper::rubyStringLiteral(QString::fromUtf8(text)).toStdString(), literal);
}

// A blank script creates no file and no provision line, but it replaces an existing script with
// its blank content. "(null)" produces an empty file that still exists. A definition without the
// key leaves the file untouched.
TEST_F(VagrantfileCompilation, BlankScriptsCreateNoFileButReplaceAnExistingOne)
{
    const QString script = projectFile(QStringLiteral("bootstrap.sh"));
    installDefinition(R"({"wendleVersion": 1, "boxName": "b", "bootstrapShellCode": " \n\t "})");
    compile();
    EXPECT_FALSE(QFileInfo::exists(script));
    const QString vagrantfile = QString::fromUtf8(ltf::test::readFile(projectFile(QStringLiteral("Vagrantfile"))));
    EXPECT_FALSE(vagrantfile.contains(QStringLiteral("provision"))) << vagrantfile.toStdString();

    writeBytes(script, "old script");
    compile();
    EXPECT_EQ(ltf::test::readFile(script), QByteArray(" \n\t "));

    installDefinition(R"json({"wendleVersion": 1, "boxName": "b", "bootstrapShellCode": "(null)"})json");
    compile();
    EXPECT_EQ(ltf::test::readFile(script), QByteArray(""));
    ASSERT_TRUE(QFileInfo::exists(script));

    // A definition without a script leaves an existing one alone.
    writeBytes(script, "kept");
    installDefinition(R"({"wendleVersion": 1, "boxName": "b"})");
    compile();
    EXPECT_EQ(ltf::test::readFile(script), QByteArray("kept"));
}

// Nothing is written when there is no definition, when the version is 3 or when the document is an
// array. The log names the definition path.
TEST_F(VagrantfileCompilation, NothingIsWrittenWithoutADefinitionOrATemplate)
{
    ltf::test::LogCapture log;
    const QString vagrantfile = projectFile(QStringLiteral("Vagrantfile"));
    const QString script = projectFile(QStringLiteral("bootstrap.sh"));
    writeBytes(vagrantfile, "old vagrantfile");
    writeBytes(script, "old script");
    site(QStringLiteral("alpha"), QStringLiteral("alpha"));

    compile(); // no definition installed
    installDefinition(R"({"wendleVersion": 3, "boxName": "b", "bootstrapShellCode": "echo"})");
    compile();
    installDefinition("[]");
    compile();
    EXPECT_EQ(ltf::test::readFile(vagrantfile), QByteArray("old vagrantfile"));
    EXPECT_EQ(ltf::test::readFile(script), QByteArray("old script"));
    EXPECT_TRUE(log.contains(ApplicationExtras::wendleFilePath()));

    // No template anywhere, or one that is not UTF-8: only the script is written.
    installDefinition(R"({"wendleVersion": 1, "boxName": "b", "bootstrapShellCode": "echo"})");
    // An empty resources folder means there is no built-in template, so only the script is written
    // and the old Vagrantfile stays.
    qputenv("LTF_RESOURCES_DIR", makeFolder(QStringLiteral("no-resources")).toUtf8());
    compile();
    EXPECT_EQ(ltf::test::readFile(vagrantfile), QByteArray("old vagrantfile"));
    EXPECT_EQ(ltf::test::readFile(script), QByteArray("echo"));

    // A user template that is not UTF-8 is refused the same way, and the Vagrantfile is left as it
    // was.
    writeBytes(ApplicationExtras::LTFApplicationSupportDirectory() + QStringLiteral("/VagrantFileTemplate.txt"),
               "config.vm.box = {{{boxName}}} \xff\xfe");
    compile();
    EXPECT_EQ(ltf::test::readFile(vagrantfile), QByteArray("old vagrantfile"));
}

TEST_F(VagrantfileCompilation, HostileFolderNamesStayRubyStrings)
{
    if (ruby().isEmpty())
        GTEST_SKIP() << "ruby is not installed";

    // The preamble, the extra commands and the synced folder hold quotes, backslashes and
    // placeholder text that must come out literal.
    QJsonObject definition{
        {QStringLiteral("wendleVersion"), 2},
        {QStringLiteral("boxName"), QStringLiteral("example/box-1.2_x")},
        {QStringLiteral("preamble"), QStringLiteral("# it's {{{boxName}}}")},
        {QStringLiteral("additionalVagrantCommands"),
         QStringLiteral("\t# the machine's name\n\tconfig.vm.hostname = 'x'")},
        {QStringLiteral("syncedDirectories"),
         QJsonArray{QJsonObject{{QStringLiteral("host"), QStringLiteral("/srv/o'neil")},
                                {QStringLiteral("guest"), QStringLiteral(R"(/guest\'s)")}}}},
    };
    installDefinition(QJsonDocument(definition).toJson());

    // The folder names try quote escapes, Ruby interpolation, template placeholders and a line
    // break that would otherwise close the string.
    const QStringList folders = {
        QStringLiteral("it's"),
        QStringLiteral(R"(back\slash)"),
        QStringLiteral(R"(#{system("x")})"),
        QStringLiteral("{{{additionalVagrantCommands}}}"),
        QStringLiteral("{{{syncedDirectories}}}'"),
        QStringLiteral("line\nbreak ') + system('x') + ('"),
    };
    // The expected order is the definition's synced folder first, then each site's folder mapped
    // to its website folder in the machine, then the three fixed folders.
    QList<QStringList> expected = {{QStringLiteral("/srv/o'neil"), QStringLiteral(R"(/guest\'s)")}};
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const QString name = QStringLiteral("site%1").arg(i);
        site(name, folders.at(i));
        expected.append({home() + QStringLiteral("/sites/") + folders.at(i), vm::websiteFolder(name)});
    }
    expected.append({ApplicationExtras::localSitesAvailableDirectory(), QStringLiteral("/etc/apache2/sites-available")});
    expected.append({ApplicationExtras::apacheLogsDirectory(), QStringLiteral("/var/log/apache2")});
    expected.append({ApplicationExtras::startSiteDirectory(), QStringLiteral("/var/www/start.lanternfold.localhost")});

    compile();
    const QString vagrantfile = projectFile(QStringLiteral("Vagrantfile"));
    // ruby -c checks syntax only. The stub then loads the file and prints the box as a JSON array
    // on the first line, followed by one host and guest pair per line for each synced folder.
    const ProgramResult syntax = runProgram(ruby(), {QStringLiteral("-c"), vagrantfile});
    ASSERT_EQ(syntax.exitCode, 0) << syntax.output.toStdString() << ltf::test::readFile(vagrantfile).toStdString();

    const ProgramResult loaded = runProgram(ruby(), {dataPath(QStringLiteral("vagrant_stub.rb")), vagrantfile});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.output.toStdString();
    // The test treats the marker RAN in the stub's output as a failure.
    EXPECT_FALSE(loaded.output.contains(QStringLiteral("RAN"))) << loaded.output.toStdString();
    QStringList lines = loaded.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    const QJsonArray box = QJsonDocument::fromJson(lines.takeFirst().toUtf8()).array();
    EXPECT_EQ(box.at(1).toString(), QStringLiteral("example/box-1.2_x"));
    QList<QStringList> recorded;
    for (const QString& line : lines) {
        const QJsonArray pair = QJsonDocument::fromJson(line.toUtf8()).array();
        recorded.append({pair.at(0).toString(), pair.at(1).toString()});
    }
    EXPECT_EQ(recorded, expected);
}

// The box name goes in bare between the template's quotes, so a name that
// could leave them refuses the whole definition.
TEST_F(VagrantfileCompilation, BoxNamesThatCouldLeaveTheirQuotesAreRefused)
{
    // For each box name the old Vagrantfile must survive, the log must give the reason, and
    // templateString must refuse the model directly.
    const QString vagrantfile = projectFile(QStringLiteral("Vagrantfile"));
    for (const char* box : {"evil\" ; system(\"x\") #", "it's", "#{system('x')}", "a b", "line\nbreak", "back\\slash",
                            "bento/debian-12\n"}) {
        SCOPED_TRACE(box);
        ltf::test::LogCapture log;
        writeBytes(vagrantfile, "old vagrantfile");
        const QJsonObject definition{{QStringLiteral("wendleVersion"), 2}, {QStringLiteral("boxName"), QString::fromUtf8(box)}};
        installDefinition(QJsonDocument(definition).toJson());
        compile();
        EXPECT_EQ(ltf::test::readFile(vagrantfile), QByteArray("old vagrantfile"));
        EXPECT_TRUE(log.contains(QStringLiteral("may hold only letters, digits"))) << log.lines().join(QLatin1Char('\n')).toStdString();

        DataModel model;
        model.setBoxName(QString::fromUtf8(box));
        EXPECT_FALSE(VagrantFileTemplateHelper(model).templateString().has_value());
    }
}

// Loads the bundled default definition and checks the box, the port forwards, the private IP and
// the certbot package that it must provide.
TEST_F(VagrantfileCompilation, DefaultDefinitionDescribesTheMachineTheProgramNeeds)
{
    const QString resource = Bundle::pathForResource(QStringLiteral("Lanternfold"), QStringLiteral("wendle"));
    ASSERT_FALSE(resource.isEmpty());
    auto document = WendleDocument::initWithContentsOfURL(resource, QStringLiteral("wendle"));
    ASSERT_NE(document, nullptr);
    const DataModel& model = document->dataModel();
    EXPECT_FALSE(model.boxName().isEmpty());
    EXPECT_EQ(model.portForwards(), (PortForwards{{8080, vm::kForwardedHTTPPort}, {8443, vm::kForwardedHTTPSPort}}));
    EXPECT_TRUE(model.additionalVagrantCommands().contains(QStringLiteral("ip: \"%1\"").arg(vm::kDefaultSSHHost)));
    // Websites using Let's Encrypt include the configuration of certbot's Apache plugin.
    EXPECT_TRUE(model.bootstrapShellCode().contains(QStringLiteral("python3-certbot-apache")));
    ASSERT_TRUE(model.modificationDate().has_value()); // written in the standard format

    // The script takes the MySQL root password from the setting, whatever it holds.
    const QString password = QStringLiteral("pa ss'wo\\rd$x");
    Environment::shared().mysqlRootPassword = password;
    installDefinition(ltf::test::readFile(resource));
    site(QStringLiteral("alpha"), QStringLiteral("alpha"));
    compile();
    const QString script = projectFile(QStringLiteral("bootstrap.sh"));
    const ProgramResult shell = runProgram(QStringLiteral("bash"), {QStringLiteral("-n"), script});
    EXPECT_EQ(shell.exitCode, 0) << shell.output.toStdString();
    QStringList passwordLines;
    for (const QString& line : QString::fromUtf8(ltf::test::readFile(script)).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("MYSQL_ROOT_PASSWORD=")) || line.startsWith(QLatin1String("sql_password=")))
            passwordLines << line;
    // The script must hold three assignments to these two variables. Running them in bash, then
    // printing both values, shows what the script really sets.
    ASSERT_EQ(passwordLines.size(), 3) << passwordLines.join(QLatin1Char('\n')).toStdString();
    const ProgramResult values = runProgram(QStringLiteral("bash"),
        {QStringLiteral("-c"), passwordLines.join(QLatin1Char('\n')) + QStringLiteral("\nprintf '%s\\n%s' \"$MYSQL_ROOT_PASSWORD\" \"$sql_password\"")});
    // The shell variable holds the password unchanged. The SQL copy escapes the quote and the
    // backslash: pa ss'wo\rd$x becomes pa ss\'wo\\rd$x.
    EXPECT_EQ(values.output, password + QStringLiteral("\npa ss\\'wo\\\\rd$x")); // and escaped for an SQL string

    if (ruby().isEmpty())
        GTEST_SKIP() << "ruby is not installed";
    const QString vagrantfile = projectFile(QStringLiteral("Vagrantfile"));
    const ProgramResult syntax = runProgram(ruby(), {QStringLiteral("-c"), vagrantfile});
    EXPECT_EQ(syntax.exitCode, 0) << syntax.output.toStdString();
    const ProgramResult loaded = runProgram(ruby(), {dataPath(QStringLiteral("vagrant_stub.rb")), vagrantfile});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.output.toStdString();
    // The stub's first line must name the default definition's box.
    EXPECT_TRUE(loaded.output.startsWith(QStringLiteral("[\"box\",\"%1\"]").arg(model.boxName())))
        << loaded.output.toStdString();
}
