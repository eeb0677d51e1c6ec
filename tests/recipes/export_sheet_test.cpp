/*
 * Drives the export sheet for one website against a test database server holding three databases.
 * SetUp creates them and the website's files, and stores "beta" and "gone" as the website's
 * remembered choice. Each test opens the sheet, waits until the database listing fills the table,
 * then saves, cancels or changes a tick, and checks the remembered choice, the bundle written to
 * the website's backups folder and any alert raised. bundledDatabases unzips that single bundle
 * and reads the database names from its Info.plist.
 */
#include "recipes/export_site_window_controller.h"

#include "platform/alerts.h"
#include "platform/plist.h"
#include "platform/zip_archive.h"
#include "server/main_window_access.h"
#include "store/application_extras.h"
#include "recipes_fixture.h"
#include "support/spin.h"

#include <QDir>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace ltf;
using ltf::test::spinUntil;

namespace {

class ExportSheetTest : public ltf::test::RecipesTest {
protected:
    void SetUp() override
    {
        RecipesTest::SetUp();
        // When the base fixture skipped the test, none of the databases or the website are made.
        if (IsSkipped())
            return;
        // Each name is back-quoted because gamma-db holds a hyphen that an unquoted identifier
        // cannot.
        for (const char* name : {"alpha", "beta", "gamma-db"})
            ASSERT_TRUE(db->query(QStringLiteral("CREATE DATABASE `%1`; CREATE TABLE `%1`.t (i int);").arg(QLatin1String(name))));
        writeFile(QStringLiteral("sites/shop/index.php"), "shop");
        website = createWebsite([&](Website& w) {
            w.setDomainName(QStringLiteral("shop"));
            w.setLocalPath(home() + QStringLiteral("/sites/shop"));
        });
        // "gone" names no database on the server, so of the two only beta can show as ticked.
        website->setDefaultDatabases({QStringLiteral("beta"), QStringLiteral("gone")});
    }

    QStringList bundles() const
    {
        // Only .ltfp files in the shop set folder count as bundles.
        return QDir(ApplicationExtras::backupsDirectory() + QStringLiteral("/shop")).entryList({QStringLiteral("*.ltfp")}, QDir::Files);
    }
    // The database names stored in the only bundle.
    QStringList bundledDatabases() const
    {
        const QStringList found = bundles();
        // With no bundle it returns an empty list, so the caller's comparison fails with a
        // readable difference instead of reading past the list.
        EXPECT_EQ(found.size(), 1);
        if (found.isEmpty())
            return {};
        // The unpacked copy is removed when this function returns.
        QTemporaryDir unpacked;
        EXPECT_TRUE(ZipArchive::unzipFileAtPath(ApplicationExtras::backupsDirectory() + QStringLiteral("/shop/") + found.first(), unpacked.path()));
        QStringList names;
        // Info.plist holds a databases list of maps, each with a name key.
        for (const QVariant& entry : Plist::readFile(unpacked.filePath(QStringLiteral("Info.plist"))).toMap().value(QStringLiteral("databases")).toList())
            names << entry.toMap().value(QStringLiteral("name")).toString();
        return names;
    }
    static Qt::CheckState state(ExportSiteWindowController* sheet, int row)
    {
        // Column 0 carries the tick box; column 1 the database name.
        return sheet->tableView()->model()->index(row, 0).data(Qt::CheckStateRole).value<Qt::CheckState>();
    }

    WebsitePtr website;
};

} // namespace

TEST_F(ExportSheetTest, PreselectsTheWebsitesDatabasesAndSavesTheTickedOnes)
{
    QPointer<ExportSiteWindowController> sheet = ExportSiteWindowController::open(website);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), mainWindow.get());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->spinner()->isVisible());
    QTableView* table = sheet->tableView();
    // The listing arrives later through the event loop, which spinUntil keeps running until the
    // table has three rows.
    ASSERT_TRUE(spinUntil([&] { return table->model()->rowCount() == 3; }));
    EXPECT_EQ(table->model()->index(0, 1).data(), QStringLiteral("alpha"));
    EXPECT_EQ(table->model()->index(2, 1).data(), QStringLiteral("gamma-db"));
    EXPECT_EQ(state(sheet, 0), Qt::Unchecked);
    EXPECT_EQ(state(sheet, 1), Qt::Checked); // chosen last time; "gone" is no longer listed
    EXPECT_EQ(state(sheet, 2), Qt::Unchecked);
    // When LTF_SCREENSHOT_DIR is set, the sheet is also saved as an image there.
    if (const QString folder = qEnvironmentVariable("LTF_SCREENSHOT_DIR"); !folder.isEmpty())
        sheet->grab().save(folder + QStringLiteral("/backup.png"));

    // The user ticks gamma-db with the keyboard and saves.
    table->setFocus();
    // Space on the current row flips that row's tick.
    table->setCurrentIndex(table->model()->index(2, 0));
    QTest::keyClick(table, Qt::Key_Space);
    EXPECT_EQ(state(sheet, 2), Qt::Checked);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    // While the bundle is written, every control is disabled and the spinner shows.
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());
    EXPECT_FALSE(table->isEnabled());
    EXPECT_TRUE(sheet->spinner()->isVisible());
    // The choice is stored at the click, in table order, and "gone" drops out.
    EXPECT_EQ(website->defaultsDatabases(), (QStringList{QStringLiteral("beta"), QStringLiteral("gamma-db")}));

    ASSERT_TRUE(spinUntil([&] { return sheet.isNull(); })); // the writer's end closes the sheet
    EXPECT_EQ(bundledDatabases(), (QStringList{QStringLiteral("beta"), QStringLiteral("gamma-db")}));
    EXPECT_TRUE(alerts->alerts().isEmpty());
}

// Saving before any rows exist stores an empty choice and writes a bundle with no databases.
TEST_F(ExportSheetTest, SaveBeforeTheListArrivesForgetsTheChoice)
{
    QPointer<ExportSiteWindowController> sheet = ExportSiteWindowController::open(website);
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton); // the listing has not been delivered yet
    EXPECT_EQ(website->defaultsDatabases(), QStringList());
    ASSERT_TRUE(spinUntil([&] { return sheet.isNull(); }));
    EXPECT_EQ(bundledDatabases(), QStringList());
}

// Cancel leaves the stored choice as it was, "gone" included, and writes no bundle.
TEST_F(ExportSheetTest, CancelKeepsTheChoiceAndWritesNothing)
{
    QPointer<ExportSiteWindowController> sheet = ExportSiteWindowController::open(website);
    ASSERT_TRUE(spinUntil([&] { return sheet->tableView()->model()->rowCount() == 3; }));
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return sheet.isNull(); }));
    EXPECT_EQ(website->defaultsDatabases(), (QStringList{QStringLiteral("beta"), QStringLiteral("gone")}));
    EXPECT_TRUE(bundles().isEmpty());
}

// beta is ticked but dropped before saving; the alert names it and sits on the main window, and
// the bundle ends with no databases since gamma-db was never ticked.
TEST_F(ExportSheetTest, ADatabaseThatCannotBeDumpedIsNamedToTheUser)
{
    QPointer<ExportSiteWindowController> sheet = ExportSiteWindowController::open(website);
    ASSERT_TRUE(spinUntil([&] { return sheet->tableView()->model()->rowCount() == 3; }));
    ASSERT_TRUE(db->query(QStringLiteral("DROP DATABASE beta;"))); // gone between listing and saving
    QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return sheet.isNull() && !alerts->alerts().isEmpty(); }));
    const AlertRecord alert = alerts->alerts().first();
    EXPECT_EQ(alert.messageText, QStringLiteral("Some Databases Were Not Backed Up"));
    EXPECT_TRUE(alert.informativeText.contains(QStringLiteral("beta")));
    EXPECT_EQ(alert.window, mainWindow.get());
    EXPECT_EQ(bundledDatabases(), QStringList());
}
