// LTFPicker as the user's desktop runs it: the real program started with
// links and commands in a temporary home with fake browsers; and its status
// menu, driven in process.
#include "app_delegate.h"
#include "keys.h"

#include "picker/browser_helper.h"
#include "picker/keys.h"
#include "platform/defaults.h"
#include "support/fake_browsers.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace ltf;
using ltf::test::spinFor;
using ltf::test::spinUntil;

namespace {

// Converts one of the Latin-1 key or URL constants to a QString; each byte becomes one character,
// so only Latin-1 text comes through unchanged.
QString str(const char* text) { return QString::fromLatin1(text); }

// Runs the built launcher and app from LTF_BINARY_DIR against the temporary home of
// FakeBrowsersTest. `running` holds only an LTFPicker started by start(); one that the launcher
// starts in the background is seen only through its lock file, and TearDown ends either kind.
class LTFPickerProcess : public ltf::test::FakeBrowsersTest {
protected:
    void SetUp() override
    {
        FakeBrowsersTest::SetUp();
        // The launcher is what the desktop entry names and what send() runs for each link; the app
        // is the long-running LTFPicker that start() runs directly.
        launcher = qEnvironmentVariable("LTF_BINARY_DIR") + QStringLiteral("/bin/ltfpicker");
        app = qEnvironmentVariable("LTF_BINARY_DIR") + QStringLiteral("/bin/ltfpicker-app");
        // Only the launcher is checked here; if the app cannot start, start() fails at
        // waitForStarted.
        ASSERT_TRUE(QFileInfo(launcher).isExecutable()) << launcher.toStdString();
        environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the app and its status item run with no display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // xdg-utils takes its generic road, as on a desktop it does not know.
        qputenv("XDG_CURRENT_DESKTOP", "X-Generic");
        // Copies each value as this process now holds it, after FakeBrowsersTest::SetUp, so
        // children look in the temporary home and folders; a variable unset here is inserted with
        // an empty value rather than left out.
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                                     "XDG_DATA_DIRS", "XDG_CONFIG_DIRS", "XDG_CURRENT_DESKTOP"})
            environment.insert(QString::fromLatin1(variable), qEnvironmentVariable(variable));
        // With no BROWSER, xdg tools cannot quietly fall back to a browser from the outer
        // environment; opener() sets it to a fake script so that such a fallback shows up as a
        // launch.
        environment.remove(QStringLiteral("BROWSER"));
    }
    void TearDown() override
    {
        // An app from start() that is still alive is killed outright; killing skips its quit
        // handling.
        if (running.state() != QProcess::NotRunning) {
            running.kill();
            running.waitForFinished();
        }
        // One the launcher started in the background.
        if (pickerRuns()) {
            send(str(kPickerQuitURL));
            EXPECT_TRUE(spinUntil([&] { return !pickerRuns(); }));
        }
        FakeBrowsersTest::TearDown();
    }
    // LTFPicker itself, its log read as it runs.
    void start(const QStringList& arguments = {})
    {
        // Cleared so that waitForOutput and the log checks see only this run's log.
        output.clear();
        running.setProcessEnvironment(environment);
        // Merged channels, so log lines on either stdout or stderr count.
        running.setProcessChannelMode(QProcess::MergedChannels);
        running.start(app, arguments);
        ASSERT_TRUE(running.waitForStarted());
        // Waiting for this line means later sends reach this instance instead of racing to start a
        // second one.
        ASSERT_TRUE(waitForOutput("LTFPicker is running")) << output.toStdString();
    }
    // The launcher, as the desktop runs it for every link: it hands the link
    // over (starting LTFPicker when none runs) and ends; answers its status.
    int send(const QString& url, const QString& workingFolder = QString())
    {
        // A fresh QProcess for each call; it returns the launcher's exit code, or -1 when the
        // launcher hangs past the guard or does not exit normally.
        QProcess later;
        later.setProcessEnvironment(environment);
        // Relative paths in the link are read from this folder, which is the home folder unless a
        // caller names another.
        later.setWorkingDirectory(workingFolder.isEmpty() ? home() : workingFolder);
        later.start(launcher, {url});
        if (!later.waitForFinished(ltf::test::hangGuard()))
            return -1;
        return later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
    }
    bool waitForOutput(const QByteArray& text)
    {
        // Text stays in `output` until a caller clears it, so a second wait for the same text
        // succeeds at once; callers that wait for one log line per link clear it in between.
        return spinUntil([&] {
            output += running.readAll();
            return output.contains(text);
        });
    }
    // True while an LTFPicker holds the lock beside its socket in folder.
    bool pickerRuns(QString folder = QString()) const
    {
        // With no folder given, the runtime folder from the children's environment is used, which
        // is where the launcher puts the socket by default.
        if (folder.isEmpty())
            folder = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
        // Built as <folder>/<socket name>.lock, matching the socket name the program uses.
        const QByteArray lock = QFile::encodeName(folder + QLatin1Char('/') + str(kPickerSocketName) + QStringLiteral(".lock"));
        // Opened without O_CREAT, so a missing lock file gives fd < 0 and means no LTFPicker, and
        // the check never creates the file.
        const int fd = ::open(lock.constData(), O_RDWR | O_CLOEXEC);
        // A non-blocking exclusive lock that fails means another process holds the lock; any
        // failure of flock counts as held. When the lock is taken here, closing the descriptor
        // below gives it back.
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0)
            ::close(fd);
        return held;
    }
    void quit()
    {
        // The quit command goes through the launcher, as a desktop would send it, and the launcher
        // must end with 0.
        EXPECT_EQ(send(str(kPickerQuitURL)), 0);
        // The free lock shows that whichever LTFPicker ran has gone, whether or not it is
        // `running`.
        EXPECT_TRUE(spinUntil([&] { return !pickerRuns(); }));
        if (running.state() != QProcess::NotRunning) {
            // Only when `running` was the instance that quit are its exit status and code checked.
            ASSERT_TRUE(running.waitForFinished(ltf::test::hangGuard()));
            EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(running.exitCode(), 0);
        }
        output += running.readAll(); // also when it had ended by the time we looked
    }
    QVariant showStatusItem()
    {
        // Reads the picker's defaults file, <config home>/lanternfold/<defaults domain>.json.
        const QByteArray file = ltf::test::readFile(configHome() + QStringLiteral("/lanternfold/") + str(browser::kPickerDefaultsDomain) + QStringLiteral(".json"));
        // A missing file or key gives an invalid QVariant, which compares unequal to both
        // QVariant(false) and QVariant(true).
        return QJsonDocument::fromJson(file).object().value(str(browser::kShowStatusItem)).toVariant();
    }
    // What one of the desktop's tools answers (trimmed), in this home.
    QString ask(const QString& tool, const QStringList& arguments, QProcessEnvironment env = {})
    {
        QProcess query;
        // A default-constructed env is empty, so callers that pass none get the fixture
        // environment.
        query.setProcessEnvironment(env.isEmpty() ? environment : env);
        query.setWorkingDirectory(home());
        query.start(tool, arguments);
        // The exit code is not checked; a tool that fails to start or prints nothing gives an
        // empty string.
        query.waitForFinished(ltf::test::hangGuard());
        return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    }
    QString xdgMimeDefault(const QString& mimeType)
    {
        return ask(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    }
    // xdg-open's generic road wants a display named (nothing connects to
    // it); should it find no handler it would run $BROWSER.
    QProcessEnvironment opener()
    {
        // Starts from the fixture environment, so xdg-open and gio resolve handlers in the
        // temporary home.
        QProcessEnvironment env = environment;
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":lanternfold-test"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The tests expect the "fallback" script never to run, which shows that the opener found
        // LTFPicker as the handler instead of falling back to $BROWSER.
        env.insert(QStringLiteral("BROWSER"), scriptFor(QStringLiteral("fallback")));
        return env;
    }
    static QString fileURL(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

    // Full paths to the built launcher and app, filled in by SetUp.
    QString launcher, app;
    // Shared by every child process; tests may change it before starting any.
    QProcessEnvironment environment;
    // The LTFPicker from start(); it stays NotRunning when the launcher started the picker itself.
    QProcess running;
    // The log gathered from `running`.
    QByteArray output;
};

} // namespace

// A link starts LTFPicker in the background; the default browser stays as
// it was until Make Default.  Then the desktop's own tools are the judge:
// xdg-mime, xdg-settings and GIO name LTFPicker as the web browser, and
// xdg-open and gio open reach it.
TEST_F(LTFPickerProcess, ALinkStartsItAndOnlyMakeDefaultMakesItTheDefault)
{
    // Fox is the only browser, so every link routed in this test opens in Fox with no choice
    // shown.
    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    // Makes Fox the default for both web schemes and HTML, so the checks below can tell that
    // sending a link leaves the default alone.
    Workspace::setDefaultApplication({QStringLiteral("x-scheme-handler/http"), QStringLiteral("x-scheme-handler/https"),
                                      QStringLiteral("text/html")},
                                     QStringLiteral("fox.desktop"));
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdg-settings")).isEmpty());
    const QString settings = QStringLiteral("xdg-settings");
    EXPECT_EQ(ask(settings, {QStringLiteral("get"), QStringLiteral("default-web-browser")}), QStringLiteral("fox.desktop"));
    // No LTFPicker runs yet, so the launcher starts one, hands over the link and ends with 0; Fox
    // gets the link unchanged, query included.
    EXPECT_EQ(send(QStringLiteral("https://a.test/x?y=1")), 0);
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 1));
    EXPECT_EQ(launches(QStringLiteral("fox")).first(), QStringList{"https://a.test/x?y=1"});
    EXPECT_TRUE(pickerRuns()) << "it runs on in the background";
    // Routing a link has not taken over the default browser; both xdg-settings and xdg-mime still
    // name Fox.
    EXPECT_EQ(ask(settings, {QStringLiteral("get"), QStringLiteral("default-web-browser")}), QStringLiteral("fox.desktop"));
    EXPECT_EQ(xdgMimeDefault(QStringLiteral("text/html")), QStringLiteral("fox.desktop"));

    // Started from the build folder, it wrote its own entry, naming the
    // launcher without quotes.
    const std::optional<DesktopEntry> own = DesktopEntry::read(userApplications() + QStringLiteral("/ltfpicker.desktop"));
    ASSERT_TRUE(own.has_value());
    // The Exec line is the launcher path and " %u" with no quoting around the path.
    EXPECT_EQ(own->exec, launcher + QStringLiteral(" %u"));

    EXPECT_EQ(send(str(kPickerMakeDefaultURL)), 0);
    // After Make Default, the picker's own ltfpicker scheme also points at its desktop id, besides
    // http and https.
    for (const char* scheme : {"http", "https", "ltfpicker"})
        EXPECT_EQ(Workspace::defaultApplicationForScheme(QString::fromLatin1(scheme)), str(kPickerDesktopId)) << scheme;
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty());
    for (const char* type : {"x-scheme-handler/http", "x-scheme-handler/https", "text/html", "application/xhtml+xml"})
        EXPECT_EQ(xdgMimeDefault(QString::fromLatin1(type)), str(kPickerDesktopId)) << type;
    EXPECT_EQ(ask(settings, {QStringLiteral("get"), QStringLiteral("default-web-browser")}), str(kPickerDesktopId));
    // xdg-settings check prints "yes" when the named entry is the default web browser.
    EXPECT_EQ(ask(settings, {QStringLiteral("check"), QStringLiteral("default-web-browser"), str(kPickerDesktopId)}),
              QStringLiteral("yes"));

    // The space stays in the link: Fox receives it exactly as xdg-open was given it, not
    // percent-encoded.
    ask(QStringLiteral("xdg-open"), {QStringLiteral("https://xdg-open.test/a b")}, opener());
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 2));
    EXPECT_EQ(launches(QStringLiteral("fox")).last(), QStringList{"https://xdg-open.test/a b"});
    // gio is optional on the test machine; when present, its mime query and its open must both
    // lead to LTFPicker.
    if (!QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty()) {
        EXPECT_TRUE(ask(QStringLiteral("gio"), {QStringLiteral("mime"), QStringLiteral("x-scheme-handler/https")})
                        .startsWith(QStringLiteral("Default application for “x-scheme-handler/https”: ltfpicker.desktop")));
        ask(QStringLiteral("gio"), {QStringLiteral("open"), QStringLiteral("https://gio.test/")}, opener());
        ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 3));
        EXPECT_EQ(launches(QStringLiteral("fox")).last(), QStringList{"https://gio.test/"});
    }
    // No opener fell back to $BROWSER.
    EXPECT_TRUE(launches(QStringLiteral("fallback")).isEmpty());
    quit();
}

// Local HTML files reach the browser as their file URL, whether the desktop
// names them by an absolute or relative path (read from the folder the
// launch ran in, also when LTFPicker runs elsewhere) or by a file URL, whose
// host may be localhost, whose path may hold a space and whose query and
// fragment stay byte for byte.
TEST_F(LTFPickerProcess, LocalDocumentsByPathOrFileURL)
{
    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    writeFile(QStringLiteral("site/page.html"), "<!DOCTYPE html><html><body>page</body></html>");
    writeFile(QStringLiteral("site/a b.html"), "<!DOCTYPE html><html><body>a b</body></html>");
    const QString site = home() + QStringLiteral("/site");
    const QString page = site + QStringLiteral("/page.html");
    const QString pageURL = fileURL(page);

    // One entry per way a document can be named; an empty `opened` means the launcher must refuse
    // it and exit with 1.
    struct Case {
        QString text;
        QString opened; // empty: refused
    };
    const QList<Case> cases = {
        {QStringLiteral("page.html"), pageURL}, // LTFPicker does not run yet
        {QStringLiteral("./a b.html"), fileURL(site + QStringLiteral("/a b.html"))},
        {QStringLiteral("../site/page.html"), pageURL},
        {page, pageURL},
        {QStringLiteral("file://") + page + QStringLiteral("#sec"), pageURL + QStringLiteral("#sec")},
        {QStringLiteral("file://") + page + QStringLiteral("?q=1&r=%C3%A9#sec"), pageURL + QStringLiteral("?q=1&r=%C3%A9#sec")},
        {QStringLiteral("file://localhost") + page, pageURL},
        {QStringLiteral("file://LocalHost") + page + QStringLiteral("#top"), pageURL + QStringLiteral("#top")},
        // The query and the fragment arrive byte for byte, whatever they hold.
        {QStringLiteral("file://") + page + QStringLiteral("?a=1&b=%41#s%20t"), pageURL + QStringLiteral("?a=1&b=%41#s%20t")},
        {QStringLiteral("file://") + page + QStringLiteral("?q=%zz"), pageURL + QStringLiteral("?q=%zz")},
        {QStringLiteral("file://") + page + QStringLiteral("?q=a b&r='\"x\"'#f g%"), pageURL + QStringLiteral("?q=a b&r='\"x\"'#f g%")},
        {QStringLiteral("file://") + site + QStringLiteral("/a b.html"), fileURL(site + QStringLiteral("/a b.html"))},
        {QStringLiteral("file://") + site + QStringLiteral("/a%20b.html?x=%2"), fileURL(site + QStringLiteral("/a b.html")) + QStringLiteral("?x=%2")},
        {QStringLiteral("missing.html"), QString()},
        {QStringLiteral("file://elsewhere.test") + page, QString()},
    };
    int opened = 0;
    // Every link is sent with `site` as the launch folder, so "../site/page.html" leaves the
    // folder and comes back to the same page.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The first case arrives while nothing runs, so the launcher starts LTFPicker; the later
        // cases go to that instance, which resolves each relative path against the launch folder
        // rather than its own.
        EXPECT_EQ(send(c.text, site), c.opened.isEmpty() ? 1 : 0);
        if (c.opened.isEmpty())
            continue;
        // The count goes up only for accepted cases, so the n-th accepted case must be Fox's n-th
        // launch.
        ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), ++opened));
        EXPECT_EQ(launches(QStringLiteral("fox")).last(), QStringList{c.opened});
    }

    // As the default browser it gets the README's own example through xdg-open.
    EXPECT_EQ(send(str(kPickerMakeDefaultURL)), 0);
    // xdg-open is given the relative name, as in a terminal in the site folder; it and the handler
    // chain must turn that into the page's file URL.
    QProcess xdgOpen;
    xdgOpen.setProcessEnvironment(opener());
    xdgOpen.setWorkingDirectory(site);
    xdgOpen.start(QStringLiteral("xdg-open"), {QStringLiteral("page.html")});
    ASSERT_TRUE(xdgOpen.waitForFinished(ltf::test::hangGuard()));
    EXPECT_EQ(xdgOpen.exitCode(), 0);
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), ++opened));
    EXPECT_EQ(launches(QStringLiteral("fox")).last(), QStringList{pageURL});
    EXPECT_TRUE(launches(QStringLiteral("fallback")).isEmpty());
    quit();
}

// Every http or https link reaches a browser exactly as it came, routed by
// the host a browser reads; everything else is refused, said so in the log
// and by the launcher's status.
TEST_F(LTFPickerProcess, EveryWebLinkReachesABrowserAsItCame)
{
    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    // The value returned here is the key that domain rules use for Crow.
    const QString crow = addBrowser(QStringLiteral("crow"), QStringLiteral("Crow"));
    BrowserHelper& lanternfold = BrowserHelper::sharedInstance();
    QVariantList browsers = lanternfold.savedBrowsers(); // Crow, Fox
    QVariantMap first = browsers.first().toMap();
    // The first saved entry is Crow; disabling it takes Crow out of the offered browsers, yet the
    // rule below still sends Bank.test links to it.
    first.insert(str(kBrowserEnabled), false); // a rule may still choose Crow
    browsers.first() = first;
    lanternfold.setSavedBrowsers(browsers);
    // The rule is written as "Bank.test" while the links use "bank.test", so host matching must
    // ignore case.
    lanternfold.setSavedDomains({QVariantMap{{str(kDomainName), QStringLiteral("Bank.test")},
                                             {str(kDomainBrowserSelections), QVariantMap{{crow, true}}}}});
    start();

    struct Case {
        const char* link;
        const char* browser; // nullptr: refused
    };
    // A null browser means the launcher ends with 1 and the log says "Ignoring". Accepted links
    // reach the browser byte for byte: scheme and host case, quotes, tabs and bad escapes are left
    // as they are.
    const Case cases[] = {
        {"https://a.test/a b", "fox"},
        {"https://a.test/\"q\"", "fox"},
        {"https://a.test/`id`", "fox"},
        {"https://a.test/<>|{}^\\", "fox"},
        {"https://a.test/a\tb", "fox"},
        {"https://a.test/100%", "fox"},
        {"https://a.test/%zz", "fox"},
        {"HTTPS://A.TEST/Up", "fox"},
        {"Http://a.test/", "fox"},
        {"https://bank.test?q=1", "crow"},
        {"https://bank.test#f", "crow"},
        {"https://bank.test:443/", "crow"},
        {"https://user@bank.test/", "crow"},
        {"https://bank.test./", "crow"},
        {"http:///bank.test/", "crow"},
        {"https://bank.test:8443/", "fox"},
        {"https://x@bank.test:p@evil.test/", "fox"},
        {"https://a.test/x\nltfpicker://hide", nullptr},
        {"https://a.test/x\r\nopen https://b.test/", nullptr},
        {"https://a.test/\x1b[2J", nullptr},
        {"ftp://a.test/", nullptr},
        {"file:///etc/passwd", nullptr},
        {"/etc/passwd", nullptr},
        {"file:///", nullptr},
        {"javascript:alert(1)", nullptr},
        {"ltfpicker://Quit", nullptr},
        {"ltfpicker://quit/", nullptr},
    };
    QMap<QString, int> expected;
    for (const Case& c : cases) {
        const QString link = QString::fromUtf8(c.link);
        // The launcher's exit code alone tells whether the link was taken.
        EXPECT_EQ(send(link), c.browser ? 0 : 1) << c.link;
        if (!c.browser) {
            // The log is cleared after each refusal, so the next wait needs a fresh "Ignoring"
            // line.
            ASSERT_TRUE(waitForOutput("Ignoring ")) << c.link;
            output.clear();
            continue;
        }
        const QString browser = QString::fromLatin1(c.browser);
        // `expected` counts launches per browser; each accepted link must raise that browser's
        // count by exactly one.
        ASSERT_TRUE(waitForLaunches(browser, ++expected[browser])) << c.link;
        EXPECT_EQ(launches(browser).last(), QStringList{link}) << c.link;
    }
    // Nothing refused became a command: the tray icon is still there.
    EXPECT_FALSE(output.contains("Removed the status item"));
    EXPECT_EQ(running.state(), QProcess::Running);
    quit();
    // The totals after quit match, so no link opened twice and no refused link opened at all.
    EXPECT_EQ(launches(QStringLiteral("fox")).size(), expected.value(QStringLiteral("fox")));
    EXPECT_EQ(launches(QStringLiteral("crow")).size(), expected.value(QStringLiteral("crow")));
}

// Other forms of a link that browsers open at a host are routed by that
// host and reach the browser as browsers write them, whether the launcher,
// xdg-open or gio open hands them over; a host that browsers refuse is
// refused, and the log says why.
TEST_F(LTFPickerProcess, EveryFormBrowsersOpenIsRoutedByItsHost)
{
    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    const QString crow = addBrowser(QStringLiteral("crow"), QStringLiteral("Crow"));
    // The rule names evil.test, so every routed form must reach Crow, and the check at the end
    // shows that Fox got none.
    BrowserHelper::sharedInstance().setSavedDomains({QVariantMap{{str(kDomainName), QStringLiteral("evil.test")},
                                                                 {str(kDomainBrowserSelections), QVariantMap{{crow, true}}}}});
    start();
    // Each pair is a link as handed over and the form the browser receives: the missing or
    // backslashed slashes are filled in, leading spaces dropped, scheme and host lower-cased, and
    // spaces in the path, query and fragment written as %20.
    const QList<QPair<QString, QString>> routed = {
        {QStringLiteral("https:evil.test"), QStringLiteral("https://evil.test/")},
        {QStringLiteral("http:/evil.test"), QStringLiteral("http://evil.test/")},
        {QStringLiteral("https:\\\\evil.test\\"), QStringLiteral("https://evil.test/")},
        {QStringLiteral("http:/\\evil.test/"), QStringLiteral("http://evil.test/")},
        {QStringLiteral("  https://evil.test/"), QStringLiteral("https://evil.test/")},
        {QStringLiteral("HTTPS:Evil.Test/a b?c d#e f"), QStringLiteral("https://evil.test/a%20b?c%20d#e%20f")},
    };
    int opened = 0;
    for (const auto& [link, written] : routed) {
        SCOPED_TRACE(link.toStdString());
        EXPECT_EQ(send(link), 0);
        ASSERT_TRUE(waitForLaunches(QStringLiteral("crow"), ++opened));
        EXPECT_EQ(launches(QStringLiteral("crow")).last(), QStringList{written});
    }
    // Each refused host comes with the reason the log must give after the common prefix.
    const QList<QPair<QString, QByteArray>> refused = {
        {QStringLiteral("http://xn--zz.test/"), "holds an xn-- label that is not valid Punycode"},
        {QStringLiteral("https:a\u200Db.test"), "joiner (ZWJ or ZWNJ) where the joiner rules refuse it"},
        {QStringLiteral("http://\u0301a.test/"), "begins with a combining mark"},
        {QStringLiteral("http:/1\u0661.test/"), "breaks the Bidi rule"},
        {QStringLiteral("https://9%0x0x/"), "holds a malformed percent escape"},
    };
    for (const auto& [link, reason] : refused) {
        SCOPED_TRACE(link.toStdString());
        // Cleared before each send, so both waits match only this link's log lines.
        output.clear();
        EXPECT_EQ(send(link), 1);
        ASSERT_TRUE(waitForOutput("Ignoring " + link.toUtf8() + ": browsers refuse this link: ")) << output.toStdString();
        ASSERT_TRUE(waitForOutput(reason)) << output.toStdString();
    }

    // The desktop's own openers reach it as the default browser.
    EXPECT_EQ(send(str(kPickerMakeDefaultURL)), 0);
    // xdg-open is handed the short "https:evil.test" form, and Crow gets it written out in full.
    ask(QStringLiteral("xdg-open"), {QStringLiteral("https:evil.test")}, opener());
    ASSERT_TRUE(waitForLaunches(QStringLiteral("crow"), ++opened));
    EXPECT_EQ(launches(QStringLiteral("crow")).last(), QStringList{"https://evil.test/"});
    if (!QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty()) {
        ask(QStringLiteral("gio"), {QStringLiteral("open"), QStringLiteral("http:/\\evil.test/")}, opener());
        ASSERT_TRUE(waitForLaunches(QStringLiteral("crow"), ++opened));
        EXPECT_EQ(launches(QStringLiteral("crow")).last(), QStringList{"http://evil.test/"});
    }
    quit();
    EXPECT_TRUE(launches(QStringLiteral("fox")).isEmpty());
    EXPECT_TRUE(launches(QStringLiteral("fallback")).isEmpty());
}

// A link waiting in the panel when LTFPicker goes away (quit, as Lanternfold
// quits it at every start, or killed) is routed again by the next LTFPicker:
// here it opens in the one browser then offered.  A link that was answered
// does not come back.
TEST_F(LTFPickerProcess, ALinkWaitingInThePanelOutlivesAQuit)
{
    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    const QString crow = addBrowser(QStringLiteral("crow"), QStringLiteral("Crow"));
    // Enables every saved browser, except that Crow follows `offered`: with false only Fox is
    // offered.
    const auto offerCrow = [&crow](bool offered) {
        BrowserHelper& lanternfold = BrowserHelper::sharedInstance();
        QVariantList browsers = lanternfold.savedBrowsers();
        for (QVariant& browser : browsers) {
            QVariantMap entry = browser.toMap();
            entry.insert(str(kBrowserEnabled), offered || entry.value(str(kBrowserPath)) != crow);
            browser = entry;
        }
        lanternfold.setSavedBrowsers(browsers);
    };
    // <runtime folder>/<socket name>.waiting, the file whose presence the test follows.
    const QString waitingFile = environment.value(QStringLiteral("XDG_RUNTIME_DIR")) + QLatin1Char('/') + str(kPickerSocketName)
        + QStringLiteral(".waiting");
    offerCrow(true);
    start();
    const QString quitLink = QStringLiteral("https://nr.test/waiting-in-panel");
    // Two browsers offered and no rule, so the link waits in the panel instead of opening.
    EXPECT_EQ(send(quitLink), 0); // into the panel: two browsers, no rule
    quit();
    // Quitting with a link in the panel logs that it is kept, and no browser has opened it yet.
    EXPECT_TRUE(output.contains("Kept for the next start, as the program is going away: " + quitLink.toUtf8())) << output.toStdString();
    EXPECT_TRUE(launches(QStringLiteral("fox")).isEmpty());

    offerCrow(false);
    // With only Fox offered, the next LTFPicker routes the kept link straight to Fox, then removes
    // the waiting file.
    start();
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 1));
    EXPECT_EQ(launches(QStringLiteral("fox")).last(), QStringList{quitLink});
    EXPECT_TRUE(spinUntil([&] { return !QFile::exists(waitingFile); }));

    offerCrow(true);
    const QString killLink = QStringLiteral("https://nr.test/killed");
    EXPECT_EQ(send(killLink), 0);
    // The test expects the file written by the time the launcher has ended.
    EXPECT_TRUE(QFile::exists(waitingFile));
    // A kill skips the quit handling, so the kept link must come from the file alone.
    running.kill();
    ASSERT_TRUE(running.waitForFinished(ltf::test::hangGuard()));
    offerCrow(false);
    start();
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 2));
    EXPECT_EQ(launches(QStringLiteral("fox")).last(), QStringList{killLink});
    quit();
    EXPECT_FALSE(QFile::exists(waitingFile));
    // start() cleared the log, so this checks only the last run: a link that was answered is not
    // kept again.
    EXPECT_FALSE(output.contains("Kept for the next start"));
    EXPECT_TRUE(launches(QStringLiteral("crow")).isEmpty());
}

// A link handed over while LTFPicker quits (Lanternfold's start-up and the
// tray's Quit both quit it) reaches the next LTFPicker, which the launcher
// starts; were that impossible, its status would say so.
TEST_F(LTFPickerProcess, ALinkHandedOverDuringAQuitArrives)
{
    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    start();
    int arrived = 0;
    int round = 0;
    // Each delay from 0 to 50 ms is tried twice between starting the quit and starting a link, so
    // the link lands at different points of the quit.
    for (int delay : {0, 0, 5, 5, 20, 20, 50, 50}) {
        SCOPED_TRACE(delay);
        QProcess quitting, linking;
        for (QProcess* launch : {&quitting, &linking})
            launch->setProcessEnvironment(environment);
        quitting.start(launcher, {str(kPickerQuitURL)});
        if (delay)
            spinFor(delay);
        // A numbered link per round tells which round's link reached Fox.
        const QString link = QStringLiteral("https://u.test/%1").arg(++round);
        linking.start(launcher, {link});
        for (QProcess* launch : {&quitting, &linking})
            ASSERT_TRUE(launch->state() == QProcess::NotRunning || launch->waitForFinished(ltf::test::hangGuard()));
        EXPECT_EQ(quitting.exitCode(), 0);
        // A non-zero status only skips this round's checks; the check after the loop still needs
        // every round's link to have arrived.
        if (linking.exitCode() != 0)
            continue; // the caller knows; it can fall back
        ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), ++arrived)) << link.toStdString();
        EXPECT_EQ(launches(QStringLiteral("fox")).last(), QStringList{link});
    }
    EXPECT_EQ(arrived, round) << "every link arrived";
    // The first quit ends the app from start(); later rounds use pickers the launcher started,
    // which quit() ends.
    EXPECT_TRUE(running.state() == QProcess::NotRunning || running.waitForFinished(ltf::test::hangGuard()));
    quit();
}

// One limit, in bytes of UTF-8, whether LTFPicker runs or not; a refused
// link makes the launcher end with 1.  Bytes that are not UTF-8 reach the
// browser percent-encoded.
TEST_F(LTFPickerProcess, TheLinkLimitIsTheSameRunningAndCold)
{
    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    const QString prefix = QStringLiteral("https://u.test/");
    // 65536 bytes. The prefix is 15 bytes, so the first case is exactly 65536 bytes and is taken,
    // while the second is 65537 and is refused.
    const qsizetype limit = 64 * 1024;
    const QList<QPair<QString, bool>> cases = {
        {prefix + QString(limit - prefix.size(), QLatin1Char('a')), true},
        {prefix + QString(limit - prefix.size() + 1, QLatin1Char('a')), false},
        {prefix + QString((limit - prefix.size()) / 2, QChar(0xe9)), true},
        {prefix + QString(40 * 1024, QChar(0xe9)), false},
    };
    int opened = 0;
    for (const bool cold : {true, false}) {
        for (const auto& [link, taken] : cases) {
            SCOPED_TRACE(testing::Message() << (cold ? "cold " : "running ") << link.toUtf8().size() << " bytes");
            // In the cold pass each case starts with no LTFPicker, so the launcher itself applies
            // the limit.
            if (cold && pickerRuns())
                quit();
            EXPECT_EQ(send(link), taken ? 0 : 1);
            if (!taken)
                continue;
            ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), ++opened));
            EXPECT_EQ(launches(QStringLiteral("fox")).last(), QStringList{link});
        }
        if (cold) {
            // Leaves an LTFPicker running, so the second pass sends the same cases to a running
            // instance.
            EXPECT_EQ(send(prefix), 0); // running from here on
            ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), ++opened));
        }
    }

    QProcess stray;
    stray.setProcessEnvironment(environment);
    // The shell passes the launcher as $0 and a link whose last byte, made by printf's octal
    // escape, is not valid UTF-8; Fox must get that byte as %E9.
    stray.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$(printf 'https://u.test/caf\\351')\""), launcher});
    ASSERT_TRUE(stray.waitForFinished(ltf::test::hangGuard()));
    EXPECT_EQ(stray.exitCode(), 0);
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), opened + 1));
    EXPECT_EQ(launches(QStringLiteral("fox")).last(), QStringList{"https://u.test/caf%E9"});
    quit();
}

// With no private runtime folder (none set, and the one in the temporary
// folder taken by someone else) launches still share one LTFPicker, through
// the user's cache folder; with none anywhere, each launch routes its link
// and ends.
TEST_F(LTFPickerProcess, WithoutAPrivateRuntimeFolder)
{
    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    // No runtime folder is set, so the launcher must look elsewhere for a shared place.
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    const QString tmp = makeFolder(QStringLiteral("tmp"));
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    const QString taken = makeFolder(QStringLiteral("tmp/lanternfold-") + QString::number(::geteuid()));
    // A mode that lets group and others read and enter the folder; the test expects the launcher
    // to leave it empty.
    QFile::setPermissions(taken, QFileDevice::Permissions(0x7755));
    // A 65-byte buffer with at most 64 bytes written keeps the name terminated even when
    // gethostname truncates it.
    char host[65] = {};
    ::gethostname(host, sizeof host - 1);
    // The shared folder expected under the cache home, one per host name.
    const QString cache = home() + QStringLiteral("/cache/lanternfold-") + QString::fromLocal8Bit(host);

    EXPECT_EQ(send(QStringLiteral("https://one.test/")), 0);
    EXPECT_EQ(send(QStringLiteral("https://two.test/")), 0);
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 2));
    // Both links went to one LTFPicker, whose lock sits in the cache folder.
    EXPECT_TRUE(pickerRuns(cache));
    EXPECT_EQ(send(str(kPickerQuitURL)), 0);
    EXPECT_TRUE(spinUntil([&] { return !pickerRuns(cache); }));
    EXPECT_TRUE(QDir(taken).isEmpty());

    // The same loose mode on the cache folder leaves no shared folder anywhere, so each launch
    // routes its own link and ends.
    QFile::setPermissions(cache, QFileDevice::Permissions(0x7755));
    EXPECT_EQ(send(QStringLiteral("https://three.test/")), 0) << "it ended after routing the link";
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 3));
    EXPECT_EQ(launches(QStringLiteral("fox")).last(), QStringList{"https://three.test/"});
    // Refusal still gives exit code 1 on this path.
    EXPECT_EQ(send(QStringLiteral("ftp://four.test/")), 1);
}

TEST_F(LTFPickerProcess, RulesAndChoicesWrittenByLanternfoldApplyAtOnce)
{
    addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
    const QString crow = addBrowser(QStringLiteral("crow"), QStringLiteral("Crow"));
    start();
    // This process plays Lanternfold: it writes the shared suite while LTFPicker runs.
    BrowserHelper& lanternfold = BrowserHelper::sharedInstance();
    // This process writes the rule while LTFPicker runs; the link sent right after must already
    // follow it.
    lanternfold.setSavedDomains({QVariantMap{{str(kDomainName), QStringLiteral("rule.test")},
                                             {str(kDomainBrowserSelections), QVariantMap{{crow, true}}}}});
    EXPECT_EQ(send(QStringLiteral("https://rule.test/a")), 0);
    ASSERT_TRUE(waitForLaunches(QStringLiteral("crow"), 1));
    EXPECT_EQ(launches(QStringLiteral("crow")).first(), QStringList{"https://rule.test/a"});

    QVariantList browsers = lanternfold.savedBrowsers();
    for (QVariant& browser : browsers) {
        QVariantMap entry = browser.toMap();
        // Disables only Crow, which leaves Fox as the only offered browser, so a link with no rule
        // opens in Fox at once.
        entry.insert(str(kBrowserEnabled), entry.value(str(kBrowserPath)) != crow);
        browser = entry;
    }
    lanternfold.setSavedBrowsers(browsers);
    EXPECT_EQ(send(QStringLiteral("https://other.test/")), 0);
    ASSERT_TRUE(waitForLaunches(QStringLiteral("fox"), 1));
    EXPECT_EQ(launches(QStringLiteral("fox")).first(), QStringList{"https://other.test/"});
    quit();
}

TEST_F(LTFPickerProcess, HideSurvivesARestartAndShowBringsTheStatusItemBack)
{
    start();
    EXPECT_TRUE(output.contains("Showing the status item"));
    // The hide command removes the status item and stores the choice in the defaults file.
    EXPECT_EQ(send(str(kPickerHideURL)), 0);
    ASSERT_TRUE(waitForOutput("Removed the status item"));
    EXPECT_EQ(showStatusItem(), QVariant(false));
    quit();

    start();
    // After a restart the stored choice holds: no status item is shown.
    EXPECT_FALSE(output.contains("Showing the status item")) << output.toStdString();
    EXPECT_EQ(send(str(kPickerShowURL)), 0);
    ASSERT_TRUE(waitForOutput("Showing the status item"));
    EXPECT_EQ(showStatusItem(), QVariant(true));
    quit();

    // The shown state persists as well, so a plain restart shows the item.
    start();
    EXPECT_TRUE(output.contains("Showing the status item"));
    quit();
}

namespace {

// Drives browser::AppDelegate in this process with no LTFPicker process, so menu items and
// commands can be triggered and checked at once.
class StatusMenuTest : public ltf::test::FakeBrowsersTest {
protected:
    void SetUp() override
    {
        FakeBrowsersTest::SetUp();
        fox = addBrowser(QStringLiteral("fox"), QStringLiteral("Fox"));
        addBrowser(QStringLiteral("crow"), QStringLiteral("Crow"));
        // An entry for the picker itself; the menus below list only Crow and Fox, so this entry is
        // kept off them.
        addBrowser(QStringLiteral("ltfpicker"), QStringLiteral("Lanternfold Browser Picker"));
        // A Lanternfold entry whose Exec is a fake script and which handles the lanternfold
        // scheme, so the menu items that open Lanternfold show up as launches of that script.
        writeFile(QStringLiteral("system/applications/lanternfold.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Lanternfold\nExec=" + scriptFor(QStringLiteral("lanternfold")).toUtf8()
                      + " %u\nMimeType=x-scheme-handler/lanternfold;\n");
        delegate = std::make_unique<browser::AppDelegate>();
        // Defaults are registered before the status item is set up.
        delegate->registerBundleDefaults();
        delegate->setupStatusItem();
    }
    void TearDown() override
    {
        // The delegate is destroyed before the base class tears down the fake home.
        delegate.reset();
        FakeBrowsersTest::TearDown();
    }
    // The menu as it opens: "title [checked] (disabled)" per item, "-" per separator.
    QStringList openMenu()
    {
        // Emitting aboutToShow lets the delegate refresh its items as it does when the user opens
        // the menu.
        emit delegate->theMenu()->aboutToShow();
        QStringList items;
        for (QAction* action : delegate->theMenu()->actions()) {
            if (action->isSeparator()) {
                items << QStringLiteral("-");
                continue;
            }
            QString item = action->text();
            if (action->isChecked())
                item += QStringLiteral(" [checked]");
            if (!action->isEnabled())
                item += QStringLiteral(" (disabled)");
            // Every item, separators apart, is checked to have no shortcut.
            EXPECT_TRUE(action->shortcut().isEmpty());
            items << item;
        }
        return items;
    }
    QAction* item(const QString& title)
    {
        // The first item whose text matches exactly; nullptr when none does, so callers use only
        // titles the menu shows.
        for (QAction* action : delegate->theMenu()->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }

    QString fox;
    std::unique_ptr<browser::AppDelegate> delegate;
};

} // namespace

TEST_F(StatusMenuTest, TheMenuFollowsTheDefaultBrowserStateAndTheOptions)
{
    // Before Make Default the menu leads with the warning, and the browser and Use Running
    // Browsers items show disabled.
    EXPECT_EQ(openMenu(), (QStringList{"Lanternfold is Not Your Default Browser...", "-", "Crow [checked] (disabled)",
                                       "Fox [checked] (disabled)", "-", "Use Running Browsers (disabled)", "-",
                                       "Open Lanternfold...", "-", "Quit Lanternfold"}));
    // The warning sends the user to Lanternfold's browser preferences.
    item(str(browser::kNotDefaultBrowserTitle))->trigger();
    ASSERT_TRUE(waitForLaunches(QStringLiteral("lanternfold"), 1));
    EXPECT_EQ(launches(QStringLiteral("lanternfold")).first(), QStringList{"lanternfold://makeDefault"});

    // The command goes straight to the delegate; the warning then disappears and the items become
    // enabled.
    delegate->handleURLEvent(str(kPickerMakeDefaultURL));
    EXPECT_EQ(openMenu(), (QStringList{"Crow [checked]", "Fox [checked]", "-", "Use Running Browsers", "-",
                                       "Open Lanternfold...", "-", "Quit Lanternfold"}));

    // Unchecking a browser stores it disabled.
    item(QStringLiteral("Fox"))->trigger();
    // Saved browsers are a dictionary keyed by the browser's path; Fox's entry now holds enabled =
    // false.
    EXPECT_FALSE(BrowserHelper::sharedInstance().ltfDefaults().dictionaryForKey(str(kSavedBrowsers)).value(fox).toMap().value(str(kBrowserEnabled)).toBool());
    // Index 1 is Fox, now shown without a check.
    EXPECT_EQ(openMenu().at(1), QStringLiteral("Fox"));

    item(str(browser::kUseRunningBrowsersTitle))->trigger();
    EXPECT_TRUE(BrowserHelper::sharedInstance().ltfDefaults().boolForKey(str(kUserDefaultsOnlyShowRunningBrowsers)));
    // With the option on, both browser items show disabled again and the option is checked.
    EXPECT_EQ(openMenu(), (QStringList{"Crow [checked] (disabled)", "Fox (disabled)", "-", "Use Running Browsers [checked]", "-",
                                       "Open Lanternfold...", "-", "Quit Lanternfold"}));

    item(str(browser::kOpenLanternfoldTitle))->trigger();
    ASSERT_TRUE(waitForLaunches(QStringLiteral("lanternfold"), 2));
    // Open Lanternfold launches the script with no arguments.
    EXPECT_EQ(launches(QStringLiteral("lanternfold")).last(), QStringList());

    bool terminated = false;
    // Connected before the trigger; the flag is checked right after it, so the signal must be
    // emitted during the trigger.
    QObject::connect(delegate.get(), &browser::AppDelegate::terminateRequested, [&] { terminated = true; });
    item(str(browser::kQuitTitle))->trigger();
    EXPECT_TRUE(terminated);
}

TEST_F(StatusMenuTest, HideAndShowCommandsRemoveAndCreateTheStatusItem)
{
    // After launch finishes there is a status item, and its context menu is the same menu the
    // other test opens.
    delegate->applicationDidFinishLaunching();
    ASSERT_NE(delegate->statusItem(), nullptr);
    EXPECT_EQ(delegate->statusItem()->contextMenu(), delegate->theMenu());
    delegate->handleURLEvent(str(kPickerHideURL));
    EXPECT_EQ(delegate->statusItem(), nullptr);
    // Hiding stores false under the show key in the standard defaults.
    EXPECT_FALSE(browser::AppDelegate::standardDefaults().boolForKey(str(browser::kShowStatusItem)));
    // Commands match exactly: the upper-case spelling is not taken as show and leaves the item
    // removed.
    delegate->handleURLEvent(QStringLiteral("ltfpicker://SHOW"));
    EXPECT_EQ(delegate->statusItem(), nullptr);
    delegate->handleURLEvent(str(kPickerShowURL));
    EXPECT_NE(delegate->statusItem(), nullptr);
    EXPECT_TRUE(browser::AppDelegate::standardDefaults().boolForKey(str(browser::kShowStatusItem)));
}
