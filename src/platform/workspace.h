#pragma once

#include "platform/desktop_entry.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ltf {

// Opening files and web addresses and showing files in the file manager.
// The calls go to an implementation object: the desktop's by default, a
// recording one in tests (setImplementation), so that tests can see what
// would have been opened without launching anything.  Main thread.
class Workspace {
public:
    class Implementation {
    public:
        virtual ~Implementation() = default;
        virtual bool openFile(const QString& path) = 0;
        virtual bool revealFile(const QString& path) = 0;
        virtual bool openURL(const QUrl& url) = 0;
    };

    // Opens a file with its default application.  Callers decide whether a
    // file may be opened at all: downloaded installers are only revealed.
    static bool openFile(const QString& path);
    // Shows the file selected in the file manager (FileManager1 over D-Bus),
    // or opens its folder when no file manager answers.
    static bool revealFile(const QString& path);
    // Opens an absolute http or https address in the default browser; any
    // other address is refused (answers false).
    static bool openURL(const QUrl& url);

    static bool isWebURL(const QUrl& url);
    // True for the text of a link that may be handed to a browser as one
    // argument: "http://" or "https://" in any letter case, then no control
    // character but tab (browsers drop tabs), at most 64 KiB of UTF-8.
    static bool isWebLinkText(const QString& text);
    // The file URL of a local HTML or XHTML document, for text that is such
    // a URL ("file:///...", "file://localhost/...") or an absolute path: the
    // desktop hands these to the default browser.  A query and a fragment
    // stay byte for byte.  Empty for anything else (other kinds of file, folders, missing
    // files, file URLs naming another host).
    static QString localWebDocumentURL(const QString& text);

    // ---- Applications: the .desktop files of the XDG applications folders
    // ($XDG_DATA_HOME/applications first, then each of $XDG_DATA_DIRS).

    // The applications folders, most important first.
    static QStringList applicationFolders();
    // Every application whose MimeType lists x-scheme-handler/<scheme>, in
    // folder order; an id found in an earlier folder hides later ones.
    // NoDisplay entries count: they are kept out of menus, not out of
    // associations.
    static QList<DesktopEntry> applicationsForScheme(const QString& scheme);
    // The application with this desktop file id ("firefox.desktop").
    static std::optional<DesktopEntry> applicationWithId(const QString& desktopId);
    // True when path is a .desktop file inside one of the applications folders.
    static bool isApplicationFile(const QString& path);

    // The desktop file id of the default handler of a URL scheme, read from
    // the mimeapps.list files by the XDG rules (the user's own first); empty
    // when none names an installed application.
    static QString defaultApplicationForScheme(const QString& scheme);
    // Makes desktopId the default handler of the scheme in the user's
    // $XDG_CONFIG_HOME/mimeapps.list, keeping every other line.
    static bool setDefaultApplicationForScheme(const QString& scheme, const QString& desktopId);
    // The same for MIME types ("text/html", "x-scheme-handler/https"), in
    // one write of each file.
    static bool setDefaultApplication(const QStringList& mimeTypes, const QString& desktopId);

    // Opens links, each given as the text a browser gets, with the
    // application of a .desktop file of an applications folder, expanding its
    // Exec line (no shell).  Text that is no web link (isWebLinkText) is
    // dropped; answers false when a launch could not be started (the log
    // says why).
    static bool openURLsWithApplication(const QStringList& links, const QString& desktopPath);
    // Opens a URL of an application's own scheme ("lanternfold://...") with
    // the scheme's handler, as text (its letter case kept).  Web and file
    // addresses are refused.
    static bool openURLWithHandler(const QString& url);
    // Starts an application, found by desktop file id or else by its Name.
    static bool launchApplication(const QString& desktopIdOrName);
    // True when the application can be started: its Exec line reads, and
    // its program (and TryExec, when given) is an executable file.
    static bool canLaunch(const DesktopEntry& application);
    // True when a process runs the program of the application's Exec line.
    static bool isApplicationRunning(const DesktopEntry& application);
    // The version the package database records for the package that owns the
    // .desktop file, read once per file; empty when unknown.
    static QString applicationVersion(const QString& desktopPath);
    // Tests: answer versions from provider instead (empty: the package database).
    static void setVersionProvider(std::function<QString(const QString& desktopPath)> provider);
    // The application's icon (theme name or file), or a generic one.
    static QIcon applicationIcon(const QString& desktopPath);
    // Hides every window of this program.
    static void hideApplication();

    // A program started from its build folder has no .desktop file installed:
    // writes one for the user from templatePath whose Exec names program
    // (without quotes, so that xdg-utils finds it too), and makes it the
    // handler of its own URL schemes when they have none.  An entry written
    // earlier is rewritten when it names another program or names it in
    // quotes.  Answers whether an entry with that id exists afterwards.
    static bool installDesktopEntry(const QString& desktopId, const QString& templatePath, const QString& program);
    // The same for the running binary.
    static bool installOwnDesktopEntry(const QString& desktopId, const QString& templatePath);

    // Replaces the implementation; an empty pointer restores the desktop's.
    // Single instances are reset between tests, and so is this.
    static void setImplementation(std::shared_ptr<Implementation> implementation);
    static std::shared_ptr<Implementation> implementation();
};

// The desktop implementation (XDG).
class DesktopWorkspace : public Workspace::Implementation {
public:
    bool openFile(const QString& path) override;
    bool revealFile(const QString& path) override;
    bool openURL(const QUrl& url) override;
};

// Records every request and opens nothing.
class RecordingWorkspace : public Workspace::Implementation {
public:
    struct Request {
        QString action; // "openFile", "revealFile" or "openURL"
        QString target; // the path, or the address as text
        bool operator==(const Request&) const = default;
    };

    bool openFile(const QString& path) override;
    bool revealFile(const QString& path) override;
    bool openURL(const QUrl& url) override;

    QList<Request> requests() const;

private:
    bool record(const QString& action, const QString& target);

    mutable std::mutex m_mutex;
    QList<Request> m_requests;
};

} // namespace ltf
