/*
 * Checks a JSON update feed for a newer version and tells the user what it found. Both public
 * checks go through check, which sends one HTTP GET to the feed URL from the environment and
 * decides everything in the reply callback. The only difference between them is userInitiated: it
 * decides whether a failure or an "up to date" result raises an alert. A newer version always
 * raises an alert offering Download or Later.
 */
#include "platform/updater.h"

#include "platform/alerts.h"
#include "platform/bundle.h"
#include "platform/environment.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/shared_instance.h"
#include "platform/workspace.h"

#include <QJsonObject>
#include <QUrl>
#include <QVersionNumber>

namespace ltf {

Updater& Updater::sharedInstance()
{
    return SharedInstance<Updater>::get();
}

Updater::Updater()
    : m_client(std::make_unique<HttpClient>())
{
}

Updater::~Updater() = default;

bool Updater::isNewer(const QString& a, const QString& b)
{
    // Versions are compared number by number, not as text, so "7.10" counts as newer than "7.9".
    return QVersionNumber::compare(QVersionNumber::fromString(a), QVersionNumber::fromString(b)) > 0;
}

void Updater::checkForUpdatesInBackground()
{
    check(false);
}

void Updater::checkForUpdates()
{
    check(true);
}

void Updater::check(bool userInitiated)
{
    const QUrl feed(Environment::shared().updateFeedURL);
    // An empty or malformed feed URL turns checking off: nothing is requested, and even a check
    // the user asked for gets no alert.
    if (!feed.isValid() || feed.isEmpty())
        return;
    // The callback runs later, when the reply arrives, so it captures only the flag, by value.
    m_client->get(feed, [userInitiated](const HttpResponse& response, const std::optional<HttpError>& error) {
        const QJsonObject entry = response.json().object();
        const QString version = entry.value(QStringLiteral("version")).toString();
        const QUrl page(entry.value(QStringLiteral("url")).toString());
        // A feed with no "version" string yields an empty version and is reported just like an
        // unreachable server.
        if (error || version.isEmpty()) {
            Log::write(QStringLiteral("Update check failed: %1").arg(error ? error->message : QStringLiteral("no version in the feed")));
            if (userInitiated) {
                Alert alert;
                alert.messageText = QStringLiteral("Unable to Check for Updates");
                alert.informativeText = QStringLiteral("The update server could not be reached. Please try again later.");
                Alerts::runModal(alert);
            }
            return;
        }
        // An equal or older feed version lands here, so the user is never offered a downgrade.
        if (!isNewer(version, Bundle::shortVersionString())) {
            if (userInitiated) {
                Alert alert;
                alert.style = Alert::Style::Informational;
                alert.messageText = QStringLiteral("You're up to date!");
                alert.informativeText = QStringLiteral("Lanternfold %1 is the newest version available.").arg(Bundle::shortVersionString());
                Alerts::runModal(alert);
            }
            return;
        }
        Alert alert;
        alert.style = Alert::Style::Informational;
        alert.messageText = QStringLiteral("A new version of Lanternfold is available!");
        alert.informativeText = QStringLiteral("Lanternfold %1 is now available; you have %2. Would you like to download it now?")
                                    .arg(version, Bundle::shortVersionString());
        alert.buttons = {QStringLiteral("Download"), QStringLiteral("Later")};
        // Index 0 is "Download"; a page that is not a web URL is not opened.
        if (Alerts::runModal(alert).buttonIndex == 0 && Workspace::isWebURL(page))
            Workspace::openURL(page);
    });
}

} // namespace ltf
