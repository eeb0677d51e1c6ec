/*
 * Tests DesktopEntry, which parses the text of a .desktop file and turns its Exec line into
 * argument lists for launching with URLs. entryWithExec wraps an Exec value in a minimal entry
 * named Fox, with icon fox, at /apps/fox.desktop, and commands runs commandsForURLs on that entry.
 * URL a carries shell metacharacters, so the cases show that each URL passes through as exactly
 * one argument.
 */
#include "platform/desktop_entry.h"

#include <gtest/gtest.h>

using namespace ltf;

namespace {

DesktopEntry entryWithExec(const QByteArray& exec)
{
    return DesktopEntry::parse("[Desktop Entry]\nType=Application\nName=Fox\nIcon=fox\nExec=" + exec + "\n",
                               QStringLiteral("/apps/fox.desktop"));
}

QList<QStringList> commands(const QByteArray& exec, const QStringList& urls)
{
    return entryWithExec(exec).commandsForURLs(urls);
}

// Holds ;, $(), & and backticks, characters a shell would act on; every case expects the string
// verbatim as a single argument.
const QString a = QStringLiteral("https://a.test/x?q=1;$(id)&b=`id`");
const QString b = QStringLiteral("http://b.test/");

} // namespace

TEST(DesktopEntry, ReadsTheDesktopEntryGroupOnly)
{
    // Keys after the Desktop Action header belong to that action, so the entry's own Exec stays
    // empty. \s unescapes to a space, \; keeps a semicolon inside one MIME type, and the localized
    // Name is not the one chosen.
    const DesktopEntry entry = DesktopEntry::parse(
        "# comment\n[Desktop Entry]\nType=Application\nName=Fox\\sBrowser\nName[xx_YY]=Renard\n"
        "MimeType=text/html;x-scheme-handler/http;x\\;y;\nNoDisplay=true\nHidden=false\n"
        "[Desktop Action private]\nName=Private Window\nExec=fox --private\n",
        QStringLiteral("/apps/org.fox.desktop"));
    // The id is the file name of the path, not the full path.
    EXPECT_EQ(entry.id, QStringLiteral("org.fox.desktop"));
    EXPECT_EQ(entry.name, QStringLiteral("Fox Browser"));
    EXPECT_TRUE(entry.exec.isEmpty());
    EXPECT_EQ(entry.mimeTypes, (QStringList{"text/html", "x-scheme-handler/http", "x;y"}));
    EXPECT_TRUE(entry.handles(QStringLiteral("x-scheme-handler/http")));
    EXPECT_TRUE(entry.noDisplay);
    EXPECT_FALSE(entry.hidden);
}

// Field codes and quoting: each URL is one argument, never shell text.
TEST(DesktopEntry, ExpandsExecLinesIntoArgumentVectors)
{
    struct Case {
        const char* exec;
        QStringList urls;
        QList<QStringList> expected;
    };
    // %u launches once per URL, while %U and %F pass every URL to one command. With no field code,
    // each URL gets its own command with the URL appended. %i becomes --icon plus the Icon value,
    // %c the Name and %k the file path; %% is a literal percent, and %d %D %n %N %v %m are
    // dropped. Runs of spaces or tabs separate arguments.
    const QList<Case> cases = {
        {"fox %u", {a, b}, {{"fox", a}, {"fox", b}}},
        {"fox --new-window %U", {a, b}, {{"fox", "--new-window", a, b}}},
        {"fox %F", {a}, {{"fox", a}}},
        {"fox", {a, b}, {{"fox", a}, {"fox", b}}},
        {"fox %u", {}, {{"fox"}}},
        {"fox --url=%u", {a}, {{"fox", "--url=" + a}}},
        {"\"/opt/My Fox/fox\" \"a \\\"quoted\\\" \\\\ $arg\" %u", {b},
         {{"/opt/My Fox/fox", "a \"quoted\" \\ $arg", b}}},
        {"fox %i %c %k 100%% %d %D %n %N %v %m %u", {b},
         {{"fox", "--icon", "fox", "Fox", "/apps/fox.desktop", "100%", b}}},
        {"fox   --a\t%u  ", {b}, {{"fox", "--a", b}}},
        // "%%" is a percent sign: no field code, so the URL goes last.
        {"fox --label=100%%u", {b}, {{"fox", "--label=100%u", b}}},
        {"fox %%U %u", {a, b}, {{"fox", "%U", a}, {"fox", "%U", b}}},
        // Flatpak and snap shapes.
        {"/usr/bin/flatpak run --command=fox org.fox.Fox @@u %u @@", {b},
         {{"/usr/bin/flatpak", "run", "--command=fox", "org.fox.Fox", "@@u", b, "@@"}}},
        {"env BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/fox_fox.desktop /snap/bin/fox %U", {a, b},
         {{"env", "BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/fox_fox.desktop", "/snap/bin/fox", a, b}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(commands(c.exec, c.urls), c.expected) << c.exec;
}

TEST(DesktopEntry, MalformedOrEmptyExecLaunchesNothing)
{
    // An unterminated quote yields no argument list, so nothing launches; an empty Exec likewise
    // yields no commands.
    EXPECT_TRUE(commands("\"fox %u", {b}).isEmpty());
    EXPECT_TRUE(commands("", {b}).isEmpty());
    EXPECT_FALSE(entryWithExec("fox \"unterminated").execArguments().has_value());
}
