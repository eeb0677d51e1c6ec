#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class BrowserPickerCollectionViewItem;
}

namespace ltf {

class PickerCollectionView;

// One cell of the picker panel: a browser's icon and its number key, with a
// highlight shown exactly while the cell is selected.
class BrowserPickerCollectionViewItem : public QWidget {
    Q_OBJECT
public:
    explicit BrowserPickerCollectionViewItem(QWidget* parent = nullptr);
    ~BrowserPickerCollectionViewItem() override;

    QLabel* iconImageView() const;
    QLabel* numberTextField() const;
    QWidget* selectedView() const;

    int indexPath = -1;
    QPointer<PickerCollectionView> collectionView;

    // Lays the cell out at size x size (the interface file's is 150).
    void setCellSize(int size);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<Ui::BrowserPickerCollectionViewItem> m_ui;
    bool m_selected = false;
};

} // namespace ltf
