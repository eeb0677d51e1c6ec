/*
 * Keeps the picker panel's pending links as a compact JSON array of strings in one file at m_path,
 * so that the next LTFPicker can route them again. leftOver() reads the file at start, follow()
 * then overwrites it at once and again on each pendingURLsChanged, and keepForNextStart() stops
 * that following before writing a last time. leftOver() must run before follow(), which replaces
 * the file with what waits now.
 */
#include "waiting_links.h"

#include "picker/browser_helper.h"
#include "picker/browser_picker_window_controller.h"
#include "platform/log.h"
#include "platform/single_instance.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace ltf::browser {

namespace {

// More than any panel holds: the file is refused beyond it.
constexpr qint64 kMaxFileBytes = 1024 * qint64(single_instance::kMaxLinkBytes);

// The text of each pending link in the panel, or none when no panel controller exists yet.
QStringList pendingNow()
{
    QStringList links;
    if (const BrowserPickerWindowController* panel = BrowserHelper::sharedInstance().pickerWindowController())
        for (const WebLink& link : panel->pendingURLs())
            links << link.text();
    return links;
}

} // namespace

WaitingLinks::WaitingLinks(const QString& path)
    : m_path(path)
{
}

WaitingLinks::~WaitingLinks() = default;

QStringList WaitingLinks::leftOver() const
{
    QFile file(m_path);
    if (m_path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    // kMaxFileBytes is 1024 links at the largest allowed size, so a larger file is dropped unread.
    if (file.size() > kMaxFileBytes) {
        Log::write(QStringLiteral("Dropped %1: at %2 bytes it cannot hold waiting links").arg(m_path).arg(file.size()));
        return {};
    }
    QStringList links;
    // A file that is not a JSON array yields an empty array, and entries that are not strings are
    // skipped.
    for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array())
        if (value.isString())
            links << value.toString();
    return links;
}

void WaitingLinks::follow()
{
    save();
    m_following = connect(&BrowserHelper::sharedInstance(), &BrowserHelper::pendingURLsChanged, this, [this] { save(); });
}

void WaitingLinks::keepForNextStart()
{
    // Closing the panel on the way out must not empty the file.
    disconnect(m_following);
    // Read before saving, so that the log names the same links that save() writes.
    const QStringList links = pendingNow();
    const bool kept = save();
    for (const QString& link : links)
        Log::write((kept ? QStringLiteral("Kept for the next start, as the program is going away: %1")
                         : QStringLiteral("Not opened, as the program is going away: %1"))
                       .arg(link.left(200)));
}

bool WaitingLinks::save() const
{
    if (m_path.isEmpty())
        return false;
    const QStringList links = pendingNow();
    // With nothing waiting the file goes; this counts as success when it is already absent or its
    // removal works.
    if (links.isEmpty())
        return !QFile::exists(m_path) || QFile::remove(m_path);
    // QSaveFile writes to a temporary file that commit() puts in place, so a failed write leaves
    // the previous list intact.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        Log::write(QStringLiteral("Cannot keep the waiting links in %1: %2").arg(m_path, file.errorString()));
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(QJsonArray::fromStringList(links)).toJson(QJsonDocument::Compact));
    if (!file.commit()) {
        Log::write(QStringLiteral("Cannot keep the waiting links in %1: %2").arg(m_path, file.errorString()));
        return false;
    }
    return true;
}

} // namespace ltf::browser
