#pragma once

#include "picker/floating_url_window_controller.h"
#include "picker/picker_views.h"
#include "picker/web_link.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QVariantList>

#include <memory>

namespace Ui {
class BrowserPickerWindowController;
}

namespace ltf {

class BrowserPickerCollectionViewItem;

// The picker panel: one cell per candidate browser, centred on the screen,
// with the caption under it.  Every link that arrives while it is open waits
// in pendingURLs; a choice (click, number key, Return) opens them all in the
// chosen browser, Escape drops them.  With no browser at all it says so and
// keeps the links until the user tries again or cancels.  Main thread.
class BrowserPickerWindowController : public QObject, public PickerCollectionViewDataSource {
    Q_OBJECT
public:
    static constexpr int kCellSize = 150;
    static constexpr int kCellSpacing = 8;
    static constexpr int kCaptionGap = 8;
    static constexpr int kNoBrowserWidth = 400;

    BrowserPickerWindowController();
    ~BrowserPickerWindowController() override;

    // How n cells fit into room: side by side while they fit, else in rows,
    // and smaller when even rows do not fit.
    struct Layout {
        int cellSize = kCellSize;
        int columns = 1;
        QSize size;
    };
    static Layout layoutFor(int n, const QSize& room);

    PickerWindow* window() const { return m_window.get(); }
    const QVariantList& browsers() const { return m_browsers; }
    const QList<WebLink>& pendingURLs() const { return m_pendingURLs; }
    // True while the panel is shown with no browser to offer.
    bool isWaitingForABrowser() const;
    PickerCollectionView* collectionView() const;
    ShittyTextField* shittyTextField() const;
    // The caption, once the panel has been shown.
    FloatingURLWindowController* floatingURLWindowController() const { return m_floatingURLWindowController.get(); }

    // Shows (or refreshes) the panel for browsers and adds link to the
    // pending links; a notice, when given, takes the caption's place.
    void displayWithBrowsers(const QVariantList& browsers, const WebLink& link, const QString& notice = QString());
    // Closes the panel and drops the pending links.
    void close();

    // ---- Data source
    int numberOfItems() const override;
    BrowserPickerCollectionViewItem* itemForIndex(int index) override;
    void clickedIndexPath(int index) override;

    // ---- Keyboard
    void controlTextDidChange(const QString& text);
    bool doCommandBySelector(const QString& command);

    // The number key label of a cell: 1 to 9, then 0, then none.
    static QString numberLabelForIndex(int index);

signals:
    // The pending links changed: one arrived, or they were opened or dropped.
    void pendingURLsChanged();

private:
    void chooseBrowser(int index);
    // Routes the pending links again (a browser may have been installed).
    void tryAgain();
    void cancel();

    std::unique_ptr<PickerWindow> m_window;
    std::unique_ptr<Ui::BrowserPickerWindowController> m_ui;
    std::unique_ptr<FloatingURLWindowController> m_floatingURLWindowController;
    QVariantList m_browsers;
    QList<WebLink> m_pendingURLs;
};

} // namespace ltf
