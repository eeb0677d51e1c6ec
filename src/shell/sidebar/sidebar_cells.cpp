/*
 * Draws the sidebar's rows. Icons are painted in code and looked up by name. Cell objects hold
 * each row's text, font, images and tooltip, filled in by their configure methods.
 * OutlineCellDelegate caches one cell per OutlineItem pointer, made through m_factory, and uses
 * one layout for painting, size hints, tooltips and editor placement, which keeps them in step. A
 * renamed group is written back to the store by textShouldEndEditing.
 */
#include "shell/sidebar/sidebar_cells.h"

#include "platform/defaults.h"
#include "platform/plain_text.h"
#include "platform/record_store.h"
#include "shell/keys.h"
#include "store/keys.h"
#include "store/website_store.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace ltf {

namespace {

constexpr int kImageSize = 16;
constexpr int kSpacing = 4;
constexpr int kStatusImageSize = 14;

QString latin1(const char* text) { return QString::fromLatin1(text); }

bool standardFlag(const char* key)
{
    return Defaults::standard().boolForKey(latin1(key));
}

QPixmap drawnImage(const std::function<void(QPainter&)>& draw)
{
    // The pixmap is sized in device pixels and tagged with the ratio, so drawing coordinates stay
    // 16×16; at ratio 2 it holds 32×32 pixels.
    const qreal scale = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap image(QSize(kImageSize, kImageSize) * scale);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return image;
}

} // namespace

QPixmap namedStatusImage(const QString& name)
{
    QColor color;
    if (name == QLatin1String(NSImageNameStatusAvailable))
        color = QColor(0x34, 0xc7, 0x59);
    else if (name == QLatin1String(NSImageNameStatusPartiallyAvailable))
        color = QColor(0xff, 0xcc, 0x00);
    else if (name == QLatin1String(NSImageNameStatusUnavailable))
        color = QColor(0xff, 0x3b, 0x30);
    else
        return QPixmap();
    // Unlike drawnImage, this pixmap ignores the device pixel ratio.
    QPixmap image(kStatusImageSize, kStatusImageSize);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color.darker(130), 1));
    painter.setBrush(color);
    // The 1.5 inset keeps the 1-pixel pen, centred on the outline, inside the 14-pixel image: the
    // circle reaches from 1 to 13.
    painter.drawEllipse(QRectF(1.5, 1.5, kStatusImageSize - 3, kStatusImageSize - 3));
    return image;
}

QPixmap namedSidebarImage(const QString& name)
{
    if (name == QLatin1String(kImageOutlineFolder)) {
        // A template image: drawn black, tinted by the painter of the row.
        return drawnImage([](QPainter& painter) {
            QPainterPath folder;
            folder.moveTo(1.5, 3.5);
            folder.lineTo(6.0, 3.5);
            folder.lineTo(7.5, 5.0);
            folder.lineTo(14.5, 5.0);
            folder.lineTo(14.5, 13.5);
            folder.lineTo(1.5, 13.5);
            folder.closeSubpath();
            painter.setPen(QPen(Qt::black, 1.2));
            painter.setBrush(QColor(0, 0, 0, 60));
            painter.drawPath(folder);
            painter.drawLine(QPointF(1.5, 6.5), QPointF(14.5, 6.5));
        });
    }
    if (name == QLatin1String(kImageCloud)) {
        return drawnImage([](QPainter& painter) {
            QPainterPath cloud;
            cloud.addEllipse(QRectF(2.0, 6.5, 6.0, 6.0));
            cloud.addEllipse(QRectF(5.0, 3.5, 7.0, 7.0));
            cloud.addEllipse(QRectF(9.0, 6.5, 5.5, 5.5));
            // The rectangle fills the gap under the three circles to give a flat base. simplified
            // merges the overlapping shapes into one outline, so the odd-even fill leaves no holes
            // where they overlap.
            cloud.addRect(QRectF(5.0, 8.5, 6.5, 4.0));
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0x3a, 0x8e, 0xe6));
            painter.drawPath(cloud.simplified());
        });
    }
    // Any other name falls through to the status lights; an unknown name yields a null pixmap.
    return namedStatusImage(name);
}

// ---- cells

OutlineTableCellView::OutlineTableCellView()
{
    identifier = latin1(kOutlineTableCellViewIdentifier);
    // This reserves the image slot even when imageName is empty, and it also selects the Text
    // colour over PlaceholderText in paint.
    hasImageView = true;
}

void OutlineTableCellView::configureCellWithWebsite(const Website& website)
{
    websiteGUID = website.guid();
    const bool group = website.isGroupValue();
    // Only groups can be renamed in place.
    editable = group;
    text = group ? website.primitiveDomainName() : website.domainName();
    // A null name is replaced with an empty but non-null string.
    if (text.isNull())
        text = QString("");
    font = QApplication::font();

    // Cells are cached and configured again, so a previous tooltip or favicon would otherwise
    // remain.
    imageToolTip.clear();
    favIcon = QPixmap();
    if (group) {
        imageName = latin1(kImageOutlineFolder);
    } else {
        if (!website.isValid())
            imageName = latin1(NSImageNameStatusUnavailable);
        else if (website.isDirty())
            imageName = latin1(NSImageNameStatusPartiallyAvailable);
        else
            imageName = latin1(NSImageNameStatusAvailable);
        if (standardFlag(kUserDefaultsShowFavIcons)) {
            if (const auto icon = website.favIcon())
                favIcon = QPixmap::fromImage(*icon);
        }
        // Clearing the name hides the light, but the slot stays reserved because hasImageView is
        // set.
        if (!standardFlag(kUserDefaultsShowStatusIcons))
            imageName.clear();
        // The reason stays readable while the light is hidden.
        imageToolTip = website.validityReason();
    }
    // The cloud appears at the right edge only when the website has a tunnel URL.
    sharedImageName = website.ngrokURL().isEmpty() ? QString() : latin1(kImageCloud);
}

bool OutlineTableCellView::textShouldEndEditing(const QString& newText)
{
    // The row shows the new name at once, before the save runs.
    text = newText;
    if (RecordStore* store = WebsiteStore::shared()) {
        // Only the guid is captured, and the record is looked up again in the context the block
        // receives.
        store->saveWithBlock([guid = websiteGUID, newText](RecordContext& context) {
            if (const WebsitePtr website = Website::findFirstByAttribute(context, QStringLiteral("guid"), guid))
                website->setDomainName(newText);
        });
    }
    // The edit is always accepted, even without a store.
    return true;
}

OutlineHeaderCell::OutlineHeaderCell()
{
    identifier = latin1(kOutlineHeaderCellIdentifier);
}

void OutlineHeaderCell::configureCellWithItem(const OutlineItem& item)
{
    editable = false;
    text = item.title.toUpper();
    font = QApplication::font();
    font.setBold(true);
    // A font set in pixels has a pointSizeF of -1, so its pixel size is reduced instead, to no
    // less than 1; for example, 13pt becomes 11pt.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() - 2);
    else
        font.setPixelSize(std::max(1, font.pixelSize() - 2));
}

// ---- the delegate

OutlineCellDelegate::OutlineCellDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

OutlineCell* OutlineCellDelegate::cellFor(const QModelIndex& index) const
{
    auto* item = static_cast<OutlineItem*>(index.internalPointer());
    if (!index.isValid() || !item)
        return nullptr;
    // Cells are keyed by item address, so forgetCell is needed when an item goes away; otherwise a
    // new item at the same address would reuse the stale cell.
    if (OutlineCell* cell = existingCell(item))
        return cell;
    std::unique_ptr<OutlineCell> cell = m_factory ? m_factory(item) : nullptr;
    if (!cell)
        return nullptr;
    // The delegate owns the cell and returns a raw pointer to it.
    return m_cells.emplace(item, std::move(cell)).first->second.get();
}

OutlineCell* OutlineCellDelegate::existingCell(const OutlineItem* item) const
{
    auto found = m_cells.find(item);
    return found == m_cells.end() ? nullptr : found->second.get();
}

void OutlineCellDelegate::forgetCell(const OutlineItem* item)
{
    m_cells.erase(item);
}

void OutlineCellDelegate::forgetAllCells()
{
    m_cells.clear();
}

OutlineCellDelegate::Layout OutlineCellDelegate::layoutFor(const OutlineCell& cell, const QRect& rect) const
{
    Layout layout;
    // For a rect 200 wide at x 0 and 22 high: top is 3, the image sits at 2–17 and the favicon at
    // 22–37, the cloud at 182–197, and the text runs from 42 to 177.
    int x = rect.left() + 2;
    const int top = rect.top() + (rect.height() - kImageSize) / 2;
    int right = rect.right() - 2;
    if (cell.hasImageView) {
        layout.image = QRect(x, top, kImageSize, kImageSize);
        x += kImageSize + kSpacing;
    }
    if (!cell.favIcon.isNull()) {
        layout.favIcon = QRect(x, top, kImageSize, kImageSize);
        x += kImageSize + kSpacing;
    }
    if (!cell.sharedImageName.isEmpty()) {
        layout.shared = QRect(right - kImageSize + 1, top, kImageSize, kImageSize);
        right -= kImageSize + kSpacing;
    }
    // std::max keeps the text rect from having a negative width in a narrow column.
    layout.text = QRect(QPoint(x, rect.top()), QPoint(std::max(x, right), rect.bottom()));
    return layout;
}

void OutlineCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem background(option);
    initStyleOption(&background, index);
    // The style draws only the background, for the native selection and hover look; the delegate
    // draws the content itself.
    background.text.clear();
    background.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const OutlineCell* cell = cellFor(index);
    if (!cell)
        return;
    const bool selected = option.state & QStyle::State_Selected;
    const QColor textColour = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const Layout layout = layoutFor(*cell, option.rect);

    painter->save();
    if (!cell->imageName.isEmpty()) {
        QPixmap image = namedSidebarImage(cell->imageName);
        if (cell->imageName == QLatin1String(kImageOutlineFolder)) {
            // Template image: drawn in the text colour.
            QPainter tint(&image);
            // SourceIn keeps the shape's alpha but replaces its colour, so the folder follows the
            // selection's text colour.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(image.rect(), textColour);
        }
        painter->drawPixmap(layout.image, image);
    }
    if (!cell->favIcon.isNull())
        painter->drawPixmap(layout.favIcon, cell->favIcon);
    if (!cell->sharedImageName.isEmpty())
        painter->drawPixmap(layout.shared, namedSidebarImage(cell->sharedImageName));
    painter->setFont(cell->font);
    // Cells without an image view, such as headers, are drawn in the placeholder colour.
    painter->setPen(cell->hasImageView ? textColour : option.palette.color(QPalette::PlaceholderText));
    const QString text = QFontMetrics(cell->font).elidedText(cell->text, Qt::ElideRight, layout.text.width());
    painter->drawText(layout.text, Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

QSize OutlineCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const OutlineCell* cell = cellFor(index);
    const QFontMetrics metrics(cell ? cell->font : option.font);
    // Rows are at least 22 pixels high: the 16-pixel icon plus 6.
    const int height = std::max(kImageSize + 6, metrics.height() + 6);
    // The 4 matches the 2-pixel margin on each side in layoutFor.
    int width = metrics.horizontalAdvance(cell ? cell->text : QString()) + 4;
    if (cell) {
        width += cell->hasImageView ? kImageSize + kSpacing : 0;
        width += cell->favIcon.isNull() ? 0 : kImageSize + kSpacing;
        width += cell->sharedImageName.isEmpty() ? 0 : kImageSize + kSpacing;
    }
    return QSize(width, height);
}

bool OutlineCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const OutlineCell* cell = cellFor(index);
    // The tooltip shows only over the image slot; without an image view that rect is empty, so
    // contains fails.
    if (cell && !cell->imageToolTip.isEmpty() && layoutFor(*cell, option.rect).image.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), plainToolTip(cell->imageToolTip), view->viewport(), option.rect);
        return true;
    }
    // Returning true after hiding the tooltip stops the base class from showing the model's
    // tooltip.
    QToolTip::hideText();
    event->ignore();
    return true;
}

QWidget* OutlineCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    // Only a group's name is edited in place.
    const OutlineCell* cell = cellFor(index);
    // Returning nullptr means the row gets no editor.
    if (!cell || !cell->editable)
        return nullptr;
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    editor->setFont(cell->font);
    editor->setAutoFillBackground(true);
    editor->setPalette(parent ? parent->palette() : QPalette());
    return editor;
}

void OutlineCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* field = qobject_cast<QLineEdit*>(editor)) {
        if (const OutlineCell* cell = cellFor(index))
            field->setText(cell->text);
    }
}

void OutlineCellDelegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const
{
    auto* field = qobject_cast<QLineEdit*>(editor);
    // The dynamic_cast leaves out header cells, which are not OutlineTableCellView.
    auto* cell = dynamic_cast<OutlineTableCellView*>(cellFor(index));
    if (field && cell && cell->editable)
        cell->textShouldEndEditing(field->text());
}

void OutlineCellDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const OutlineCell* cell = cellFor(index);
    // The editor covers only the text area, leaving the icons visible.
    editor->setGeometry(cell ? layoutFor(*cell, option.rect).text : option.rect);
}

} // namespace ltf
