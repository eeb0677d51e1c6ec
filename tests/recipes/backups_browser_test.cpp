/*
 * Builds backup folders and empty bundle files named by epoch seconds under the backups directory,
 * then reads them back through BackupsBrowserDelegate or BackupsBrowserModel and checks what each
 * reports. The scan test covers which folders become sets matched to a single website, which go
 * under the unknown node, the order of sets and items, which file names are left out, and the
 * delegate's child counts, leaf flags and display values. Further tests cover parsing a fractional
 * name under a locale with a decimal comma, a missing backups folder, and a QColumnView over the
 * model.
 */
#include "recipes/backups_browser.h"

#include "platform/defaults.h"
#include "store/application_extras.h"
#include "support/spin.h"
#include "support/store_fixture.h"

#include <QColumnView>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>

#include <clocale>
#include <cstdlib>

using namespace ltf;

namespace {

class BackupsBrowserTest : public ltf::test::StoreTest {
protected:
    QString backups() const { return ApplicationExtras::backupsDirectory(); }
    // Makes the set folder if needed and an empty file in it, so every date the tests expect comes
    // from the file name alone.
    void bundle(const QString& set, const QString& name)
    {
        QDir().mkpath(backups() + QLatin1Char('/') + set);
        QFile file(backups() + QLatin1Char('/') + set + QLatin1Char('/') + name);
        // An ASSERT here only returns from this helper, not from the calling test, but a failure
        // is still recorded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // With group set, the record is a group; the scan test shows a group beside one website of the
    // same name leaves the set matched to that website, and a group alone leaves it unknown.
    WebsitePtr site(const QString& name, bool group = false)
    {
        return createWebsite([&](Website& w) { w.setDomainName(name); }, group);
    }

    // One delegate per test; each rootItemForBrowser call hands back a new root that the caller
    // owns through unique_ptr.
    BackupsBrowserDelegate delegate;
};

// Keeps the order of sets, so a comparison checks their order as well as their names.
QStringList names(const BackupSets& sets)
{
    QStringList list;
    for (const auto& set : sets)
        list << set->name();
    return list;
}

} // namespace

TEST_F(BackupsBrowserTest, ScanSortsSetsAndItemsAndLeavesOutWhatIsNoBundle)
{
    const WebsitePtr shop = site(QStringLiteral("shop"));
    // Stored as such (an older record; the name rules lower-case new names).
    const WebsitePtr upper = createWebsite([](Website& w) { w.setPrimitiveValue(QStringLiteral("domainName"), QStringLiteral("Zed")); });
    // Two websites named twin make that set ambiguous, so it lands among the unknown sets.
    site(QStringLiteral("blog"));
    site(QStringLiteral("twin"));
    site(QStringLiteral("twin"));
    site(QStringLiteral("grouped"), true);
    site(QStringLiteral("mixed"), true);
    const WebsitePtr mixed = site(QStringLiteral("mixed"));

    // Three bundles, one with fractional seconds: 1400000000.5 reads as 1400000000500 ms.
    bundle(QStringLiteral("shop"), QStringLiteral("1500000000.ltfp"));
    bundle(QStringLiteral("shop"), QStringLiteral("1600000000.ltfp"));
    bundle(QStringLiteral("shop"), QStringLiteral("1400000000.5.ltfp"));
    // Each of these is left out, which is why shop ends with exactly three items: wrong case of
    // the extension, no number, words and exponents that a float parser would take, a leading
    // space, and a trailing suffix.
    for (const char* ignored : {"notes.ltfp", "1500000000.LTFP", "1500000000.zip", "nan.ltfp", "inf.ltfp", "1e300.ltfp",
                                " 15.ltfp", "1500000000.ltfp.part"})
        bundle(QStringLiteral("shop"), QString::fromLatin1(ignored));
    QDir().mkpath(backups() + QStringLiteral("/Zed"));       // no bundles: a leaf
    bundle(QStringLiteral("mixed"), QStringLiteral("1.ltfp")); // a group and one website: the website
    bundle(QStringLiteral("twin"), QStringLiteral("2.ltfp"));  // two websites: unknown
    bundle(QStringLiteral("nobody"), QStringLiteral("3.ltfp")); // no website: unknown
    QDir().mkpath(backups() + QStringLiteral("/grouped"));      // only a group: unknown
    // A plain file at the top is no set and shows in neither list.
    QFile plain(backups() + QStringLiteral("/plain-file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));

    const std::unique_ptr<BackupRoot> root = delegate.rootItemForBrowser();
    // Plain comparison: upper case first.
    EXPECT_EQ(names(root->backupSets()), (QStringList{QStringLiteral("Zed"), QStringLiteral("mixed"), QStringLiteral("shop")}));
    // Sorted first, since the order of unknown sets is not part of what is checked.
    QStringList unknown = names(root->unknownBackupSets());
    unknown.sort();
    EXPECT_EQ(unknown, (QStringList{QStringLiteral("grouped"), QStringLiteral("nobody"), QStringLiteral("twin")}));
    EXPECT_EQ(root->backupSets()[0]->website(), upper);
    EXPECT_EQ(root->backupSets()[1]->website(), mixed);
    EXPECT_EQ(root->backupSets()[2]->website(), shop);
    for (const auto& set : root->unknownBackupSets())
        EXPECT_EQ(set->website(), nullptr);

    BackupSet* shopSet = root->backupSets()[2].get();
    // Items run newest first: 1600000000, then 1500000000 (2017-07-14 02:40 UTC), then
    // 1400000000.5.
    ASSERT_EQ(shopSet->items().size(), 3u);
    EXPECT_EQ(shopSet->items()[0]->date(), QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC));
    EXPECT_EQ(shopSet->items()[1]->date(), QDateTime(QDate(2017, 7, 14), QTime(2, 40), Qt::UTC));
    EXPECT_EQ(shopSet->items()[2]->date(), QDateTime::fromMSecsSinceEpoch(1400000000500, Qt::UTC));
    EXPECT_EQ(shopSet->items()[1]->filePath(), backups() + QStringLiteral("/shop/1500000000.ltfp"));
    EXPECT_EQ(shopSet->items()[1]->set(), shopSet);

    // The delegate's answers, one row per kind of node.
    BackupNode* zed = root->backupSets()[0].get();
    BackupNode* item = shopSet->items()[0].get();
    // One row per node kind: expected child count, leaf flag and display value.
    struct Case {
        const char* what;
        BackupNode* node;
        int children;
        bool leaf;
        QVariant value;
    };
    // The item's display value is its date shown in local time in the locale's short format;
    // child(3) of the root gives the unknown node after the three sets.
    const std::vector<Case> cases = {
        {"root", root.get(), 3, false, QStringLiteral("Backups")},
        {"set", shopSet, 3, false, QStringLiteral("shop")},
        {"set without bundles", zed, 0, true, QStringLiteral("Zed")},
        {"item", item, 0, true, QLocale().toString(QDateTime::fromSecsSinceEpoch(1600000000), QLocale::ShortFormat)},
        {"unknown node", root->unknownNode(), 3, false, QStringLiteral("Unknown Backups")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(delegate.numberOfChildrenOfItem(c.node), c.children) << c.what;
        EXPECT_EQ(delegate.isLeafItem(c.node), c.leaf) << c.what;
        EXPECT_EQ(delegate.objectValueForItem(c.node), c.value) << c.what;
    }
    EXPECT_EQ(delegate.child(1, root.get()), root->backupSets()[1].get());
    EXPECT_EQ(delegate.child(3, root.get()), root->unknownNode());
    EXPECT_EQ(delegate.child(0, shopSet), item);

    // Sets are equal by path.
    BackupSet copy;
    copy.setSetPath(shopSet->setPath());
    EXPECT_TRUE(shopSet->isEqual(&copy));
    EXPECT_FALSE(shopSet->isEqual(zed));
    const BackupSet noPath;
    EXPECT_TRUE(BackupSet().isEqual(&noPath)); // two absent paths
    EXPECT_FALSE(shopSet->isEqual(item));
}

// localedef writes a de_DE locale into a test folder and LOCPATH points the C library at it; the
// parse runs while LC_NUMERIC uses that locale, and both are restored before the possible skip
// returns.
TEST_F(BackupsBrowserTest, NamesReadTheSameUnderALocaleWithADecimalComma)
{
    // A German locale, made here when the system has none.
    const QString locales = makeFolder(QStringLiteral("locales"));
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                                  QStringLiteral("UTF-8"), locales + QStringLiteral("/de_DE.UTF-8")});
    localedef.waitForFinished(ltf::test::hangGuard());
    qputenv("LOCPATH", QFile::encodeName(locales));
    // Under a decimal comma strtod stops at the '.', so "0.5" reads as 0.0; only then does the
    // check below prove anything.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && std::strtod("0.5", nullptr) == 0.0;
    const QDateTime date = BackupItem::dateOfFileName(QStringLiteral("1400000000.5.ltfp"));
    std::setlocale(LC_NUMERIC, "C");
    qunsetenv("LOCPATH");
    if (!german)
        GTEST_SKIP() << "no locale with a decimal comma (localedef failed)";
    EXPECT_EQ(date, QDateTime::fromMSecsSinceEpoch(1400000000500, Qt::UTC));
}

// Removes the folder and points the default at a path that does not exist, so the scan finds
// nothing at all.
TEST_F(BackupsBrowserTest, NoBackupsFolderContentGivesAnEmptyLeafRoot)
{
    QDir(backups()).removeRecursively();
    Defaults::standard().setString(QStringLiteral("kBackupsDirectory"), home() + QStringLiteral("/missing"));
    const std::unique_ptr<BackupRoot> root = delegate.rootItemForBrowser();
    EXPECT_TRUE(root->backupSets().empty());
    EXPECT_TRUE(delegate.isLeafItem(root.get()));
}

// The model gives one row for the shop set and two bundle rows under it, newest first; itemAt
// returns an item only for bundle rows and null for a set row.
TEST_F(BackupsBrowserTest, ColumnViewShowsSetsThenBundles)
{
    site(QStringLiteral("shop"));
    bundle(QStringLiteral("shop"), QStringLiteral("1500000000.ltfp"));
    bundle(QStringLiteral("shop"), QStringLiteral("1600000000.ltfp"));
    BackupsBrowserModel model;
    model.reload();
    QColumnView view;
    view.setModel(&model);
    view.show();
    ASSERT_EQ(model.rowCount(), 1);
    const QModelIndex set = model.index(0, 0);
    EXPECT_EQ(model.data(set), QStringLiteral("shop"));
    EXPECT_EQ(model.rowCount(set), 2);
    const QModelIndex newest = model.index(0, 0, set);
    EXPECT_EQ(model.parent(newest), set);
    ASSERT_NE(model.itemAt(newest), nullptr);
    EXPECT_EQ(model.itemAt(newest)->filePath(), backups() + QStringLiteral("/shop/1600000000.ltfp"));
    EXPECT_EQ(model.itemAt(set), nullptr);
    EXPECT_FALSE(model.hasChildren(newest));
    view.setCurrentIndex(newest);
    EXPECT_EQ(view.currentIndex(), newest);
}
