#include "store/website_store.h"

#include "platform/shared_instance.h"
#include "store/application_extras.h"
#include "store/website.h"

#include <memory>

namespace ltf {

namespace {
struct StoreHolder {
    std::unique_ptr<RecordStore> store;
    ~StoreHolder()
    {
        if (store) {
            store->flush();
            store->saveMainContext();
        }
    }
};
} // namespace

QString WebsiteStore::defaultPath()
{
    return ApplicationExtras::storeDirectory() + QStringLiteral("/Lanternfold7Data");
}

RecordStore* WebsiteStore::open(const QString& path)
{
    auto& holder = SharedInstance<StoreHolder>::get();
    if (holder.store)
        return holder.store.get();
    auto store = std::make_unique<RecordStore>(path.isEmpty() ? defaultPath() : path,
                                               std::vector<EntityDescription>{Website::entityDescription()});
    if (!store->isOpen())
        return nullptr;
    holder.store = std::move(store);
    return holder.store.get();
}

RecordStore* WebsiteStore::shared()
{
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
    holder.store->flush();
    holder.store->saveMainContext();
    holder.store.reset();
}

RecordContext& WebsiteStore::mainContext()
{
    return shared()->mainContext();
}

} // namespace ltf
