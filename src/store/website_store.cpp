/*
 * Keeps one website record store for the whole process inside a shared holder and hands out the
 * same pointer once it has opened. open builds the store at the given path or the default one,
 * with the website as its only entity, and reports a failed open to the user. After a failure it
 * keeps nothing, so a later call tries again. shared and mainContext read the held store. close
 * and the holder's destructor both flush pending saves and then save the main context before the
 * store goes. checkAhead starts the store's own check only when the file already exists.
 */
#include "store/website_store.h"

#include "platform/file_problems.h"
#include "platform/shared_instance.h"
#include "store/application_extras.h"
#include "store/change_tracker.h"
#include "store/website.h"

#include <QFileInfo>

#include <memory>

namespace ltf {

namespace {

// Tells the user why the websites are not there; the store stays as it was.
void reportFailure(const RecordStore& store)
{
    // Filled in as the last placeholder of every message below.
    const QString again = QStringLiteral("Then quit Lanternfold and open it again.");
    switch (store.failure()) {
    case RecordStore::Failure::ReadOnly:
        FileProblems::report(QStringLiteral("Your websites could not be opened"),
                             QStringLiteral("The website store %1 is read-only, so no change could be saved. It was left "
                                            "untouched. Make the file and its folder writable for your user. %2")
                                 .arg(store.path(), again));
        return;
    case RecordStore::Failure::Damaged:
        FileProblems::report(QStringLiteral("The website store is damaged"),
                             QStringLiteral("The website store %1 failed its check (%2). It was left untouched and "
                                            "Lanternfold runs without your websites. Put back a copy from a backup, or "
                                            "move the file away to start with an empty list. %3")
                                 .arg(store.path(), store.lastError(), again));
        return;
    case RecordStore::Failure::CannotOpen:
    // A store that is not open but records no failure also gets the generic message.
    case RecordStore::Failure::None:
        FileProblems::report(QStringLiteral("Your websites could not be opened"),
                             QStringLiteral("The website store %1 could not be opened (%2). It was left untouched and "
                                            "Lanternfold runs without your websites. Check that the folder %3 exists and "
                                            "that you can write to it. %4")
                                 .arg(store.path(), store.lastError(), QFileInfo(store.path()).absolutePath(), again));
        return;
    }
}

// The store's file in its folder.
QString storeFile(const QString& folder)
{
    // No separator is checked: folder "/data" gives "/data/Lanternfold7Data".
    return folder + QStringLiteral("/Lanternfold7Data");
}

// Owns the single store; if the shared instance is torn down while a store is still held, the
// destructor saves it in the same order as close.
struct StoreHolder {
    std::unique_ptr<RecordStore> store;
    ~StoreHolder()
    {
        // Empty after close or after a failed open, so there is nothing to save.
        if (store) {
            store->flush();
            store->saveMainContext();
        }
    }
};
} // namespace

QString WebsiteStore::defaultPath()
{
    return storeFile(ApplicationExtras::storeDirectory());
}

void WebsiteStore::checkAhead()
{
    // Built from storeDirectoryPath, not storeDirectory as in defaultPath, and checked only when a
    // regular file is already there.
    const QString path = storeFile(ApplicationExtras::storeDirectoryPath());
    if (QFileInfo(path).isFile())
        RecordStore::checkAhead(path);
}

RecordStore* WebsiteStore::open(const QString& path)
{
    auto& holder = SharedInstance<StoreHolder>::get();
    // Once a store is held, later calls return it and ignore the path they pass.
    if (holder.store)
        return holder.store.get();
    const QString file = path.isEmpty() ? defaultPath() : path;
    // The store is described by exactly one entity, the website.
    auto store = std::make_unique<RecordStore>(file, std::vector<EntityDescription>{Website::entityDescription()});
    if (!store->isOpen()) {
        reportFailure(*store);
        // The local unique_ptr destroys the failed store here; the holder stays empty.
        return nullptr;
    }
    // Stored only after a successful open, so shared never sees a store that failed.
    holder.store = std::move(store);
    // A tracker made before the store knew nothing of deleted websites.
    if (SharedInstance<ChangeTracker>::exists())
        ChangeTracker::sharedInstance().prune();
    return holder.store.get();
}

RecordStore* WebsiteStore::shared()
{
    // Null both when no holder exists and when the holder is empty.
    if (!SharedInstance<StoreHolder>::exists())
        return nullptr;
    return SharedInstance<StoreHolder>::get().store.get();
}

void WebsiteStore::close()
{
    if (!SharedInstance<StoreHolder>::exists())
        return;
    auto& holder = SharedInstance<StoreHolder>::get();
    if (!holder.store)
        return;
    // Flush before saving the main context, the same order the holder's destructor uses.
    holder.store->flush();
    holder.store->saveMainContext();
    // Leaves the holder empty: shared then answers null, the destructor has nothing to save, and a
    // later open builds a fresh store.
    holder.store.reset();
}

RecordContext& WebsiteStore::mainContext()
{
    // Precondition: the store is open; shared() answers null otherwise and this dereferences it.
    return shared()->mainContext();
}

} // namespace ltf
