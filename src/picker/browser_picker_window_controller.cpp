/*
 * Builds and drives the picker panel. The panel is a window with a collection view fed by this
 * object, a hidden text field that turns keys into choices and moves, and a no-browser view with
 * retry and cancel buttons. displayWithBrowsers sizes and centres the panel with layoutFor,
 * appends the link to the pending list and places the caption below. chooseBrowser takes all
 * pending links, opens them with BrowserHelper::openURLs and passes failures to
 * BrowserHelper::launchFailed; tryAgain routes them again through
 * BrowserHelper::showBrowserPickerForURL. Each change to the pending list emits
 * pendingURLsChanged.
 */
#include "picker/browser_picker_window_controller.h"

#include "picker/browser_helper.h"
#include "picker/browser_picker_collection_view_item.h"
#include "picker/keys.h"
#include "platform/defaults.h"
#include "platform/workspace.h"
#include "ui_browser_picker_window_controller.h"

#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace ltf {

namespace {

QString str(const char* text)
{
    return QString::fromLatin1(text);
}

// The leading integer of text as a text field reads it: white space skipped,
// an optional sign, digits; text that does not begin with a number is 0.
qint64 leadingInteger(const QString& text)
{
    // Example: "  +7x" gives 7, "-3" gives -3, "abc" gives 0. Reading stops at the first
    // non-digit.
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        negative = text.at(i++) == QLatin1Char('-');
    qint64 value = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i)
        value = std::min<qint64>(value * 10 + (text.at(i).unicode() - '0'), 1000000000);
    return negative ? -value : value;
}

} // namespace

BrowserPickerWindowController::BrowserPickerWindowController()
    : m_window(std::make_unique<PickerWindow>())
    , m_ui(std::make_unique<Ui::BrowserPickerWindowController>())
{
    m_ui->setupUi(m_window.get());
    m_window->collectionView = m_ui->collectionView;
    // The collection view asks this object for its item count and its cells, and reports clicks to
    // it.
    m_ui->collectionView->setDataSource(this);
    // The field only listens; it is never seen.
    auto* invisible = new QGraphicsOpacityEffect(m_ui->shittyTextField);
    invisible->setOpacity(0);
    m_ui->shittyTextField->setGraphicsEffect(invisible);
    // Key commands go to doCommandBySelector, whose true return marks each as handled.
    m_ui->shittyTextField->commandHandler = [this](const QString& command) { return doCommandBySelector(command); };
    // textEdited fires only for user edits, so the clear() in controlTextDidChange does not
    // trigger it again.
    connect(m_ui->shittyTextField, &QLineEdit::textEdited, this, &BrowserPickerWindowController::controlTextDidChange);
    m_ui->lblNoBrowser->setText(str(kNoBrowserFoundText));
    m_ui->noBrowserView->hide();
    connect(m_ui->btnTryAgain, &QPushButton::clicked, this, &BrowserPickerWindowController::tryAgain);
    connect(m_ui->btnCancel, &QPushButton::clicked, this, &BrowserPickerWindowController::cancel);
}

BrowserPickerWindowController::~BrowserPickerWindowController() = default;

PickerCollectionView* BrowserPickerWindowController::collectionView() const
{
    return m_ui->collectionView;
}

ShittyTextField* BrowserPickerWindowController::shittyTextField() const
{
    return m_ui->shittyTextField;
}

bool BrowserPickerWindowController::isWaitingForABrowser() const
{
    // Shown with an empty browser list, which means the no-browser view is displayed.
    return m_browsers.isEmpty() && m_window->isVisible();
}

BrowserPickerWindowController::Layout BrowserPickerWindowController::layoutFor(int n, const QSize& room)
{
    constexpr int kSmallestCell = 48;
    // An n of 0 is treated as 1, so the clamp's upper bound never falls below its lower bound.
    const int cells = std::max(n, 1);
    Layout layout;
    // The cell shrinks one pixel at a time until the rows fit the height, stopping at 48 even if
    // they still do not fit.
    for (layout.cellSize = kCellSize;; --layout.cellSize) {
        const int pitch = layout.cellSize + kCellSpacing;
        // As many pitches as fit, allowing for the last cell needing no spacing. Example: width
        // 1000 and pitch 158 give 1008 / 158 = 6 columns; 20 cells then need 4 rows, 4 * 158 - 8 =
        // 624 high.
        layout.columns = std::clamp((room.width() + kCellSpacing) / pitch, 1, cells);
        const int rows = (cells + layout.columns - 1) / layout.columns;
        layout.size = QSize(layout.columns * pitch - kCellSpacing, rows * pitch - kCellSpacing);
        if (layout.size.height() <= room.height() || layout.cellSize == kSmallestCell)
            return layout;
    }
}

void BrowserPickerWindowController::displayWithBrowsers(const QVariantList& browsers, const WebLink& link, const QString& notice)
{
    m_browsers = browsers;
    const int n = static_cast<int>(m_browsers.size());

    QScreen* screen = QGuiApplication::primaryScreen();
    // With the active-screen option on, the screen under the pointer is used when there is one;
    // otherwise the primary screen is used.
    if (BrowserHelper::sharedInstance().ltfDefaults().boolForKey(str(kUserDefaultsShowPickerOnActiveScreen))) {
        if (QScreen* underPointer = QGuiApplication::screenAt(QCursor::pos()))
            screen = underPointer;
    }
    // With no screen at all, a 1024 by 768 frame is assumed.
    const QRect frame = screen ? screen->geometry() : QRect(0, 0, 1024, 768);

    // Cells 150 wide, 8 apart, side by side; rows (and then smaller cells)
    // when they would not fit on the screen with the caption under them.
    // With no browser, the panel says so instead.
    const int captionRoom = 2 * (kCaptionGap + FloatingURLWindowController::kHeight);
    const Layout layout = layoutFor(n, QSize(frame.width(), frame.height() - captionRoom));
    m_ui->collectionView->setGrid(layout.columns, layout.cellSize);
    m_ui->collectionView->setVisible(n > 0);
    m_ui->noBrowserView->setVisible(n == 0);
    // The no-browser view gets a fixed 400 by 150 panel.
    const QSize size = n > 0 ? layout.size : QSize(kNoBrowserWidth, kCellSize);
    const QRect panel(frame.x() + frame.width() / 2 - size.width() / 2, frame.y() + frame.height() / 2 - size.height() / 2,
                      size.width(), size.height());
    m_window->setFixedSize(panel.size());
    m_window->move(panel.topLeft());
    // The cells are rebuilt from the new list through itemForIndex.
    m_ui->collectionView->reloadData();

    m_window->show();
    m_window->raise();
    m_window->activateWindow();

    // The link is appended, not swapped in: links that arrive while the panel is open all wait for
    // one choice.
    m_pendingURLs << link;
    emit pendingURLsChanged();
    QString caption = notice;
    // A notice takes the caption. Otherwise several pending links are shown as a count, and a
    // single link shows its host, or its full text when the full-URL option is on or it has no
    // host.
    if (caption.isEmpty() && m_pendingURLs.size() > 1) {
        caption = str(kOpenURLsFormat).arg(m_pendingURLs.size());
    } else if (caption.isEmpty()) {
        const bool full = BrowserHelper::sharedInstance().ltfDefaults().boolForKey(str(kUserDefaultsShowFullPickerURL));
        caption = full || link.host().isEmpty() ? link.text() : link.host();
    }

    // The caption window is created once and reused.
    if (!m_floatingURLWindowController)
        m_floatingURLWindowController = std::make_unique<FloatingURLWindowController>();
    m_floatingURLWindowController->setURLString(caption);
    // QRect::bottom is the panel's last row, so +1 starts just below it, before the gap.
    m_floatingURLWindowController->move(frame.x() + frame.width() / 2 - m_floatingURLWindowController->width() / 2,
                                        panel.bottom() + 1 + kCaptionGap);
    m_floatingURLWindowController->show();

    // The first cell starts selected, so Return opens it without any move.
    m_ui->collectionView->selectItem(0);
    // The caption never takes the keyboard: the panel stays the key window.
    m_window->activateWindow();
    m_ui->shittyTextField->setFocus(Qt::OtherFocusReason);
}

void BrowserPickerWindowController::close()
{
    m_window->close();
    m_pendingURLs.clear();
    emit pendingURLsChanged();
}

int BrowserPickerWindowController::numberOfItems() const
{
    return static_cast<int>(m_browsers.size());
}

QString BrowserPickerWindowController::numberLabelForIndex(int index)
{
    // Example: index 0 shows 1, index 8 shows 9, index 9 shows 0, and from index 10 on there is no
    // key.
    if (index >= 0 && index <= 8)
        return QString::number(index + 1);
    if (index == 9)
        return QStringLiteral("0");
    return QString();
}

BrowserPickerCollectionViewItem* BrowserPickerWindowController::itemForIndex(int index)
{
    auto* item = new BrowserPickerCollectionViewItem();
    item->setObjectName(str(kPickerCellIdentifier));
    // An index outside the list yields an empty map, so the cell is built from an empty entry.
    const QVariantMap browser = m_browsers.value(index).toMap();
    // The cell is sized before the icon is fetched, because the icon size is read from the
    // laid-out label.
    item->setCellSize(m_ui->collectionView->cellSize());
    // An icon that has no picture this large (the generic one of the style,
    // say) is scaled up to the cell's, not drawn small in its middle.
    const int iconSize = item->iconImageView()->width();
    QPixmap icon = Workspace::applicationIcon(browser.value(str(kBrowserPath)).toString()).pixmap(iconSize, iconSize);
    // Sizes are compared in device pixels: with iconSize 96 at ratio 2, a 48-pixel icon is scaled
    // to 192.
    if (!icon.isNull() && std::max(icon.width(), icon.height()) < iconSize * icon.devicePixelRatio())
        icon = icon.scaled(QSize(iconSize, iconSize) * icon.devicePixelRatio(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    item->iconImageView()->setPixmap(icon);
    item->iconImageView()->setToolTip(browser.value(str(kBrowserName)).toString());
    item->numberTextField()->setText(numberLabelForIndex(index));
    item->indexPath = index;
    item->setSelected(false);
    return item;
}

void BrowserPickerWindowController::clickedIndexPath(int index)
{
    chooseBrowser(index);
}

void BrowserPickerWindowController::controlTextDidChange(const QString& text)
{
    // Clearing the field chooses nothing.
    if (!text.isEmpty()) {
        // Example: typing 5 chooses index 4 and typing 0 chooses index 9; a number past the last
        // cell does nothing. The field is emptied after each edit, so each key is read on its own.
        const qint64 value = leadingInteger(text);
        int index = -1;
        if (value >= 1 && value <= 9)
            index = static_cast<int>(value - 1);
        else if (value == 0)
            index = 9;
        if (index >= 0 && index < numberOfItems())
            chooseBrowser(index);
    }
    m_ui->shittyTextField->clear();
}

bool BrowserPickerWindowController::doCommandBySelector(const QString& command)
{
    PickerCollectionView* view = m_ui->collectionView;
    if (command == QLatin1String("cancelOperation:")) {
        cancel();
    } else if (command == QLatin1String("insertNewline:")) {
        // In the no-browser view, Return means try again; otherwise it opens the selected cell, or
        // the first when none is selected.
        if (m_browsers.isEmpty())
            tryAgain();
        else
            chooseBrowser(view->selectedIndex() >= 0 ? view->selectedIndex() : 0);
    } else if (command == QLatin1String("moveLeft:")) {
        // Left and right stop at the ends instead of wrapping.
        if (view->selectedIndex() > 0)
            view->selectItem(view->selectedIndex() - 1);
    } else if (command == QLatin1String("moveRight:")) {
        if (view->selectedIndex() + 1 < view->numberOfItems())
            view->selectItem(view->selectedIndex() + 1);
    } else if (command == QLatin1String("moveUp:")) {
        // Cells that wrap into rows: the cell above, when there is one.
        if (view->selectedIndex() - view->columns() >= 0)
            view->selectItem(view->selectedIndex() - view->columns());
    } else if (command == QLatin1String("moveDown:")) {
        // Example: with 4 columns and cell 6 selected, up selects 2, and down selects 10 only when
        // there are more than 10 cells.
        if (view->selectedIndex() >= 0 && view->selectedIndex() + view->columns() < view->numberOfItems())
            view->selectItem(view->selectedIndex() + view->columns());
    }
    return true; // no key does anything else
}

void BrowserPickerWindowController::cancel()
{
    // Closing the panel and hiding the program drop the links unopened.
    m_pendingURLs.clear();
    emit pendingURLsChanged();
    m_window->close();
    Workspace::hideApplication();
}

void BrowserPickerWindowController::tryAgain()
{
    // The pending links are taken before routing them again: showBrowserPickerForURL can show this
    // panel again and append each link, which would otherwise double them.
    const QList<WebLink> links = std::exchange(m_pendingURLs, {});
    m_window->close();
    if (m_floatingURLWindowController)
        m_floatingURLWindowController->close();
    for (const WebLink& link : links)
        BrowserHelper::sharedInstance().showBrowserPickerForURL(link);
    emit pendingURLsChanged();
}

void BrowserPickerWindowController::chooseBrowser(int index)
{
    if (index < 0 || index >= numberOfItems())
        return; // nothing to choose (an empty panel)
    m_window->close();
    // The links pending now: hiding deactivates the program, which drops them.
    const QList<WebLink> links = std::exchange(m_pendingURLs, {});
    Workspace::hideApplication();
    const QVariantMap browser = m_browsers.at(index).toMap();
    // On failure, launchFailed shows this panel again with the same links, appended to the now
    // empty pending list.
    if (!BrowserHelper::openURLs(links, browser))
        BrowserHelper::sharedInstance().launchFailed(links, browser);
    emit pendingURLsChanged();
}

} // namespace ltf
