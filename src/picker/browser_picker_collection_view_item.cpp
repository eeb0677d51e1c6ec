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
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setSelected(false);
}

BrowserPickerCollectionViewItem::~BrowserPickerCollectionViewItem() = default;

QLabel* BrowserPickerCollectionViewItem::iconImageView() const { return m_ui->iconImageView; }
QLabel* BrowserPickerCollectionViewItem::numberTextField() const { return m_ui->numberTextField; }
QWidget* BrowserPickerCollectionViewItem::selectedView() const { return m_ui->selectedView; }

void BrowserPickerCollectionViewItem::setSelected(bool selected)
{
    m_selected = selected;
    m_ui->selectedView->setVisible(selected);
}

void BrowserPickerCollectionViewItem::enterEvent(QEnterEvent* event)
{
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
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && collectionView)
        collectionView->clicked(indexPath);
    event->accept();
}

} // namespace ltf
