/*
 * Small widgets of the picker panel: a frameless translucent window, a grid of cells filled from a
 * data source, a hidden line edit that turns keys into command strings, and two rounded
 * backgrounds. On reloadData, PickerCollectionView asks its PickerCollectionViewDataSource for the
 * count and for each cell, keeps the cells from then on, tracks one selected index and sends
 * clicks back to the data source. ShittyTextField passes printable text to QLineEdit and reports
 * every other key through commandHandler.
 */
#include "picker/picker_views.h"

#include "picker/browser_picker_collection_view_item.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ltf {

namespace {
constexpr qreal kCornerRadius = 8;

// Paints the widget's whole rect with antialiased 8-pixel rounded corners; both background views
// use it.
void fillRoundedRect(QWidget* widget, const QColor& colour)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(widget->rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(path, colour);
}
} // namespace

PickerWindow::PickerWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setMouseTracking(true);
}

PickerCollectionView::PickerCollectionView(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QGridLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(kLineSpacing);
    m_layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
}

void PickerCollectionView::setGrid(int columns, int cellSize)
{
    // At least one column, so the division and remainder in reloadData never divide by zero.
    m_columns = std::max(columns, 1);
    m_cellSize = cellSize;
}

void PickerCollectionView::reloadData()
{
    // The previous cells are deleted here, so the data source must hand out fresh items on each
    // reload, never ones it gave before.
    for (BrowserPickerCollectionViewItem* item : std::exchange(m_items, {}))
        delete item;
    // Nothing is selected after a reload until selectItem or the pointer picks a cell.
    m_selected = -1;
    const int count = m_dataSource ? m_dataSource->numberOfItems() : 0;
    for (int i = 0; i < count; ++i) {
        BrowserPickerCollectionViewItem* item = m_dataSource->itemForIndex(i);
        item->setParent(this);
        item->collectionView = this;
        // Cells fill rows left to right: with 3 columns, index 4 goes to row 1, column 1.
        m_layout->addWidget(item, i / m_columns, i % m_columns);
        m_items << item;
    }
}

BrowserPickerCollectionViewItem* PickerCollectionView::item(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

void PickerCollectionView::selectItem(int index)
{
    // An index such as -1 or numberOfItems() selects none; every cell is updated, so at most one
    // shows as selected.
    if (index < 0 || index >= m_items.size())
        index = -1;
    m_selected = index;
    for (int i = 0; i < m_items.size(); ++i)
        m_items.at(i)->setSelected(i == index);
}

void PickerCollectionView::clicked(int index)
{
    if (m_dataSource)
        m_dataSource->clickedIndexPath(index);
}

ShittyTextField::ShittyTextField(QWidget* parent)
    : QLineEdit(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setFrame(false);
}

bool ShittyTextField::event(QEvent* event)
{
    // Tab would move the focus away: it is a command like any other.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            // Returning true keeps QLineEdit::event from seeing the Tab at all.
            return true;
        }
    }
    return QLineEdit::event(event);
}

void ShittyTextField::keyPressEvent(QKeyEvent* event)
{
    QString command;
    switch (event->key()) {
    case Qt::Key_Escape: command = QStringLiteral("cancelOperation:"); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: command = QStringLiteral("insertNewline:"); break;
    case Qt::Key_Left: command = QStringLiteral("moveLeft:"); break;
    case Qt::Key_Right: command = QStringLiteral("moveRight:"); break;
    case Qt::Key_Up: command = QStringLiteral("moveUp:"); break;
    case Qt::Key_Down: command = QStringLiteral("moveDown:"); break;
    case Qt::Key_Tab: command = QStringLiteral("insertTab:"); break;
    case Qt::Key_Backtab: command = QStringLiteral("insertBacktab:"); break;
    case Qt::Key_Backspace: command = QStringLiteral("deleteBackward:"); break;
    case Qt::Key_Delete: command = QStringLiteral("deleteForward:"); break;
    default:
        // Typed or pasted text goes into the field; any other key is a
        // command nobody answers.
        if (event->matches(QKeySequence::Paste)
            || (!event->text().isEmpty() && event->text().at(0).isPrint()
                && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))) {
            // Shift is allowed, so capital letters are typed; Ctrl or Meta with a printable key
            // becomes "noop:" unless it is the paste shortcut.
            QLineEdit::keyPressEvent(event);
            return;
        }
        command = QStringLiteral("noop:");
        break;
    }
    // Without a handler the key is still accepted and dropped.
    if (commandHandler)
        commandHandler(command);
    event->accept();
}

RoundRectView::RoundRectView(QWidget* parent)
    : QWidget(parent)
{
    // Mouse events pass through the background to the widgets beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RoundRectView::paintEvent(QPaintEvent*)
{
    fillRoundedRect(this, QColor(0, 0, 0, 26)); // black at 10 %
}

EffectView::EffectView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void EffectView::paintEvent(QPaintEvent*)
{
    // Light grey at alpha 235 of 255, about 92 % opaque.
    fillRoundedRect(this, QColor(246, 246, 246, 235));
}

} // namespace ltf
