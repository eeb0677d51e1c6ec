#include "server/wendle_compiler.h"

#include "platform/log.h"
#include "server/keys.h"
#include "server/vm_environment.h"
#include "server/wendle_document.h"
#include "store/application_extras.h"
#include "store/website.h"
#include "store/website_store.h"

namespace ltf {

WendleCompiler::WendleCompiler(const QString& filePath)
    : m_filePath(filePath)
{
}

void WendleCompiler::compile(const QString& folder)
{
    QString error;
    const auto document =
        WendleDocument::initWithContentsOfURL(m_filePath, QLatin1String(kWendleDocumentType), &error);
    if (!document) {
        Log::write(QString::fromLatin1(kWendleRefusedFormat).arg(m_filePath, error));
        return;
    }
    // Without the store every website folder would vanish from the machine.
    RecordStore* store = WebsiteStore::shared();
    if (!store)
        return;

    DataModel& model = document->dataModel();
    // A valid website's name is a host name of its own: it stays in its
    // slot of the machine's folders.
    for (const WebsitePtr& website : Website::findAllValid(store->mainContext()))
        model.addSyncedDirectoryWithLocalPath(website->localPath(), vm::websiteFolder(website->domainName()));
    model.addSyncedDirectoryWithLocalPath(ApplicationExtras::localSitesAvailableDirectory(),
                                          QLatin1String(vm::kSitesAvailableDirectory));
    model.addSyncedDirectoryWithLocalPath(ApplicationExtras::apacheLogsDirectory(),
                                          QLatin1String(vm::kApacheLogDirectory));
    model.addSyncedDirectoryWithLocalPath(ApplicationExtras::startSiteDirectory(),
                                          vm::websiteFolder(QStringLiteral("start")));
    document->exportVagrantfile(folder);
}

} // namespace ltf
