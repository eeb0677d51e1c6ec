// The XDG side of the workspace: applications from .desktop files, opening
// links with them by their Exec lines, running programs, package versions.
#include "platform/workspace.h"

#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/xdg.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStyle>
#include <QWidget>

#include <map>

#include <cstdio>

#include <unistd.h>

namespace ltf {

namespace {

using namespace xdg;

const QString kSchemeHandlerPrefix = QStringLiteral("x-scheme-handler/");
// Marker line appended to generated entries; installDesktopEntry looks for it to recognise entries
// it may rewrite.
const QString kGeneratedKey = QStringLiteral("X-Lanternfold-Generated");

// Every installed, not hidden application, by desktop file id, in folder
// order: an id seen in an earlier folder hides the later files of that id.
QList<DesktopEntry> allApplications()
{
    QList<DesktopEntry> applications;
    QSet<QString> seen;
    for (const QString& folder : Workspace::applicationFolders()) {
        // Subfolders are searched because a file in one gets an id built from its relative path.
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList files;
        while (it.hasNext())
            files << it.next();
        // Sorting makes the order within a folder stable, whatever order the iterator yields.
        files.sort();
        for (const QString& file : files) {
            // "folder/kde/foo.desktop" gets the id "kde-foo.desktop".
            QString id = QDir(folder).relativeFilePath(file);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            // An id is marked seen before its file is read. So an unreadable, Hidden or
            // non-Application file in an earlier folder still hides later files with that id.
            if (seen.contains(id))
                continue;
            seen.insert(id);
            std::optional<DesktopEntry> entry = DesktopEntry::read(file);
            if (!entry || entry->hidden || entry->type != QLatin1String("Application"))
                continue;
            entry->id = id;
            applications << *entry;
        }
    }
    return applications;
}

// The program an application's Exec line runs, as an absolute canonical path.
QString programOf(const DesktopEntry& application)
{
    const std::optional<QStringList> arguments = application.execArguments();
    if (!arguments || arguments->isEmpty())
        return {};
    QString program = arguments->first();
    // A bare program name is looked up on PATH; a name containing '/' is used as written.
    if (!program.contains(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program);
    // The canonical path resolves links and is empty for a missing file, so the result compares
    // directly with /proc exe links.
    return program.isEmpty() ? QString() : QFileInfo(program).canonicalFilePath();
}

// A process's arguments from /proc/<pid>/cmdline.
QList<QByteArray> readCmdline(const QString& processFolder)
{
    QFile file(processFolder + QStringLiteral("/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // cmdline separates arguments with NUL and ends with one, so the trailing empty piece is
    // dropped.
    QList<QByteArray> arguments = file.readAll().split('\0');
    if (!arguments.isEmpty() && arguments.last().isEmpty())
        arguments.removeLast();
    return arguments;
}

bool startCommands(const QList<QStringList>& commands, const DesktopEntry& application)
{
    // An empty command list answers false. A failed start also makes the answer false, but later
    // commands are still started.
    bool started = !commands.isEmpty();
    for (QStringList command : commands) {
        // Each command's first word is the program; the rest are its arguments.
        const QString program = command.takeFirst();
        if (!QProcess::startDetached(program, command, application.workingDirectory)) {
            Log::write(QStringLiteral("Could not start %1 (%2)").arg(program, application.id));
            started = false;
        }
    }
    return started;
}

// Quotes one argument for an Exec line (the result is already a valid
// string value: backslashes doubled).
QString quoteExecArgument(const QString& argument)
{
    // Each character is escaped for the Exec format, then backslashes are doubled for the string
    // level. A backslash becomes four backslashes and '"' becomes two backslashes plus the quote.
    // '%' is doubled so it is not read as a field code: 50% becomes "50%%" in quotes.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        // The quoting backslash is itself escaped at the string level.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\\'))
            quoted += QStringLiteral("\\\\\\");
        else if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// True when a path can stand in an Exec line as it is: no character that
// the format reserves, no percent sign, nothing but printable text.
bool needsNoQuoting(const QString& path)
{
    for (const QChar c : path)
        if (!c.isPrint() || c.isSpace() || QStringLiteral("\"'\\<>~|&;$*?#()`%").contains(c))
            return false;
    // An empty path counts as needing quoting.
    return !path.isEmpty();
}

// The first word of an Exec line that runs binary.  xdg-utils takes that
// word without undoing quotes and looks it up with `which`, so it must need
// no quoting: the path itself when it can stand as it is, else the bare
// name when PATH finds the same program, else a link to it in the support
// folder.  Only when none of these will do is the path quoted (GIO still
// runs it).
QString execProgramFor(const QString& binary)
{
    // "/usr/bin/foo" is returned unchanged. A path with a space, such as "/home/u/My App/foo",
    // goes on to the next steps.
    if (needsNoQuoting(binary))
        return binary;
    const QString name = QFileInfo(binary).fileName();
    const QString onPath = QStandardPaths::findExecutable(name);
    // The bare name is used only when PATH resolves it to the same file after both paths are
    // canonicalised.
    if (needsNoQuoting(name) && !onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == QFileInfo(binary).canonicalFilePath())
        return name;
    const QString folder = dataHome() + QLatin1Char('/') + Bundle::identifier() + QStringLiteral("/bin");
    const QString link = folder + QLatin1Char('/') + name;
    // The link path itself can need quoting, for example when the data home contains a space; then
    // it goes straight to quoting.
    if (needsNoQuoting(link)) {
        // Replaced through a new link renamed over the old one.
        const QString fresh = link + QStringLiteral(".new");
        QDir().mkpath(folder);
        // A leftover ".new" from an earlier attempt is removed first, since QFile::link does not
        // replace an existing file.
        QFile::remove(fresh);
        // rename replaces any old link in one step, so the link name never goes missing in
        // between.
        if (QFile::link(binary, fresh)
            && ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) == 0)
            return link;
        // After a failed link or rename, the temporary link is removed and the path is quoted.
        QFile::remove(fresh);
    }
    Log::write(QStringLiteral("%1 can only be named in quotes: some desktop tools will not find it").arg(binary));
    return quoteExecArgument(binary);
}

// True when the entry's Exec line starts program, named without quotes.
bool runsAsWritten(const DesktopEntry& entry, const QString& program)
{
    const std::optional<QStringList> arguments = entry.execArguments();
    const QString runs = programOf(entry);
    // The raw first word must equal the parsed program. So Exec="/opt/x" %u fails, because its
    // first word still carries the quotes.
    return arguments && !arguments->isEmpty() && needsNoQuoting(arguments->first())
        && entry.exec.section(QLatin1Char(' '), 0, 0) == arguments->first() && !runs.isEmpty()
        && runs == QFileInfo(program).canonicalFilePath();
}

// Package versions per desktop path, plus an optional provider that takes their place in tests;
// the mutex guards all three.
struct VersionCache {
    std::mutex mutex;
    std::map<QString, QString> versions;
    std::function<QString(const QString&)> provider;
};

VersionCache& versionCache()
{
    // A function-local static, built once on first use.
    static VersionCache cache;
    return cache;
}

// dpkg-query: the package owning path, then its version.
QString packageVersionOf(const QString& path)
{
    // Packages never install into the user's home.
    if (path.startsWith(QDir::homePath() + QLatin1Char('/')) || path.startsWith(dataHome() + QLatin1Char('/')))
        return {};
    const QString dpkgQuery = QStandardPaths::findExecutable(QStringLiteral("dpkg-query"));
    if (dpkgQuery.isEmpty())
        return {};
    QProcess owner;
    owner.start(dpkgQuery, {QStringLiteral("-S"), QFileInfo(path).canonicalFilePath()});
    // Each dpkg-query step gets at most 5000 ms; a timeout or nonzero exit gives an empty version.
    if (!owner.waitForFinished(5000) || owner.exitCode() != 0)
        return {};
    // "firefox-esr: /usr/share/applications/firefox-esr.desktop"
    const QString line = QString::fromUtf8(owner.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
    const qsizetype separator = line.indexOf(QStringLiteral(": "));
    if (separator <= 0)
        return {};
    // A file owned by several packages is listed as "a, b: /path"; the first package, "a", is
    // used.
    const QString package = line.left(separator).section(QLatin1Char(','), 0, 0).trimmed();
    QProcess query;
    // The format option makes dpkg-query print only the version.
    query.start(dpkgQuery, {QStringLiteral("-W"), QStringLiteral("-f=${Version}"), package});
    if (!query.waitForFinished(5000) || query.exitCode() != 0)
        return {};
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
}

} // namespace

QStringList Workspace::applicationFolders()
{
    // The user's folder comes first, so its ids hide the system ones in allApplications.
    QStringList folders{dataHome() + QStringLiteral("/applications")};
    for (const QString& dir : dataDirs())
        folders << dir + QStringLiteral("/applications");
    // A folder listed twice keeps only its first place.
    folders.removeDuplicates();
    return folders;
}

QList<DesktopEntry> Workspace::applicationsForScheme(const QString& scheme)
{
    // "HTTPS" becomes "x-scheme-handler/https".
    const QString mimeType = kSchemeHandlerPrefix + scheme.toLower();
    QList<DesktopEntry> handlers;
    for (const DesktopEntry& application : allApplications())
        if (application.handles(mimeType))
            handlers << application;
    return handlers;
}

std::optional<DesktopEntry> Workspace::applicationWithId(const QString& desktopId)
{
    // Each call rescans every applications folder.
    for (const DesktopEntry& application : allApplications())
        if (application.id == desktopId)
            return application;
    return std::nullopt;
}

bool Workspace::isApplicationFile(const QString& path)
{
    // The path as written (links kept: Flatpak exports are links), without
    // any ".." left after cleaning.
    const QFileInfo info(path);
    if (!info.isAbsolute() || !path.endsWith(QLatin1String(".desktop")) || !info.isFile())
        return false;
    // cleanPath resolves "..": "/usr/share/applications/../x.desktop" becomes
    // "/usr/share/x.desktop" and fails the folder test.
    const QString file = QDir::cleanPath(path);
    for (const QString& folder : applicationFolders())
        if (file.startsWith(QDir::cleanPath(folder) + QLatin1Char('/')))
            return true;
    return false;
}

bool Workspace::openURLsWithApplication(const QStringList& links, const QString& desktopPath)
{
    QStringList addresses;
    for (const QString& link : links) {
        if (isWebLinkText(link) || localWebDocumentURL(link) == link)
            addresses << link;
        else
            Log::write(QStringLiteral("Refusing to open a non-web address: %1").arg(link.left(200)));
    }
    if (addresses.isEmpty())
        return false;
    if (!isApplicationFile(desktopPath)) {
        Log::write(QStringLiteral("Not an installed application: %1").arg(desktopPath));
        return false;
    }
    const std::optional<DesktopEntry> application = DesktopEntry::read(desktopPath);
    if (!application) {
        Log::write(QStringLiteral("Cannot read %1").arg(desktopPath));
        return false;
    }
    const QList<QStringList> commands = application->commandsForURLs(addresses);
    if (commands.isEmpty())
        Log::write(QStringLiteral("%1 has no Exec line that can run").arg(desktopPath));
    return startCommands(commands, *application);
}

bool Workspace::openURLWithHandler(const QString& url)
{
    const QString scheme = QUrl(url).scheme().toLower();
    // The web and file schemes are refused here; other code is meant to open them.
    if (!QUrl(url).isValid() || scheme.isEmpty() || scheme == QLatin1String("file") || scheme == QLatin1String("http")
        || scheme == QLatin1String("https")) {
        Log::write(QStringLiteral("Refusing to hand %1 to a scheme handler").arg(url));
        return false;
    }
    QString id = defaultApplicationForScheme(scheme);
    // When the configured default is missing or uninstalled, the first handler in folder order is
    // used.
    std::optional<DesktopEntry> handler = id.isEmpty() ? std::nullopt : applicationWithId(id);
    if (!handler) {
        const QList<DesktopEntry> handlers = applicationsForScheme(scheme);
        if (handlers.isEmpty()) {
            Log::write(QStringLiteral("No application handles %1").arg(url));
            return false;
        }
        handler = handlers.first();
    }
    return startCommands(handler->commandsForURLs({url}), *handler);
}

bool Workspace::launchApplication(const QString& desktopIdOrName)
{
    // An exact desktop id match wins; otherwise the first application whose Name equals the text.
    std::optional<DesktopEntry> application = applicationWithId(desktopIdOrName);
    if (!application) {
        for (const DesktopEntry& candidate : allApplications()) {
            if (candidate.name == desktopIdOrName) {
                application = candidate;
                break;
            }
        }
    }
    if (!application) {
        Log::write(QStringLiteral("No application %1 to launch").arg(desktopIdOrName));
        return false;
    }
    // An empty URL list starts the application without arguments.
    return startCommands(application->commandsForURLs({}), *application);
}

bool Workspace::canLaunch(const DesktopEntry& application)
{
    const auto executable = [](const QString& program) {
        const QFileInfo info(program);
        return !program.isEmpty() && info.isFile() && info.isExecutable();
    };
    if (!application.tryExec.isEmpty()) {
        const QString tryExec = application.tryExec.contains(QLatin1Char('/'))
            ? application.tryExec : QStandardPaths::findExecutable(application.tryExec);
        if (!executable(tryExec))
            return false;
    }
    return executable(programOf(application));
}

bool Workspace::isApplicationRunning(const DesktopEntry& application)
{
    const QString program = programOf(application);
    if (program.isEmpty())
        return false;
    // This program's own process is skipped, so it never counts as running the application.
    const QString self = QString::number(::getpid());
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Only numeric /proc entries are processes.
        if (pid.isEmpty() || !pid.at(0).isDigit() || pid == self)
            continue;
        const QString folder = QStringLiteral("/proc/") + pid;
        // The exe link of another user's process cannot be read; it gives an empty path, which
        // never matches.
        if (QFileInfo(folder + QStringLiteral("/exe")).canonicalFilePath() == program)
            return true;
        // A script runs under its interpreter: the script is one of the first
        // two arguments.
        const QList<QByteArray> arguments = readCmdline(folder);
        // For "/usr/bin/python3 /opt/app/run.py", run.py is argument 1 and matches an Exec program
        // /opt/app/run.py.
        for (qsizetype i = 0; i < arguments.size() && i < 2; ++i) {
            const QString argument = QString::fromLocal8Bit(arguments.at(i));
            if (argument.startsWith(QLatin1Char('/')) && QFileInfo(argument).canonicalFilePath() == program)
                return true;
        }
    }
    return false;
}

QString Workspace::applicationVersion(const QString& desktopPath)
{
    VersionCache& cache = versionCache();
    std::function<QString(const QString&)> provider;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        // The provider is copied out so that it runs without the lock held.
        provider = cache.provider;
        // The cache is used only without a provider, and provider answers are never stored.
        if (!provider) {
            auto it = cache.versions.find(desktopPath);
            if (it != cache.versions.end())
                return it->second;
        }
    }
    if (provider)
        return provider(desktopPath);
    // dpkg-query runs outside the lock, so two callers may both query one path; both store the
    // same answer.
    const QString version = packageVersionOf(desktopPath);
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Empty answers are cached too, so a path with no known package is looked up once.
    cache.versions[desktopPath] = version;
    return version;
}

void Workspace::setVersionProvider(std::function<QString(const QString& desktopPath)> provider)
{
    VersionCache& cache = versionCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.provider = std::move(provider);
}

QIcon Workspace::applicationIcon(const QString& desktopPath)
{
    const std::optional<DesktopEntry> application = DesktopEntry::read(desktopPath);
    QIcon icon;
    if (application && !application->icon.isEmpty()) {
        // An absolute icon value is loaded as a file; any other value is a theme name.
        if (QFileInfo(application->icon).isAbsolute())
            icon = QIcon(application->icon);
        else
            icon = QIcon::fromTheme(application->icon);
    }
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("web-browser"));
    // The style icon needs a QApplication. Under a plain QCoreApplication the icon may stay null.
    if (icon.isNull() && qobject_cast<QApplication*>(QCoreApplication::instance()))
        icon = QApplication::style()->standardIcon(QStyle::SP_DesktopIcon);
    return icon;
}

void Workspace::hideApplication()
{
    // Only visible windows are hidden; hidden ones are left alone.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible())
            window->hide();
}

bool Workspace::installOwnDesktopEntry(const QString& desktopId, const QString& templatePath)
{
    // Uses the path of the running binary.
    return installDesktopEntry(desktopId, templatePath, QCoreApplication::applicationFilePath());
}

bool Workspace::installDesktopEntry(const QString& desktopId, const QString& templatePath, const QString& program)
{
    const std::optional<DesktopEntry> existing = applicationWithId(desktopId);
    const QString userFile = dataHome() + QStringLiteral("/applications/") + desktopId;
    // An entry counts as ours only when the id resolves to the user's file and that file has the
    // marker line.
    const bool ours = existing && existing->path == userFile && readLines(userFile).contains(kGeneratedKey + QStringLiteral("=true"));
    // Keep an installed entry, and one we wrote that runs this program in a
    // way every desktop tool understands.
    if (existing && (!ours || runsAsWritten(*existing, program)))
        return true;
    QStringList lines = readLines(templatePath);
    // Without a usable template or executable program, the answer is whether some entry already
    // exists.
    if (lines.isEmpty() || program.isEmpty() || !QFileInfo(program).isExecutable())
        return existing.has_value();
    for (QString& line : lines) {
        if (line.startsWith(QLatin1String("Exec=")))
            line = QStringLiteral("Exec=") + execProgramFor(program) + QStringLiteral(" %u");
        else if (line.startsWith(QLatin1String("TryExec=")))
            line.clear();
    }
    // Trailing blank lines are dropped so the marker becomes the last line.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    lines << kGeneratedKey + QStringLiteral("=true");
    QDir().mkpath(QFileInfo(userFile).absolutePath());
    // QSaveFile writes aside and replaces the file only on commit, so a failure leaves the old
    // file as it was.
    QSaveFile file(userFile);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    if (!file.commit())
        return false;
    Log::write(QStringLiteral("Wrote %1 for %2").arg(userFile, program));

    // Its own schemes (not the web ones) need a handler for links to work.
    const std::optional<DesktopEntry> written = DesktopEntry::read(userFile);
    for (const QString& mimeType : written ? written->mimeTypes : QStringList()) {
        if (!mimeType.startsWith(kSchemeHandlerPrefix))
            continue;
        const QString scheme = mimeType.mid(kSchemeHandlerPrefix.size());
        // A scheme is claimed only when it has no installed default, and http and https are never
        // claimed.
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && defaultApplicationForScheme(scheme).isEmpty())
            setDefaultApplicationForScheme(scheme, desktopId);
    }
    return true;
}

} // namespace ltf
