#pragma once

#include "shell/sidebar/root_item.h"
#include "shell/sidebar/sidebar_cells.h"
#include "shell/sidebar/sidebar_data_source.h"
#include "store/website.h"

#include <QWidget>

#include <memory>

class QAction;
class QMenu;

namespace Ui {
class SidebarViewController;
}

namespace ltf {

class MainWindowActions;
class SidebarOutlinewView;

// The main window's sidebar: builds the tree of websites and groups from
// the store, rebuilds it on every change notification (keeping selection
// and expansion), restores the groups' expansion, tells the main window
// which record is selected, and answers the context menus and double
// clicks.
class SidebarViewController : public QWidget, public SidebarDataSourceDelegate {
    Q_OBJECT
public:
    explicit SidebarViewController(QWidget* parent = nullptr);
    ~SidebarViewController() override;

    void setMainWindowController(MainWindowActions* controller) { m_mainWindowController = controller; }
    MainWindowActions* mainWindowController() const { return m_mainWindowController; }

    SidebarOutlinewView* outlineView() const;
    RootItem& rootItem() { return m_rootItem; }
    LTFSidebarDataSource* ltfDataSource() { return &m_dataSource; }
    bool isFirstReload() const { return m_isFirstReload; }
    QMenu* menuForWebsite() const { return m_mnuForWebsite.get(); }
    QMenu* menuForGroup() const { return m_mnuForGroup.get(); }
    QMenu* menuForBlank() const { return m_mnuForBlank.get(); }

    // Schedules a rebuild on the main thread, then selects the guid (with
    // none, the first rebuild selects the first website).  Any thread.
    void reloadSidebarWithGuidToSelect(const QString& guid = QString());
    // Redraws that record's row now.
    void reloadSidebarRowWithGUID(const QString& guid);
    void refreshWebsites(OutlineItem* node) override;
    void doDefaultExpansions() override;

    // The record of the selected row (a group included), or null.
    WebsitePtr selectedWebsite() const;
    OutlineItem* itemWithGUID(const QString& guid);
    void selectItemWithGUID(const QString& guid);
    void selectFirstAvailable();

    void rowWasDoubleClicked();
    // Context-menu actions.
    void newWebsite();
    void newGroup();
    void newInsideWebsite();
    void newInisdeGroup();
    void deleteItem();
    void renameGroup();
    void openLocalURL();
    void openHTTPSURL();
    void openLANURL();
    void openPublicURL();

    bool validateMenuItem(QAction* item) const;
    bool validateToolbarItem(QAction* item) const;

    // The contents of the node's row.
    std::unique_ptr<OutlineCell> viewForItem(OutlineItem* item) const;

private:
    void viewDidLoad();
    void buildMenus();
    void performReload(const QString& guid);
    void websitesDidUpdate();
    void singleWebsiteDidUpdate(const QVariant& object);
    void outlineViewSelectionDidChange();
    void expandRemembered(OutlineItem* node);
    void openURL(const QString& text) const;

    std::unique_ptr<Ui::SidebarViewController> ui;
    RootItem m_rootItem;
    LTFSidebarDataSource m_dataSource;
    std::unique_ptr<QMenu> m_mnuForWebsite;
    std::unique_ptr<QMenu> m_mnuForGroup;
    std::unique_ptr<QMenu> m_mnuForBlank;
    MainWindowActions* m_mainWindowController = nullptr; // not owned
    bool m_isFirstReload = true;
    bool m_deferSelectionReports = false;
    QString m_reportedGUID;
};

} // namespace ltf
