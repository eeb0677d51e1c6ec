// The XDG side of the workspace against real .desktop files, mimeapps.list
// files and recording programs in a temporary home.
#include "platform/workspace.h"

#include "support/fake_browsers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using namespace ltf;

namespace {

// The base fixture's helpers write .desktop files, mimeapps.list files and scripts into the
// temporary home, and they read back the arguments each fake program was launched with.
class WorkspaceXdgTest : public ltf::test::FakeBrowsersTest {
protected:
    // Reduces entries to their ids in the same order, so a whole handler list can be compared in
    // one expectation.
    QStringList ids(const QList<DesktopEntry>& applications)
    {
        QStringList result;
        for (const DesktopEntry& application : applications)
            result << application.id;
        return result;
    }
    // What the desktop's own tool answers.
    QString xdgMimeDefault(const QString& mimeType)
    {
        // Asks xdg-mime for the default of one MIME type and returns its trimmed output. The wait
        // is bounded by hangGuard, so a stuck tool cannot hang the test.
        QProcess process;
        process.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
        process.waitForFinished(ltf::test::hangGuard());
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
};

} // namespace

TEST_F(WorkspaceXdgTest, FindsTheHandlersOfASchemeUserFolderFirst)
{
    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    addBrowser(QStringLiteral("crow"), QStringLiteral("Crow"));
    // hidden is written with Hidden=true and must vanish from every lookup, while helper only has
    // NoDisplay=true.
    addBrowser(QStringLiteral("hidden"), QStringLiteral("Hidden"), QStringLiteral("%u"), QString(), "Hidden=true\n");
    addBrowser(QStringLiteral("helper"), QStringLiteral("Helper"), QStringLiteral("%u"), QString(), "NoDisplay=true\n");
    // Viewer handles only image/png, so it must not appear among the handlers of a web scheme.
    writeFile(QStringLiteral("system/applications/viewer.desktop"),
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\nMimeType=image/png;\n");
    // The user's own fox.desktop hides the system one.
    const QString userFox = addBrowser(QStringLiteral("fox"), QStringLiteral("My Fox"), QStringLiteral("%u"), userApplications());
    // Files in sub-folders get ids with dashes.
    addBrowser(QStringLiteral("owl"), QStringLiteral("Owl"), QStringLiteral("%u"), systemApplications() + QStringLiteral("/birds"));

    // The scheme is asked for in capitals, so the lookup must not depend on case. The user's
    // fox.desktop comes first, and the system entry with the same id appears nowhere in the list.
    const QList<DesktopEntry> handlers = Workspace::applicationsForScheme(QStringLiteral("HTTP"));
    // NoDisplay entries stay out of menus, not out of associations.
    EXPECT_EQ(ids(handlers), (QStringList{"fox.desktop", "birds-owl.desktop", "crow.desktop", "helper.desktop"}));
    // The single fox entry carries the user copy's name and path, not the system copy's.
    EXPECT_EQ(handlers.first().name, QStringLiteral("My Fox"));
    EXPECT_EQ(handlers.first().path, userFox);
    // Only a .desktop file inside an XDG applications folder counts. A file with the same kind of
    // name in another folder is refused, and so is a path through .. that names a file that does
    // not exist.
    EXPECT_TRUE(Workspace::isApplicationFile(userFox));
    EXPECT_FALSE(Workspace::isApplicationFile(writeFile(QStringLiteral("elsewhere/fox.desktop"), "[Desktop Entry]\n")));
    EXPECT_FALSE(Workspace::isApplicationFile(systemApplications() + QStringLiteral("/../applications/missing.desktop")));
}

TEST_F(WorkspaceXdgTest, DefaultHandlerFollowsTheXdgOrderAndWritesKeepOtherLines)
{
    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    addBrowser(QStringLiteral("crow"), QStringLiteral("Crow"));
    // Both browsers handle http, but no mimeapps.list exists yet, so no default is reported.
    EXPECT_TRUE(Workspace::defaultApplicationForScheme(QStringLiteral("http")).isEmpty());

    // A system list names crow; the user's list (first) names an uninstalled
    // application before fox.
    writeFile(QStringLiteral("system/applications/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/http=crow.desktop;\n");
    // With no list in the user's config folder, the system folder's list decides.
    EXPECT_EQ(Workspace::defaultApplicationForScheme(QStringLiteral("http")), QStringLiteral("crow.desktop"));
    writeFile(QStringLiteral("config/mimeapps.list"),
              "[Added Associations]\ntext/html=fox.desktop;\n\n[Default Applications]\n"
              "x-scheme-handler/http=gone.desktop;fox.desktop;\ntext/plain=crow.desktop;\n\n[Removed Associations]\n");
    // gone.desktop is skipped because it is not installed, so the next name in the user's line,
    // fox, is taken before the system list is consulted.
    EXPECT_EQ(Workspace::defaultApplicationForScheme(QStringLiteral("http")), QStringLiteral("fox.desktop"));

    // Writes go only to the user's config list. The http value is replaced in place, the new https
    // line is appended at the end of [Default Applications], and every other section and line
    // stays as it was, empty [Removed Associations] included.
    ASSERT_TRUE(Workspace::setDefaultApplicationForScheme(QStringLiteral("http"), QStringLiteral("crow.desktop")));
    ASSERT_TRUE(Workspace::setDefaultApplicationForScheme(QStringLiteral("https"), QStringLiteral("crow.desktop")));
    EXPECT_EQ(QString::fromUtf8(ltf::test::readFile(configHome() + QStringLiteral("/mimeapps.list"))),
              QStringLiteral("[Added Associations]\ntext/html=fox.desktop;\n\n[Default Applications]\n"
                             "x-scheme-handler/http=crow.desktop;\ntext/plain=crow.desktop;\n"
                             "x-scheme-handler/https=crow.desktop;\n\n[Removed Associations]\n"));
    EXPECT_EQ(Workspace::defaultApplicationForScheme(QStringLiteral("https")), QStringLiteral("crow.desktop"));
    // When xdg-mime is installed, the desktop's own tool must read the written file the same way.
    // Otherwise this cross-check is skipped.
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty()) {
        EXPECT_EQ(xdgMimeDefault(QStringLiteral("x-scheme-handler/http")), QStringLiteral("crow.desktop"));
        EXPECT_EQ(xdgMimeDefault(QStringLiteral("x-scheme-handler/https")), QStringLiteral("crow.desktop"));
    }
}

TEST_F(WorkspaceXdgTest, OpensWebAddressesWithTheChosenApplicationOnly)
{
    // fox's Exec puts a fixed --new-tab before %U, so every accepted link goes into a single
    // launch after that argument.
    const QString fox = addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"), QStringLiteral("--new-tab %U"));
    // Links go on as they came, each one argument, whatever they hold.
    const QString tricky = QStringLiteral("https://a.test/path?q=1;touch%20x&r=$(id) `id` \"%zz");
    const QString plain = QStringLiteral("HTTP://b.test:8080/");
    // Of the five links, only tricky and plain are web addresses. The file, javascript and
    // newline-bearing ones are dropped, and the call still returns true.
    EXPECT_TRUE(Workspace::openURLsWithApplication(
        {tricky, QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"),
         QStringLiteral("https://a.test/\nopen https://b.test/"), plain}, fox));
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 1));
    // Both accepted links reach fox unchanged, the capitalised scheme and the shell characters
    // included, each as a single argument.
    EXPECT_EQ(launches(QStringLiteral("fox")), (QList<QStringList>{{"--new-tab", tricky, plain}}));

    // Nothing but web addresses, and only applications of the XDG folders.
    EXPECT_FALSE(Workspace::openURLsWithApplication({QStringLiteral("file:///etc/passwd")}, fox));
    const QString outside = writeFile(QStringLiteral("elsewhere/evil.desktop"),
                                      "[Desktop Entry]\nType=Application\nName=Evil\nExec=" + scriptFor(QStringLiteral("evil")).toUtf8() + " %u\n");
    // A well-formed entry outside the XDG application folders is refused, and so is a program path
    // that is not a .desktop file at all.
    EXPECT_FALSE(Workspace::openURLsWithApplication({plain}, outside));
    EXPECT_FALSE(Workspace::openURLsWithApplication({plain}, home() + QStringLiteral("/bin/fox.sh")));
    // The pause gives any unexpected launch time to show up before the test asserts that evil
    // never ran and fox ran only once.
    ltf::test::spinFor(300);
    EXPECT_TRUE(launches(QStringLiteral("evil")).isEmpty());
    EXPECT_EQ(launches(QStringLiteral("fox")).size(), 1);
}

TEST_F(WorkspaceXdgTest, LaunchesByIdOrNameAndSeesRunningPrograms)
{
    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    const QString crowPath = addBrowser(QStringLiteral("crow"), QStringLiteral("Crow Browser"));
    // launchApplication accepts either a desktop id or an entry's Name. A name that matches no
    // entry returns false.
    EXPECT_TRUE(Workspace::launchApplication(QStringLiteral("fox.desktop")));
    EXPECT_TRUE(Workspace::launchApplication(QStringLiteral("Crow Browser")));
    EXPECT_FALSE(Workspace::launchApplication(QStringLiteral("Nobody")));
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 1));
    ASSERT_TRUE(waitForLaunches(QStringLiteral("crow"), 1));
    // No URL is given, so fox is launched with no arguments at all, not with an empty one.
    EXPECT_EQ(launches(QStringLiteral("fox")).first(), QStringList());

    // crow's entry is read back from the path addBrowser returned, so the running check uses the
    // same entry that was installed.
    const DesktopEntry crow = *DesktopEntry::read(crowPath);
    EXPECT_FALSE(Workspace::isApplicationRunning(crow));
    // The check is polled because the started process may take a moment to be seen.
    startRunning(QStringLiteral("crow"));
    EXPECT_TRUE(ltf::test::spinUntil([&] { return Workspace::isApplicationRunning(crow); }));
}

TEST_F(WorkspaceXdgTest, OwnSchemeURLsGoToTheirHandlerAndWebAddressesDoNot)
{
    // Kept out of menus, still the scheme's handler.
    writeFile(QStringLiteral("system/applications/lanternfold.desktop"),
              "[Desktop Entry]\nType=Application\nName=Lanternfold\nNoDisplay=true\nExec=" + scriptFor(QStringLiteral("lanternfold")).toUtf8()
                  + " %u\nMimeType=x-scheme-handler/lanternfold;\n");
    // No mimeapps.list names a default here, so the handler is found through the entry's MimeType
    // line even though NoDisplay keeps it out of menus.
    EXPECT_TRUE(Workspace::openURLWithHandler(QStringLiteral("lanternfold://makeDefault")));
    ASSERT_TRUE(waitForLaunches(QStringLiteral("lanternfold"), 1));
    // The handler receives the URL as its only argument, in place of %u.
    EXPECT_EQ(launches(QStringLiteral("lanternfold")).first(), QStringList{"lanternfold://makeDefault"});
    // Web and file addresses are refused by this call, and a scheme that no installed entry
    // handles fails too.
    for (const char* refused : {"http://a.test/", "file:///etc/passwd", "nobody://x"})
        EXPECT_FALSE(Workspace::openURLWithHandler(QString::fromLatin1(refused))) << refused;
}

TEST_F(WorkspaceXdgTest, WritesItsOwnDesktopEntryOnceWhenNoneIsInstalled)
{
    const QString templatePath = writeFile(QStringLiteral("template/tool.desktop"),
                                           "[Desktop Entry]\nType=Application\nName=Tool\nExec=tool %u\nTryExec=tool\n"
                                           "MimeType=x-scheme-handler/tool;x-scheme-handler/http;\n");
    // No entry with this id is installed anywhere, so one is written into the user's applications
    // folder from the template.
    ASSERT_TRUE(Workspace::installOwnDesktopEntry(QStringLiteral("tool.desktop"), templatePath));
    const std::optional<DesktopEntry> written = Workspace::applicationWithId(QStringLiteral("tool.desktop"));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->path, userApplications() + QStringLiteral("/tool.desktop"));
    // Exec is rewritten to run the current program, keeping the template's %u, and TryExec is left
    // empty.
    EXPECT_EQ(written->execArguments(), (QStringList{QCoreApplication::applicationFilePath(), "%u"}));
    EXPECT_TRUE(written->tryExec.isEmpty());
    // Its own scheme gets a handler; the web schemes are not claimed here.
    EXPECT_EQ(Workspace::defaultApplicationForScheme(QStringLiteral("tool")), QStringLiteral("tool.desktop"));
    EXPECT_TRUE(Workspace::defaultApplicationForScheme(QStringLiteral("http")).isEmpty());

    // An installed entry is left alone.
    const QString installed = writeFile(QStringLiteral("system/applications/other.desktop"),
                                        "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n");
    // The call returns true without writing anything, because other.desktop is already installed
    // in the system folder.
    ASSERT_TRUE(Workspace::installOwnDesktopEntry(QStringLiteral("other.desktop"), templatePath));
    EXPECT_FALSE(QFile::exists(userApplications() + QStringLiteral("/other.desktop")));
    // The lookup still finds the system file, so no user copy shadows it.
    EXPECT_EQ(Workspace::applicationWithId(QStringLiteral("other.desktop"))->path, installed);
}

// xdg-utils reads the first word of Exec without undoing quotes and looks it
// up with `which`: the program is named so that it finds it, and the
// desktop's own tools then see the entry as installed.
TEST_F(WorkspaceXdgTest, ExecNamesTheProgramSoThatXdgUtilsFindsIt)
{
    // The test checks how xdg-mime itself resolves the written entry, so it is skipped when that
    // tool is missing.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        GTEST_SKIP() << "xdg-mime is not installed";
    // A desktop name that no tool of its own claims keeps xdg-mime to its generic lookup.
    qputenv("XDG_CURRENT_DESKTOP", "X-Generic");
    const QString templatePath = writeFile(QStringLiteral("template/tool.desktop"),
                                           "[Desktop Entry]\nType=Application\nName=Tool\nExec=tool %u\n"
                                           "MimeType=x-scheme-handler/tool;\n");
    const QString plainPath = scriptFor(QStringLiteral("tool"));
    // A copy of the plain script placed in a folder whose name has a space and parentheses, so it
    // could only stand in Exec if quoted.
    const QString spacedPath = home() + QStringLiteral("/My Tools (new)/tool");
    QDir().mkpath(QFileInfo(spacedPath).absolutePath());
    QFile::copy(plainPath, spacedPath);
    // Where an entry for the spaced program is expected to point instead of at the program itself.
    const QString link = dataHome() + QStringLiteral("/com.fernhollow.Lanternfold/bin/tool");
    const QString file = userApplications() + QStringLiteral("/tool.desktop");
    // program is what installDesktopEntry is given, and firstWord is the first word expected in
    // the written Exec.
    struct Case {
        const char* name;
        QByteArray earlier; // an entry written by an earlier version, or none
        QString program;
        QString firstWord;
    };
    const Case cases[] = {
        {"a plain path stands as it is", {}, plainPath, plainPath},
        {"a path that needs quotes is reached through a link", {}, spacedPath, link},
        {"an earlier quoted entry is rewritten", "[Desktop Entry]\nType=Application\nName=Tool\nExec=\"" + plainPath.toUtf8()
             + "\" %u\nMimeType=x-scheme-handler/tool;\nX-Lanternfold-Generated=true\n", plainPath, plainPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no user entry, so a file left by the previous case cannot count as
        // already installed.
        QFile::remove(file);
        // The earlier entry carries X-Lanternfold-Generated=true and a quoted Exec. The case
        // expects it replaced by an unquoted one.
        if (!c.earlier.isEmpty())
            writeFile(QStringLiteral("data/applications/tool.desktop"), c.earlier);
        ASSERT_TRUE(Workspace::installDesktopEntry(QStringLiteral("tool.desktop"), templatePath, c.program));
        const std::optional<DesktopEntry> written = DesktopEntry::read(file);
        ASSERT_TRUE(written.has_value());
        // Exec has no quotes: either the plain path as it stands, or the link for the spaced one,
        // followed by %u.
        EXPECT_EQ(written->exec, c.firstWord + QStringLiteral(" %u"));
        // Whichever path stands in Exec resolves to the same file as the program, so the link
        // really leads to the copied script.
        EXPECT_EQ(QFileInfo(c.firstWord).canonicalFilePath(), QFileInfo(c.program).canonicalFilePath());
        // This is checked in every case, so the rewritten entry is also one the desktop's tool
        // accepts.
        EXPECT_EQ(xdgMimeDefault(QStringLiteral("x-scheme-handler/tool")), QStringLiteral("tool.desktop"));
        // Written once: a second start keeps it.
        const QDateTime modified = QFileInfo(file).lastModified();
        ASSERT_TRUE(Workspace::installDesktopEntry(QStringLiteral("tool.desktop"), templatePath, c.program));
        EXPECT_EQ(QFileInfo(file).lastModified(), modified);
    }
}
