#pragma once

#include "store/website.h"
#include "store/website_store.h"
#include "support/temp_home.h"

#include <QStringList>

namespace ltf::test {

// A temporary home with the website store open in it.
class StoreTest : public TempHomeTest {
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        qputenv("LANG", "en_US.UTF-8");
        store = WebsiteStore::open();
        ASSERT_NE(store, nullptr);
    }
    void TearDown() override
    {
        WebsiteStore::close();
        TempHomeTest::TearDown();
    }

    RecordContext& main() { return store->mainContext(); }

    // Creates a website (or group) in a background save and answers it as
    // the main context holds it.
    WebsitePtr createWebsite(const std::function<void(Website&)>& setup = {}, bool group = false)
    {
        qint64 id = 0;
        store->saveWithBlockAndWait([&](RecordContext& context) {
            auto website = Website::create(context);
            website->setIsGroupValue(group);
            if (setup)
                setup(*website);
            id = website->objectID();
        });
        return Website::fromRecord(main().objectWithID(Website::entityName(), id));
    }

    // Edits a stored website in a background save.
    void edit(const WebsitePtr& website, const std::function<void(Website&)>& change)
    {
        const qint64 id = website->objectID();
        store->saveWithBlockAndWait([&](RecordContext& context) {
            change(*Website::fromRecord(context.objectWithID(Website::entityName(), id)));
        });
    }

    RecordStore* store = nullptr;
};

} // namespace ltf::test
