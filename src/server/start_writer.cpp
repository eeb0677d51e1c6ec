/*
 * Builds the start page's config.json from the program's short version string and, when the
 * website store exists, a name and url pair for each valid website in the store's main context.
 * The result is written as compact JSON through writeFileAtomically. Without a store, the websites
 * array stays empty but the file is still written.
 */
#include "server/start_writer.h"

#include "platform/bundle.h"
#include "server/atomic_file.h"
#include "store/application_extras.h"
#include "store/website.h"
#include "store/website_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ltf {

void StartWriter::save()
{
    QJsonArray websites;
    if (RecordStore* store = WebsiteStore::shared()) {
        // The port suffix comes from the port-forwarding unit: read once.
        const QString portSuffix = Website::portSuffix();
        for (const WebsitePtr& website : Website::findAllValid(store->mainContext()))
            websites.append(QJsonObject{{QStringLiteral("name"), website->domainName()},
                                        {QStringLiteral("url"), website->localURLOfValidWebsite(portSuffix)}});
    }
    const QJsonObject config{{QStringLiteral("version"), Bundle::shortVersionString()},
                             {QStringLiteral("websites"), websites}};
    // The file always goes into the start site directory; an existing config.json there is
    // replaced.
    writeFileAtomically(ApplicationExtras::startSiteDirectory() + QStringLiteral("/config.json"),
                        QJsonDocument(config).toJson(QJsonDocument::Compact));
}

} // namespace ltf
