#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>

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
