/*
 * Builds a shown sidebar view controller over a real store for tests. SetUp installs a recording
 * workspace and registers the shipped defaults. Tests then create websites and groups with site()
 * and group() before calling showSidebar(), whose first reload builds the rows, and read the
 * outline back as indented text through rows() and rowOf(). settle() is called after anything that
 * saves or queues work, so reloads have run before rows or records are read. reread() fetches a
 * record again from the main context, so stored values are compared rather than the object a test
 * already holds.
 */
#pragma once

// A sidebar on a shown window over a real store in a temporary home, with
// a recording main window and a recording workspace.

#include "platform/defaults.h"
#include "platform/workspace.h"
#include "shell/keys.h"
#include "shell/main_window_actions.h"
#include "shell/sidebar/sidebar_cells.h"
#include "shell/sidebar/sidebar_data_source.h"
#include "shell/sidebar/sidebar_outline_view.h"
#include "shell/sidebar/sidebar_view_controller.h"
#include "store/change_tracker.h"
#include "support/qstring_printer.h"
#include "support/spin.h"
#include "support/store_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>
#include <QTest>

#include <QLineEdit>

#include <memory>

namespace ltf::test {

inline QString latin1(const char* text) { return QString::fromLatin1(text); }

// Records what the sidebar and the detail views ask of the main window.
class RecordingMainWindow : public MainWindowActions {
public:
    // A null GUID is recorded as "(none)", so a cleared selection still adds an entry and the list
    // grows with every report.
    void setSelectedGUID(const QString& guid) override { selections << (guid.isNull() ? QStringLiteral("(none)") : guid); }
    void newWebsite() override { calls << QStringLiteral("newWebsite"); }
    void newGroup() override { calls << QStringLiteral("newGroup"); }
    void newWebsiteWithinCurrentSelection() override { calls << QStringLiteral("newWebsiteWithinCurrentSelection"); }
    void newGroupWithinCurrentSelection() override { calls << QStringLiteral("newGroupWithinCurrentSelection"); }
    void deleteWebsite() override { calls << QStringLiteral("deleteWebsite"); }

    QStringList selections;
    QStringList calls;
};

class SidebarTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        workspace = std::make_shared<RecordingWorkspace>();
        Workspace::setImplementation(workspace);
        // The shipped defaults, as the application registers them.
        const auto shipped = Defaults::resourceDefaults();
        // ASSERT_TRUE returns from SetUp when the shipped defaults cannot be loaded, so the empty
        // optional is never dereferenced on the next line.
        ASSERT_TRUE(shipped.has_value());
        Defaults::standard().registerDefaults(*shipped);
    }
    void TearDown() override
    {
        // The sidebar is destroyed before the store's last flush and before the base class tears
        // the store down, so it never outlives the records it shows.
        sidebar.reset();
        store->flush();
        StoreTest::TearDown();
    }

    // Makes the sidebar and runs its first reload.
    void showSidebar()
    {
        sidebar = std::make_unique<SidebarViewController>();
        sidebar->setMainWindowController(&mainWindow);
        sidebar->resize(260, 600);
        sidebar->show();
        QApplication::setActiveWindow(sidebar.get());
        sidebar->reloadSidebarWithGuidToSelect();
        settle();
    }

    // Lets saves finish and queued work (reloads, completions) run.
    void settle()
    {
        // Runs four rounds because one round's work can queue more, such as a save whose
        // completion posts a reload. Each round flushes pending saves, then delivers posted
        // events, then deferred deletions, then any remaining events.
        for (int round = 0; round < 4; ++round) {
            store->flush();
            QCoreApplication::sendPostedEvents();
            // Posted deferred deletions are not delivered by the plain call above, so objects
            // passed to deleteLater() are only gone after this call.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // The value -99 means no sortOrder was given, and the record then keeps its default. With
    // valid false no folder is made and the path points under /nonexistent/. The parent is looked
    // up by object ID in the new record's own context, so both ends of the relationship belong to
    // one context.
    WebsitePtr site(const QString& name, const WebsitePtr& parent = nullptr, qint64 sortOrder = -99, bool valid = true)
    {
        const QString folder = valid ? makeFolder(QStringLiteral("sites/") + name) : QString();
        return createWebsite([&](Website& website) {
            website.setDomainName(name);
            website.setEnabledValue(true);
            website.setLocalPath(valid ? folder : QStringLiteral("/nonexistent/") + name);
            if (sortOrder != -99)
                website.setSortOrderValue(sortOrder);
            if (parent)
                website.setParent(website.managedObjectContext()->objectWithID(Website::entityName(), parent->objectID()));
        });
    }

    // Groups get only a name, plus an optional sortOrder and parent with the same -99 rule as
    // site(), and pass true as createWebsite's second argument.
    WebsitePtr group(const QString& name, const WebsitePtr& parent = nullptr, qint64 sortOrder = -99)
    {
        return createWebsite(
            [&](Website& website) {
                website.setDomainName(name);
                if (sortOrder != -99)
                    website.setSortOrderValue(sortOrder);
                if (parent)
                    website.setParent(website.managedObjectContext()->objectWithID(Website::entityName(), parent->objectID()));
            },
            true);
    }

    SidebarOutlinewView* view() const { return sidebar->outlineView(); }
    LTFSidebarDataSource* model() const { return sidebar->ltfDataSource(); }

    // The rows as shown: two spaces of indentation per level.
    QStringList rows() const
    {
        QStringList shown;
        for (int row = 0; row < view()->numberOfRows(); ++row) {
            const OutlineItem* item = view()->itemAtRow(row);
            int depth = 0;
            for (const OutlineItem* above = item->parent; above; above = above->parent)
                ++depth;
            const QString text = item->value ? (item->value->isGroupValue() ? item->value->primitiveDomainName()
                                                                            : item->value->domainName())
                                             : item->title;
            shown << QString(depth * 2, QLatin1Char(' ')) + text;
        }
        return shown;
    }

    // Compares trimmed text, so depth is ignored. With a repeated name the upper row wins, and an
    // unknown name gives -1.
    int rowOf(const QString& text) const
    {
        const QStringList shown = rows();
        for (int row = 0; row < shown.size(); ++row) {
            if (shown[row].trimmed() == text)
                return row;
        }
        return -1;
    }

    // Goes through the outline's item at that row, so the index matches what the view shows even
    // when groups are collapsed.
    QModelIndex indexOfRow(int row) const { return model()->indexForItem(view()->itemAtRow(row)); }
    QRect rectOfRow(int row) const { return view()->visualRect(indexOfRow(row)); }

    // Gives an empty string when nothing is selected; otherwise the selected row's text without
    // its indentation.
    QString selectedText() const
    {
        const int row = view()->selectedRow();
        return row < 0 ? QString() : rows().value(row).trimmed();
    }

    // Looks the record up again by object ID in the store's main context, so the test sees the
    // values that were saved.
    WebsitePtr reread(const WebsitePtr& website) const
    {
        return Website::fromRecord(store->mainContext().objectWithID(Website::entityName(), website->objectID()));
    }

    // A double click as the mouse makes it: press, release, double click, release.
    static void doubleClick(QWidget* widget, const QPoint& position)
    {
        QTest::mousePress(widget, Qt::LeftButton, {}, position);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, position);
        QTest::mouseDClick(widget, Qt::LeftButton, {}, position);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, position);
    }

    // The open in-place editor of the outline, if any.
    QLineEdit* openEditor() const
    {
        // Returns the first visible line edit under the outline; hidden ones are skipped, so
        // nullptr means no editor is open.
        for (QLineEdit* editor : view()->findChildren<QLineEdit*>()) {
            if (editor->isVisible())
                return editor;
        }
        return nullptr;
    }

    // Writes a boolean default by its key into the standard defaults.
    static void setFlag(const char* key, bool value) { Defaults::standard().setBool(QString::fromLatin1(key), value); }

    RecordingMainWindow mainWindow;
    std::shared_ptr<RecordingWorkspace> workspace;
    std::unique_ptr<SidebarViewController> sidebar;
};

} // namespace ltf::test
