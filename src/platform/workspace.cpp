/*
 * Workspace's static calls go to one implementation, which is kept in a mutex-guarded slot. It is
 * whatever setImplementation stored, or a DesktopWorkspace created on first use. openURL first
 * filters through isWebURL, so every implementation sees only absolute http or https addresses
 * that have a host. isWebLinkText and localWebDocumentURL only inspect text and share one UTF-8
 * size limit. DesktopWorkspace acts through QDesktopServices and the FileManager1 D-Bus interface,
 * while RecordingWorkspace appends each request to a list under its own mutex.
 */
#include "platform/workspace.h"

#include "platform/log.h"
#include "platform/percent_decoding.h"
#include "platform/shared_instance.h"
#include "platform/single_instance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QCoreApplication>

#include <algorithm>

namespace ltf {

namespace {

// The replaceable implementation; kept in a single instance so that the
// per-test reset restores the desktop's.
struct WorkspaceSlot {
    // Guards implementation for both writes and reads, because a read may lazily create the
    // default.
    std::mutex mutex;
    std::shared_ptr<Workspace::Implementation> implementation;
};

WorkspaceSlot& slot()
{
    return SharedInstance<WorkspaceSlot>::get();
}

} // namespace

void Workspace::setImplementation(std::shared_ptr<Implementation> implementation)
{
    WorkspaceSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    // An empty pointer is stored as given; the next implementation() call replaces it with a new
    // DesktopWorkspace.
    s.implementation = std::move(implementation);
}

std::shared_ptr<Workspace::Implementation> Workspace::implementation()
{
    WorkspaceSlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Creating it under the lock means two first callers get the same object. The returned
    // shared_ptr keeps this implementation alive for the caller even if setImplementation swaps it
    // meanwhile.
    if (!s.implementation)
        s.implementation = std::make_shared<DesktopWorkspace>();
    return s.implementation;
}

bool Workspace::openFile(const QString& path)
{
    return implementation()->openFile(path);
}

bool Workspace::revealFile(const QString& path)
{
    return implementation()->revealFile(path);
}

bool Workspace::openURL(const QUrl& url)
{
    // A file:, mailto: or relative address stops here and never reaches the implementation.
    if (!isWebURL(url)) {
        Log::write(QStringLiteral("Refusing to open a non-web address: %1").arg(url.toDisplayString()));
        return false;
    }
    return implementation()->openURL(url);
}

bool Workspace::isWebURL(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.isRelative() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

namespace {

// Within the one limit on links, in bytes of UTF-8.
bool fitsLinkLimit(const QString& text)
{
    constexpr auto kLimit = qsizetype(single_instance::kMaxLinkBytes);
    // One UTF-16 unit is at most 3 UTF-8 bytes, so short text passes without encoding. Text with
    // more units than the limit has at least that many bytes, so it fails without encoding. Only
    // text in between is encoded and measured.
    return text.size() * 3 <= kLimit || (text.size() <= kLimit && text.toUtf8().size() <= kLimit);
}

} // namespace

bool Workspace::isWebLinkText(const QString& text)
{
    if (!fitsLinkLimit(text)
        || !(text.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
             || text.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)))
        return false;
    // Tab is the one control character allowed; any other, such as a newline, rejects the text.
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return c.category() == QChar::Other_Control && c != QLatin1Char('\t');
    });
}

QString Workspace::localWebDocumentURL(const QString& text)
{
    // Unlike isWebLinkText, a tab also counts as a control character here and rejects the text.
    if (text.isEmpty() || !fitsLinkLimit(text)
        || std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return {};
    QString path;
    QString queryAndFragment;
    // Text with a leading slash is taken whole as the path, even if it contains '?' or '#'. It
    // gets no query or fragment.
    if (text.startsWith(QLatin1Char('/'))) {
        path = text;
    } else {
        // file:///path and file://localhost/path, with any query and fragment
        // kept byte for byte; the path is percent-decoded, a '%' that starts
        // no escape staying as it is.
        static const QRegularExpression kFileURL(QStringLiteral("^file://([^/?#]*)(/[^?#]*)([?#].*)?$"),
                                                 QRegularExpression::CaseInsensitiveOption
                                                     | QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = kFileURL.match(text);
        if (!match.hasMatch()
            || !(match.captured(1).isEmpty() || match.captured(1).compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0))
            return {};
        const QByteArray decoded = percentDecode(match.captured(2).toUtf8());
        // "%00" would put a NUL byte into the path, which no file name can hold, so such text is
        // refused.
        if (decoded.contains('\0'))
            return {};
        // The decoded bytes become a QString through the local file-name encoding.
        path = QFile::decodeName(decoded);
        queryAndFragment = match.captured(3);
    }
    const QFileInfo info(path);
    // Relative paths are refused rather than resolved against the working directory. isFile rules
    // out folders and missing files.
    if (!info.isAbsolute() || !info.isFile() || !info.isReadable())
        return {};
    static const QStringList kSuffixes{QStringLiteral("html"), QStringLiteral("htm"), QStringLiteral("shtml"),
                                       QStringLiteral("xhtml"), QStringLiteral("xht")};
    if (!kSuffixes.contains(info.suffix(), Qt::CaseInsensitive)) {
        // A file with another suffix, or none, may still pass when the MIME database types it as
        // HTML or XHTML, or as a type inheriting either.
        const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
        if (!type.inherits(QStringLiteral("text/html")) && !type.inherits(QStringLiteral("application/xhtml+xml")))
            return {};
    }
    return QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded) + queryAndFragment;
}

bool DesktopWorkspace::openFile(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    // Answers whatever QDesktopServices reports about starting the default application.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool DesktopWorkspace::revealFile(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    const QFileInfo info(path);
    const QUrl fileUrl = QUrl::fromLocalFile(info.absoluteFilePath());
    const QUrl folderUrl = QUrl::fromLocalFile(info.absolutePath());

    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no session bus, the folder is opened instead and the answer is whether that started.
    if (!bus.isConnected())
        return QDesktopServices::openUrl(folderUrl);

    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id, which is sent empty.
    call << QStringList{fileUrl.toString(QUrl::FullyEncoded)} << QString();
    // Parented to the application object so the watcher outlives this call; the finished handler
    // deletes it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folderUrl](QDBusPendingCallWatcher* w) {
        if (w->isError())
            QDesktopServices::openUrl(folderUrl);
        w->deleteLater();
    });
    // The call is asynchronous, so true only means it was sent. A D-Bus error arrives later and
    // falls back to opening the folder.
    return true;
}

bool DesktopWorkspace::openURL(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

bool RecordingWorkspace::record(const QString& action, const QString& target)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Each recording answers true, so tested callers follow their success paths.
    m_requests.append({action, target});
    return true;
}

bool RecordingWorkspace::openFile(const QString& path)
{
    return record(QStringLiteral("openFile"), path);
}

bool RecordingWorkspace::revealFile(const QString& path)
{
    return record(QStringLiteral("revealFile"), path);
}

bool RecordingWorkspace::openURL(const QUrl& url)
{
    // The address is stored as QUrl::toString gives it, which is the text tests compare against.
    return record(QStringLiteral("openURL"), url.toString());
}

QList<RecordingWorkspace::Request> RecordingWorkspace::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy taken under the lock, so later recordings do not change it.
    return m_requests;
}

} // namespace ltf
