#pragma once

#include "store/outline_item.h"
#include "store/website.h"

#include <QFont>
#include <QPixmap>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <unordered_map>

namespace ltf {

// The status lights for one of the status image names written to
// kStatusPillIconImageName (NSImageNameStatusAvailable and its two
// siblings): a small green, yellow or red light, as the rows and the status
// pill show it.  No image for other names.
QPixmap namedStatusImage(const QString& name);

// The images of the sidebar rows by name: the status lights, the group
// folder ("outline_folder") and the sharing cloud ("cloud"); drawn, not
// loaded.  No image for other names.
QPixmap namedSidebarImage(const QString& name);

// The filled contents of one sidebar row: made when the row is first shown
// after a rebuild (or after its row was reloaded), kept until then.
class OutlineCell {
public:
    virtual ~OutlineCell() = default;

    QString identifier;        // "OutlineTableCellView" or "OutlineHeaderCell"
    QString text;              // the text field
    QFont font;
    bool editable = false;
    bool hasImageView = false; // a record row: the image column is there, filled or not
    QString imageName;         // the image view's image ("" when cleared)
    QString imageToolTip;      // over the image view's whole bounds
    QPixmap favIcon;           // null when cleared
    QString sharedImageName;   // "cloud" or ""
};

// A website or group row.
class OutlineTableCellView : public OutlineCell {
public:
    OutlineTableCellView();
    QString websiteGUID;

    void configureCellWithWebsite(const Website& website);
    // Stores the edited text as the record's name; the row keeps showing it.
    bool textShouldEndEditing(const QString& text);
};

// A section heading.
class OutlineHeaderCell : public OutlineCell {
public:
    OutlineHeaderCell();
    void configureCellWithItem(const OutlineItem& item);
};

// Paints the rows from their cells, shows the status tool tip and edits a
// group's name in place.  Cells come from the factory (the sidebar
// controller) on first display and are dropped when the tree is rebuilt.
class OutlineCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<OutlineCell>(OutlineItem* item)>;

    explicit OutlineCellDelegate(QObject* parent = nullptr);

    void setFactory(Factory factory) { m_factory = std::move(factory); }
    // The cell of the row, made now when it has none.
    OutlineCell* cellFor(const QModelIndex& index) const;
    // The cell if one is made, else null.
    OutlineCell* existingCell(const OutlineItem* item) const;
    void forgetCell(const OutlineItem* item);
    void forgetAllCells();
    int cellsMade() const { return static_cast<int>(m_cells.size()); }

    struct Layout {
        QRect image, favIcon, text, shared;
    };
    Layout layoutFor(const OutlineCell& cell, const QRect& rect) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    Factory m_factory;
    mutable std::unordered_map<const OutlineItem*, std::unique_ptr<OutlineCell>> m_cells;
};

} // namespace ltf
