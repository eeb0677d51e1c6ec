/*
 * One picker cell. Its geometry scales from a 150-pixel design, and its pointer moves and clicks
 * are reported to the owning collection view under the index it was given.
 */
#include "picker/browser_picker_collection_view_item.h"

#include "picker/picker_views.h"
#include "ui_browser_picker_collection_view_item.h"

#include <QMouseEvent>

namespace ltf {

BrowserPickerCollectionViewItem::BrowserPickerCollectionViewItem(QWidget* parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::BrowserPickerCollectionViewItem>())
{
    m_ui->setupUi(this);
    // The cell never takes focus, so keys keep going to the panel's hidden field; mouse tracking
    // delivers moves with no button held.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setSelected(false);
}

BrowserPickerCollectionViewItem::~BrowserPickerCollectionViewItem() = default;

QLabel* BrowserPickerCollectionViewItem::iconImageView() const { return m_ui->iconImageView; }
QLabel* BrowserPickerCollectionViewItem::numberTextField() const { return m_ui->numberTextField; }
QWidget* BrowserPickerCollectionViewItem::selectedView() const { return m_ui->selectedView; }

void BrowserPickerCollectionViewItem::setCellSize(int size)
{
    // Integer scaling truncates: at size 96 the icon sits at (17, 8), 61 pixels square, and the
    // number field at y 74, 15 high.
    const auto scaled = [size](int value) { return value * size / 150; };
    setFixedSize(size, size);
    m_ui->background->setGeometry(0, 0, size, size);
    m_ui->selectedView->setGeometry(0, 0, size, size);
    m_ui->iconImageView->setGeometry(scaled(27), scaled(14), scaled(96), scaled(96));
    m_ui->numberTextField->setGeometry(0, scaled(116), size, scaled(24));
}

void BrowserPickerCollectionViewItem::setSelected(bool selected)
{
    m_selected = selected;
    m_ui->selectedView->setVisible(selected);
}

void BrowserPickerCollectionViewItem::enterEvent(QEnterEvent* event)
{
    // collectionView is a QPointer, so a destroyed view reads as null and the event is only passed
    // on.
    if (collectionView)
        collectionView->pointerOver(indexPath);
    QWidget::enterEvent(event);
}

void BrowserPickerCollectionViewItem::mouseMoveEvent(QMouseEvent* event)
{
    if (collectionView && rect().contains(event->position().toPoint()))
        collectionView->pointerOver(indexPath);
    event->accept();
}

void BrowserPickerCollectionViewItem::mouseReleaseEvent(QMouseEvent* event)
{
    // A click counts only when the left button is released inside the cell, so dragging off the
    // cell cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && collectionView)
        collectionView->clicked(indexPath);
    event->accept();
}

} // namespace ltf
