#include "platform/file_problems.h"
#include "store/website.h"
#include "store/website_store.h"
#include "support/temp_home.h"

#include <QFile>

using namespace ltf;

class WebsiteStoreTest : public ltf::test::TempHomeTest {
protected:
    // A store holding many websites, closed (and so checkpointed into one file).
    QString storeWithWebsites(int count)
    {
        RecordStore* store = WebsiteStore::open();
        EXPECT_NE(store, nullptr);
        store->saveWithBlockAndWait([count](RecordContext& context) {
            for (int i = 0; i < count; ++i)
                Website::create(context)->setLocalPath(QStringLiteral("/srv/sites/%1/").arg(i) + QString(300, QLatin1Char('p')));
        });
        WebsiteStore::close();
        return WebsiteStore::defaultPath();
    }
};

// A store that fails its check or is not a store at all is left byte for
// byte as it was, and the user hears which file and what to do; the same
// when the check ran ahead on its own thread, as at start-up.
TEST_F(WebsiteStoreTest, ADamagedStoreIsLeftUntouchedAndReported)
{
    const struct {
        const char* name;
        std::function<void(QByteArray&)> damage;
        const char* message;
    } cases[] = {
        {"damaged in the middle",
         [](QByteArray& bytes) {
             const qsizetype page = 4096, middle = (bytes.size() / page / 2) * page;
             bytes.replace(middle, page, QByteArray(page, '\x5a'));
         },
         "The website store is damaged"},
        {"not a store", [](QByteArray& bytes) { bytes = QByteArray(8192, 'x'); }, "The website store is damaged"},
    };
    for (const bool ahead : {false, true})
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        SCOPED_TRACE(ahead ? "checked ahead" : "checked on opening");
        ltf::test::resetProcessState();
        QFile::remove(WebsiteStore::defaultPath());
        const QString path = storeWithWebsites(60);
        QByteArray bytes = ltf::test::readFile(path);
        ASSERT_GT(bytes.size(), 3 * 4096);
        each.damage(bytes);
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        QList<FileProblems::Problem> problems;
        FileProblems::setHandler([&problems](const FileProblems::Problem& problem) { problems << problem; });

        if (ahead)
            WebsiteStore::checkAhead();
        EXPECT_EQ(WebsiteStore::open(), nullptr);
        EXPECT_EQ(WebsiteStore::shared(), nullptr);
        EXPECT_EQ(ltf::test::readFile(path), bytes);
        ASSERT_EQ(problems.size(), 1);
        EXPECT_EQ(problems.first().messageText, QString::fromLatin1(each.message));
        EXPECT_TRUE(problems.first().informativeText.contains(path)) << problems.first().informativeText.toStdString();
    }
}

// A sound store checked ahead opens with every website, and can be written.
TEST_F(WebsiteStoreTest, AStoreCheckedAheadOpens)
{
    storeWithWebsites(60);
    ltf::test::resetProcessState();
    WebsiteStore::checkAhead();
    RecordStore* store = WebsiteStore::open();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(Website::findAll(store->mainContext()).size(), 60u);
    EXPECT_TRUE(store->saveWithBlockAndWait([](RecordContext& context) { Website::create(context); }));
    WebsiteStore::close();
}
