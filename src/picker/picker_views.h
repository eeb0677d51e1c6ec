#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>

class QGridLayout;

namespace ltf {

class BrowserPickerCollectionViewItem;
class PickerCollectionView;

// The picker panel's window: frameless, above other windows, with a clear
// background; it follows the pointer (mouse tracking) for its cells.
class PickerWindow : public QWidget {
    Q_OBJECT
public:
    explicit PickerWindow(QWidget* parent = nullptr);

    QPointer<PickerCollectionView> collectionView;
};

// What a PickerCollectionView shows: the controller answers these.
class PickerCollectionViewDataSource {
public:
    virtual ~PickerCollectionViewDataSource() = default;
    virtual int numberOfItems() const = 0;
    virtual BrowserPickerCollectionViewItem* itemForIndex(int index) = 0;
    virtual void clickedIndexPath(int index) = 0;
};

// The cells: 150 x 150 each (smaller when the screen asks for it), side by
// side 8 points apart and in rows of a set number of columns, at most one
// selected.  A cell under the pointer becomes the selected one; a click on a
// cell goes to the data source.
class PickerCollectionView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kItemSize = 150;
    static constexpr int kLineSpacing = 8;

    explicit PickerCollectionView(QWidget* parent = nullptr);

    void setDataSource(PickerCollectionViewDataSource* dataSource) { m_dataSource = dataSource; }
    // Takes effect at the next reloadData.
    void setGrid(int columns, int cellSize);
    int cellSize() const { return m_cellSize; }
    int columns() const { return m_columns; }
    void reloadData();

    int numberOfItems() const { return static_cast<int>(m_items.size()); }
    BrowserPickerCollectionViewItem* item(int index) const;
    // -1 when no cell is selected.
    int selectedIndex() const { return m_selected; }
    // Makes index the only selected cell; out of range selects none.
    void selectItem(int index);

    // From the cells.
    void pointerOver(int index) { selectItem(index); }
    void clicked(int index);

private:
    PickerCollectionViewDataSource* m_dataSource = nullptr;
    QGridLayout* m_layout;
    QList<BrowserPickerCollectionViewItem*> m_items;
    int m_columns = 1;
    int m_cellSize = kItemSize;
    int m_selected = -1;
};

// The invisible field that keeps the keyboard focus of the picker: typed text
// goes to the controller as a text change, every other key as a command
// ("cancelOperation:", "insertNewline:", "moveLeft:", "moveRight:", ...),
// which the controller always handles, so no key does anything else.
class ShittyTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit ShittyTextField(QWidget* parent = nullptr);

    std::function<bool(const QString& command)> commandHandler;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// Background of the interface files: a black rounded rectangle at 10 % opacity.
class RoundRectView : public QWidget {
    Q_OBJECT
public:
    explicit RoundRectView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Background of the interface files: a light, slightly translucent surface
// with rounded corners.
class EffectView : public QWidget {
    Q_OBJECT
public:
    explicit EffectView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ltf
