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
    m_ui->collectionView->setDataSource(this);
    // The field only listens; it is never seen.
    auto* invisible = new QGraphicsOpacityEffect(m_ui->shittyTextField);
    invisible->setOpacity(0);
    m_ui->shittyTextField->setGraphicsEffect(invisible);
    m_ui->shittyTextField->commandHandler = [this](const QString& command) { return doCommandBySelector(command); };
    connect(m_ui->shittyTextField, &QLineEdit::textEdited, this, &BrowserPickerWindowController::controlTextDidChange);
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

void BrowserPickerWindowController::displayWithBrowsers(const QVariantList& browsers, const QUrl& url)
{
    m_browsers = browsers;
    const int n = static_cast<int>(m_browsers.size());

    QScreen* screen = QGuiApplication::primaryScreen();
    if (BrowserHelper::sharedInstance().ltfDefaults().boolForKey(str(kUserDefaultsShowPickerOnActiveScreen))) {
        if (QScreen* underPointer = QGuiApplication::screenAt(QCursor::pos()))
            screen = underPointer;
    }
    const QRect frame = screen ? screen->geometry() : QRect(0, 0, 1024, 768);

    // Cells 150 wide, 8 apart; an empty list still gets one cell's width.
    const int cells = std::max(n, 1);
    const int width = cells * kCellSize + (cells - 1) * kCellSpacing;
    const QRect panel(frame.x() + frame.width() / 2 - width / 2, frame.y() + frame.height() / 2 - kCellSize / 2,
                      width, kCellSize);
    m_window->setFixedSize(panel.size());
    m_window->move(panel.topLeft());
    m_ui->collectionView->reloadData();

    m_window->show();
    m_window->raise();
    m_window->activateWindow();

    m_pendingURLs << url;
    QString caption;
    if (m_pendingURLs.size() == 1) {
        const bool full = BrowserHelper::sharedInstance().ltfDefaults().boolForKey(str(kUserDefaultsShowFullPickerURL));
        caption = full ? m_pendingURLs.first().toString(QUrl::FullyEncoded) : m_pendingURLs.first().host();
    } else {
        caption = str(kOpenURLsFormat).arg(m_pendingURLs.size());
    }

    if (!m_floatingURLWindowController)
        m_floatingURLWindowController = std::make_unique<FloatingURLWindowController>();
    m_floatingURLWindowController->setURLString(caption);
    m_floatingURLWindowController->move(frame.x() + frame.width() / 2 - m_floatingURLWindowController->width() / 2,
                                        panel.bottom() + 1 + kCaptionGap);
    m_floatingURLWindowController->show();

    m_ui->collectionView->selectItem(0);
    // The caption never takes the keyboard: the panel stays the key window.
    m_window->activateWindow();
    m_ui->shittyTextField->setFocus(Qt::OtherFocusReason);
}

void BrowserPickerWindowController::close()
{
    m_window->close();
    m_pendingURLs.clear();
}

int BrowserPickerWindowController::numberOfItems() const
{
    return static_cast<int>(m_browsers.size());
}

QString BrowserPickerWindowController::numberLabelForIndex(int index)
{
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
    const QString path = m_browsers.value(index).toMap().value(str(kBrowserPath)).toString();
    item->iconImageView()->setPixmap(Workspace::applicationIcon(path).pixmap(96, 96));
    item->iconImageView()->setToolTip(m_browsers.value(index).toMap().value(str(kBrowserName)).toString());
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
        m_pendingURLs.clear();
        m_window->close();
        Workspace::hideApplication();
    } else if (command == QLatin1String("insertNewline:")) {
        chooseBrowser(view->selectedIndex() >= 0 ? view->selectedIndex() : 0);
    } else if (command == QLatin1String("moveLeft:")) {
        if (view->selectedIndex() > 0)
            view->selectItem(view->selectedIndex() - 1);
    } else if (command == QLatin1String("moveRight:")) {
        if (view->selectedIndex() + 1 < view->numberOfItems())
            view->selectItem(view->selectedIndex() + 1);
    }
    return true; // no key does anything else
}

void BrowserPickerWindowController::chooseBrowser(int index)
{
    if (index < 0 || index >= numberOfItems())
        return; // nothing to choose (an empty panel)
    m_window->close();
    // The links pending now: hiding deactivates the program, which drops them.
    const QList<QUrl> urls = std::exchange(m_pendingURLs, {});
    Workspace::hideApplication();
    BrowserHelper::openURLs(urls, m_browsers.at(index).toMap());
}

} // namespace ltf
